// Window-system message numbers and flags the module uses, with the values of the system's
// own API. Included by module code only; the Win32 side takes them from the system headers.
#pragma once

#include <cstdint>

constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_DROPFILES = 0x0233;

constexpr uint32_t PBM_SETPOS = 0x0402;
constexpr uint32_t PBM_SETBARCOLOR = 0x0409;
constexpr uint32_t TTM_UPDATETIPTEXTA = 0x040C;  // 1036

constexpr uint32_t MFS_UNCHECKED = 0x0000;
constexpr uint32_t MFS_CHECKED = 0x0008;
