#!/usr/bin/env python3
"""Checks a screenshot of the bar: a well-formed PNG (every chunk's CRC, the image data
inflates to whole rows) at least as large as the bar's client area, showing the strip's
interior and its kept ranges. usage: check_png.py FILE"""
import struct
import sys
import zlib

INTERIOR = (80, 80, 80)
KEPT = (255, 186, 74)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("FAIL not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            sys.exit("FAIL bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    if (depth, colour) != (8, 2):
        sys.exit("FAIL not 8-bit RGB")
    raw = zlib.decompress(idat)
    if len(raw) != height * (1 + 3 * width):
        sys.exit("FAIL image data of %d bytes for %d x %d" % (len(raw), width, height))
    if width < 640 or height < 35:
        sys.exit("FAIL %d x %d is smaller than the bar" % (width, height))
    pixels = set()
    for y in range(height):
        row = raw[y * (1 + 3 * width) + 1:(y + 1) * (1 + 3 * width)]
        pixels.update(tuple(row[i:i + 3]) for i in range(0, len(row), 3))
    for name, rgb in (("interior", INTERIOR), ("kept range", KEPT)):
        if rgb not in pixels:
            sys.exit("FAIL no %s colour %r in the picture" % (name, rgb))
    print("ok   %s: %d x %d PNG showing the strip" % (sys.argv[1], width, height))


if __name__ == "__main__":
    main()
