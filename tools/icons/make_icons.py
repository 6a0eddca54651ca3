#!/usr/bin/env python3
"""Draws Tovik's application icons: a rounded square with a microphone mark.

Plain Python: a small PNG writer on zlib, no imaging library.
  make_icons.py                  writes icons/*.png (committed; run from the repository root when the
                                 drawing changes)
  make_icons.py DIR SIZE...      writes DIR/<SIZE>x<SIZE>/apps/tovik.png for each size, the layout of
                                 the hicolor icon theme (the build does this for the installed icons)
"""
import math
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND_TOP = (91, 76, 230)
BACKGROUND_BOTTOM = (52, 40, 160)
MARK = (255, 255, 255)


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) inside the shape, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_square(size):
    radius = size * 0.22

    def inside(px, py):
        cx = min(max(px, radius), size - radius)
        cy = min(max(py, radius), size - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

    return inside


def microphone(size):
    s = size / 32.0
    capsule = (16 * s, 8.5 * s, 12.5 * s, 4.2 * s)  # centre x, top, bottom (of centres), radius
    stand_radius, stand_width = 7.5 * s, 1.6 * s

    def inside(px, py):
        cx, top, bottom, r = capsule
        qy = min(max(py, top), bottom)
        if (px - cx) ** 2 + (py - qy) ** 2 <= r ** 2:
            return True
        # the cradle: lower half ring around the capsule
        d = math.hypot(px - cx, py - 13.5 * s)
        if py >= 13.5 * s and abs(d - stand_radius) <= stand_width / 2:
            return True
        # the stem and the foot
        if abs(px - cx) <= stand_width / 2 and 21 * s <= py <= 25.5 * s:
            return True
        if abs(px - cx) <= 5 * s and 24.5 * s <= py <= 26.1 * s:
            return True
        return False

    return inside


def draw(size):
    square, mark = rounded_square(size), microphone(size)
    rows = []
    for y in range(size):
        t = y / max(size - 1, 1)
        bg = [round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM)]
        row = []
        for x in range(size):
            a = coverage(square, x, y)
            m = coverage(mark, x, y)
            color = [round(c * (1 - m) + w * m) for c, w in zip(bg, MARK)]
            row += color + [round(255 * a)]
        rows.append(row)
    return png(size, size, rows)


def main(argv):
    if argv:
        root = Path(argv[0])
        for size in (int(text) for text in argv[1:]):
            folder = root / f"{size}x{size}" / "apps"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "tovik.png").write_bytes(draw(size))
        return
    out = Path("icons")
    out.mkdir(exist_ok=True)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        (out / name).write_bytes(draw(size))


if __name__ == "__main__":
    main(sys.argv[1:])
