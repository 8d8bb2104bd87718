#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

The icon is one 32x32 image with 16 colours (4 bits per pixel, the standard VGA palette):
a blue rounded box holding a white upward arrow over three bars, the picture of an update.
The file is written by hand in the icon container format: a 6-byte directory, one 16-byte
entry, then a BMP image without its file header (BITMAPINFOHEADER with doubled height,
palette, colour rows bottom-up, and the 1-bit transparency mask).

Usage: make-icon.py [OUTPUT]   (default: resources/rivar.ico beside this script's folder)
"""

import os
import struct
import sys

SIZE = 32

# The 16-colour VGA palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, GREY, BLUE, YELLOW, WHITE, SILVER = 0, 4, 8, 12, 11, 15, 7
TRANSPARENT = None


def inside_rounded_box(x, y, left, top, right, bottom, radius):
    """True when pixel (x, y) lies in the box [left, right] x [top, bottom] with round corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius + radius


def draw():
    """Answers 32 rows of 32 palette indices (or TRANSPARENT), top row first."""
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if inside_rounded_box(x, y, 1, 1, 30, 30, 5):
                pixels[y][x] = NAVY
            if inside_rounded_box(x, y, 2, 2, 29, 29, 4):
                pixels[y][x] = BLUE
    # Upward arrow: a triangular head on a shaft.
    for y in range(5, 15):
        half = y - 5
        for x in range(16 - half - 1, 16 + half + 1):
            pixels[y][x] = WHITE
    for y in range(15, 21):
        for x in range(13, 19):
            pixels[y][x] = WHITE
    # Three bars below the arrow, the files being brought up to date.
    for y, colour in ((22, YELLOW), (25, SILVER), (27, SILVER)):
        for x in range(8, 24):
            pixels[y][x] = colour
            pixels[y + 1][x] = colour if y == 22 else pixels[y + 1][x]
    # A dark edge on the right and bottom of the arrow for depth.
    for y in range(6, 15):
        half = y - 5
        x = 16 + half + 1
        if pixels[y][x] == BLUE:
            pixels[y][x] = NAVY
    for y in range(15, 21):
        pixels[y][19] = NAVY
    for x in range(13, 20):
        pixels[21][x] = NAVY
    return pixels


def encode_ico(pixels):
    colour_rows = []
    mask_rows = []
    for row in reversed(pixels):  # BMP rows run bottom-up
        nibbles = [BLACK if p is TRANSPARENT else p for p in row]
        colour_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for p in row:
            mask = (mask << 1) | (1 if p is TRANSPARENT else 0)
        mask_rows.append(mask.to_bytes(SIZE // 8, "big"))  # rows are already 4-byte multiples
    colour_data = b"".join(colour_rows)
    mask_data = b"".join(mask_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                       len(colour_data) + len(mask_data), 0, 0, 16, 0)
    image = info + palette + colour_data + mask_data
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "rivar.ico")
    with open(output, "wb") as f:
        f.write(encode_ico(draw()))


if __name__ == "__main__":
    main()
