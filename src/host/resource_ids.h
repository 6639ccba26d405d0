/* Command and resource ids; read by the compiler and by the resource compiler. */
#pragma once

#define ID_CUT_APPLY 40001
#define ID_CUT_NEXT 40002
#define ID_CUT_PREV 40003
#define ID_TAG_NEXT 40004
#define ID_TAG_PREV 40005
#define ID_CUT_TOGGLE 40006
#define ID_SCENE_LIST 40007
#define ID_OPT_KEEP_MARKFRAME 40010
#define ID_OPT_SET_MARK 40011
#define ID_CUT_CLEAR 40012
#define ID_TAG_CLEAR 40013
#define ID_OPT_MAKE_SCL 40014
#define ID_MARK_TO_CUT 40016
#define ID_MARK_CLEAR 40017

#define IDR_OPTION_MENU 103
#define IDI_CUT_APPLY 111
#define IDI_CUT_TOGGLE 113
#define IDI_SCENE_LIST 114
#define IDI_CUT_PREV 116
#define IDI_CUT_NEXT 117
#define IDI_TAG_NEXT 118
#define IDI_TAG_PREV 119

#define IDD_SCENE_SEARCH 115
#define IDC_SEARCH_PROGRESS 1001
#define IDC_SEARCH_CANCEL 2
