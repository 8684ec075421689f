#!/usr/bin/env python3
"""Draws the launcher's flag sheet: a PNG of 26 x 26 cells (24 x 18 pixels each), row by the first
letter of a country code, column by the second, with plain flags for a few countries and every other
cell transparent. Usage: make_flag_sheet.py OUT.png"""
import os
import struct
import sys
import zlib

CW, CH = 24, 18
W, H = CW * 26, CH * 26

RED = (200, 16, 46)
WHITE = (255, 255, 255)
BLUE = (0, 40, 104)
YELLOW = (254, 203, 0)
BLACK = (0, 0, 0)
GREEN = (0, 140, 69)


def stripes_h(colours):
    return lambda x, y: colours[min(len(colours) - 1, y * len(colours) // CH)]


def stripes_v(colours):
    return lambda x, y: colours[min(len(colours) - 1, x * len(colours) // CW)]


def us(x, y):
    if x < 10 and y < 10:
        return BLUE
    return RED if (y * 13 // CH) % 2 == 0 else WHITE


def jp(x, y):
    dx, dy = x + 0.5 - CW / 2, y + 0.5 - CH / 2
    return RED if dx * dx + dy * dy <= 25 else WHITE


def nordic(field, cross):
    return lambda x, y: cross if 7 <= x < 10 or 7 <= y < 10 else field


def gb(x, y):
    if 10 <= x < 14 or 7 <= y < 11:
        return RED
    if 9 <= x < 15 or 6 <= y < 12:
        return WHITE
    return BLUE


def br(x, y):
    dx, dy = abs(x + 0.5 - CW / 2) / (CW / 2 - 2), abs(y + 0.5 - CH / 2) / (CH / 2 - 2)
    return YELLOW if dx + dy <= 1 else GREEN


FLAGS = {
    "US": us,
    "FR": stripes_v([BLUE, WHITE, RED]),
    "DE": stripes_h([BLACK, RED, YELLOW]),
    "IT": stripes_v([GREEN, WHITE, RED]),
    "JP": jp,
    "SE": nordic((0, 106, 167), YELLOW),
    "NL": stripes_h([RED, WHITE, (33, 70, 139)]),
    "PL": stripes_h([WHITE, RED]),
    "UA": stripes_h([(0, 87, 183), (255, 215, 0)]),
    "GB": gb,
    "CA": lambda x, y: RED if x < 6 or x >= 18 or (10 <= x < 14 and 6 <= y < 12) else WHITE,
    "BR": br,
}


def main():
    out = sys.argv[1]
    rows = [bytearray(W * 4) for _ in range(H)]
    for code, paint in FLAGS.items():
        r, c = ord(code[0]) - 65, ord(code[1]) - 65
        for y in range(CH):
            row = rows[r * CH + y]
            for x in range(CW):
                i = 4 * (c * CW + x)
                row[i:i + 4] = bytes(paint(x, y)) + b"\xff"
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
