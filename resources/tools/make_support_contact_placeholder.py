#!/usr/bin/env python3
"""Draws the neutral stand-in for the support contact's image on the feedback page: a
225 x 233 RGBA PNG, a pale card with a rounded dashed frame and a chat-bubble glyph in the
middle. It is not a code of any kind; a build for a real support contact replaces the
file. Standard library only.

    python3 resources/tools/make_support_contact_placeholder.py resources/artwork/support-contact.png
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 225, 233
BACKGROUND = (244, 246, 248, 255)
FRAME = (168, 178, 190, 255)
GLYPH = (120, 134, 150, 255)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def dashed_frame(x, y):
    outer = inside_rounded(x, y, 8, 8, WIDTH - 9, HEIGHT - 9, 14)
    inner = inside_rounded(x, y, 10, 10, WIDTH - 11, HEIGHT - 11, 12)
    if not outer or inner:
        return False
    along = x if abs(y - 9) < 3 or abs(y - (HEIGHT - 10)) < 3 else y
    return (along // 9) % 2 == 0


def glyph(x, y):
    # A speech bubble: a rounded box with a small tail, and three dots cut out of it.
    box = inside_rounded(x, y, 72, 80, 152, 136, 16)
    tail = 92 <= x <= 112 and 136 <= y <= 152 and (x - 92) >= (y - 136)
    dots = any((x - cx) ** 2 + (y - 108) ** 2 <= 36 for cx in (92, 112, 132))
    return (box or tail) and not dots


def pixel(x, y):
    if dashed_frame(x, y):
        return FRAME
    if glyph(x, y):
        return GLYPH
    return BACKGROUND


def png(path):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(WIDTH)) for y in range(HEIGHT))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1])
