#!/usr/bin/env python3
"""Draws the built-in cover shown for sounds without artwork: a 256 x 256 RGBA PNG, a
quiet slate gradient with a white waveform of rounded bars in the middle, or with
--light its pale twin with dark bars for light themes (a dark tile in every row of a
light list reads as a hole). Standard library only; each pixel is the mean of 4 x 4
samples so the bars' edges are smooth.

    python3 resources/tools/make_default_artwork.py resources/artwork/default-artwork.png
    python3 resources/tools/make_default_artwork.py --light resources/artwork/default-artwork-light.png
"""
import math
import struct
import sys
import zlib

SIDE = 256
SAMPLES = 4
TOP_LEFT = (74, 92, 112)
BOTTOM_RIGHT = (30, 40, 52)
BAR_COLOUR = (236, 242, 246)
BAR_ALPHA = 0.88
# Bar heights as fractions of the side, symmetric about the middle bar.
HEIGHTS = [0.10, 0.18, 0.30, 0.22, 0.42, 0.34, 0.56, 0.34, 0.42, 0.22, 0.30, 0.18, 0.10]
BAR_WIDTH = 0.036
BAR_PITCH = 0.058


def bar_cover(x, y):
    """1 when the sample lies inside a bar (a stadium shape), else 0."""
    first = 0.5 - BAR_PITCH * (len(HEIGHTS) - 1) / 2
    index = round((x - first) / BAR_PITCH)
    if index < 0 or index >= len(HEIGHTS):
        return 0.0
    cx = first + index * BAR_PITCH
    half_h = HEIGHTS[index] / 2 - BAR_WIDTH / 2
    r = BAR_WIDTH / 2
    dy = max(abs(y - 0.5) - half_h, 0.0)
    return 1.0 if (x - cx) ** 2 + dy ** 2 <= r * r else 0.0


def background(x, y):
    t = (x + y) / 2
    glow = max(0.0, 1.0 - math.hypot(x - 0.35, y - 0.3) / 0.75) * 0.12
    return [min(255.0, a + (b - a) * t + 255 * glow) for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]


def pixel(px, py):
    cover = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            cover += bar_cover((px + (sx + 0.5) / SAMPLES) / SIDE, (py + (sy + 0.5) / SAMPLES) / SIDE)
    cover = cover / (SAMPLES * SAMPLES) * BAR_ALPHA
    base = background((px + 0.5) / SIDE, (py + 0.5) / SIDE)
    return bytes(round(b + (c - b) * cover) for b, c in zip(base, BAR_COLOUR)) + b"\xff"


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    global TOP_LEFT, BOTTOM_RIGHT, BAR_COLOUR
    args = sys.argv[1:]
    if args and args[0] == "--light":
        args = args[1:]
        TOP_LEFT, BOTTOM_RIGHT, BAR_COLOUR = (206, 215, 222), (168, 181, 192), (40, 54, 66)
    out = args[0] if args else "default-artwork.png"
    rows = [b"".join(pixel(x, y) for x in range(SIDE)) for y in range(SIDE)]
    with open(out, "wb") as f:
        f.write(png(SIDE, SIDE, rows))


if __name__ == "__main__":
    main()
