#!/usr/bin/env python3
"""Draws the bar's icons and writes them as .ico files: make_icons.py OUTPUT_DIR.

Each icon is one image. 111 is 15 x 15, the others 16 x 16. Icons with 24-bit colour are drawn
with hard edges and a transparency mask; those with 32-bit colour carry an alpha channel with
smoothed edges (4 x 4 samples per pixel).
"""
import os
import struct
import sys

RED = (214, 24, 24)
GREY = (128, 128, 128)
BLUE = (24, 72, 200)
LENS_RIM = (56, 56, 64)
LENS_GLASS = (196, 226, 250)
HANDLE = (112, 72, 40)


def inside_polygon(x, y, points):
    """Even-odd test of the point (x, y) against a closed polygon."""
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def polygon(points):
    return lambda x, y: inside_polygon(x, y, points)


def box(left, top, right, bottom):
    return lambda x, y: left <= x < right and top <= y < bottom


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 < outer * outer


def disc(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 < radius * radius


def stroke(x0, y0, x1, y1, half_width):
    """A straight band of the given half width from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    length = (dx * dx + dy * dy) ** 0.5
    nx, ny = -dy / length * half_width, dx / length * half_width
    return polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny),
                    (x0 - nx, y0 - ny)])


def render(size, layers, samples):
    """layers: (colour, shape) from back to front; returns rows of (r, g, b, alpha)."""
    width, height = size
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = px + (sx + 0.5) / samples
                    y = py + (sy + 0.5) / samples
                    colour = None
                    for c, shape in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = samples * samples
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


def ico_bytes(rows, bits):
    """One-image .ico: BITMAPINFOHEADER, colour rows bottom-up, then the AND mask."""
    height, width = len(rows), len(rows[0])
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            if bits == 32:
                line += bytes((b, g, r, a))
            else:
                line += bytes((b, g, r)) if a else b"\0\0\0"
        line += b"\0" * (-len(line) % 4)
        colour += line
        mask_line = bytearray((width + 31) // 32 * 4)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                mask_line[x // 8] |= 0x80 >> (x % 8)
        mask += mask_line
    image = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0,
                        len(colour) + len(mask), 0, 0, 0, 0) + colour + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, bits, len(image), 6 + 16)
    return header + entry + image


def hard(size, layers):
    """24-bit: every pixel fully one colour or transparent, by its centre."""
    rows = render(size, layers, 1)
    return [[(r, g, b, 255 if a else 0) for r, g, b, a in row] for row in rows]


ICONS = {
    # Apply the cut: a red diagonal cross over its grey shadow.
    111: (24, lambda: hard((15, 15), [
        (GREY, stroke(3, 3, 13, 13, 1.3)), (GREY, stroke(13, 3, 3, 13, 1.3)),
        (RED, stroke(2, 2, 12, 12, 1.3)), (RED, stroke(12, 2, 2, 12, 1.3))])),
    # Toggle a cut point: a bar between two triangles pointing outwards.
    113: (24, lambda: hard((16, 16), [
        (BLUE, polygon([(0.5, 8), (6, 2.5), (6, 13.5)])),
        (BLUE, box(7, 1, 9, 15)),
        (BLUE, polygon([(15.5, 8), (10, 2.5), (10, 13.5)]))])),
    # Scene-change list: a magnifying glass.
    114: (24, lambda: hard((16, 16), [
        (LENS_GLASS, disc(6.5, 6.5, 4.2)),
        (LENS_RIM, ring(6.5, 6.5, 5.6, 4.2)),
        (HANDLE, stroke(10, 10, 14.5, 14.5, 1.6))])),
    # Previous cut point: a bar, then a triangle pointing left.
    116: (24, lambda: hard((16, 16), [
        (BLUE, box(2, 2, 4, 14)),
        (BLUE, polygon([(5, 8), (13.5, 2.5), (13.5, 13.5)]))])),
    # Next cut point: a triangle pointing right, then a bar.
    117: (24, lambda: hard((16, 16), [
        (BLUE, polygon([(11, 8), (2.5, 2.5), (2.5, 13.5)])),
        (BLUE, box(12, 2, 14, 14))])),
    # Next and previous tag point: one triangle each way, smoothed.
    118: (32, lambda: render((16, 16), [
        (BLUE, polygon([(13.5, 8), (3.5, 2), (3.5, 14)]))], 4)),
    119: (32, lambda: render((16, 16), [
        (BLUE, polygon([(2.5, 8), (12.5, 2), (12.5, 14)]))], 4)),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icons.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for number, (bits, draw) in ICONS.items():
        data = ico_bytes(draw(), bits)
        path = os.path.join(out, "icon%d.ico" % number)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
