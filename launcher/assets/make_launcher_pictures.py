#!/usr/bin/env python3
"""Draws the launcher's own pictures as TGA files: the brand mark, the pad, the four verdict
marks and the memory card. Usage: make_launcher_pictures.py OUT_DIR"""
import math
import os
import struct
import sys


def tga(path, w, h, px, depth=32):
    # Uncompressed true-colour, rows top to bottom (descriptor bit 5), BGRA or BGR.
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, depth, (8 if depth == 32 else 0) | 0x20)
    body = bytearray()
    for r, g, b, a in px:
        body += bytes((b, g, r, a)) if depth == 32 else bytes((b, g, r))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(head + body)
    os.replace(tmp, path)


def canvas(w, h, fill):
    return [list(fill) for _ in range(w * h)]


def blend(px, w, x, y, col, cover):
    if cover <= 0:
        return
    i = y * w + x
    d = px[i]
    a = col[3] / 255.0 * min(1.0, cover)
    for k in range(3):
        d[k] = int(round(col[k] * a + d[k] * (1 - a)))
    d[3] = max(d[3], int(round(255 * a)))


def shape(px, w, h, inside, col, ss=4):
    for y in range(h):
        for x in range(w):
            n = sum(inside(x + (i + 0.5) / ss, y + (j + 0.5) / ss) for i in range(ss) for j in range(ss))
            blend(px, w, x, y, col, n / (ss * ss))


def rrect(x0, y0, x1, y1, r):
    def f(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return f


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, t):
    return lambda x, y: (r - t) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, t):
    def f(x, y):
        dx, dy = bx - ax, by - ay
        k = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - k * dx) ** 2 + (y - ay - k * dy) ** 2 <= (t / 2) ** 2
    return f


CLEAR = (0, 0, 0, 0)
BLUE = (46, 125, 255, 255)
DEEP = (26, 90, 214, 255)
WHITE = (235, 238, 245, 255)
OK = (70, 227, 155, 255)
WARN = (245, 178, 60, 255)
BAD = (241, 82, 82, 255)
MUTED = (126, 138, 163, 255)


def brand(out):
    w, h = 96, 72
    px = canvas(w, h, CLEAR)
    shape(px, w, h, rrect(4, 4, 92, 68, 14), DEEP)
    shape(px, w, h, rrect(4, 4, 92, 36, 14), BLUE)
    # A "T" of two bars and a small diamond: the project's own mark.
    shape(px, w, h, rrect(24, 16, 72, 26, 3), WHITE)
    shape(px, w, h, rrect(43, 16, 53, 58, 3), WHITE)
    shape(px, w, h, lambda x, y: abs(x - 70) + abs(y - 50) <= 8, WHITE)
    tga(os.path.join(out, "brand_psx.tga"), w, h, px)


def pad(out):
    # 24-bit on a magenta key, so the launcher keys the background out.
    w, h = 320, 200
    key = (255, 0, 255, 255)
    px = canvas(w, h, key)
    body = (58, 64, 80, 255)
    shape(px, w, h, rrect(40, 40, 280, 130, 40), body, 2)
    shape(px, w, h, circle(80, 140, 45), body, 2)
    shape(px, w, h, circle(240, 140, 45), body, 2)
    light = (200, 205, 215, 255)
    shape(px, w, h, rrect(72, 62, 88, 118, 3), light, 2)
    shape(px, w, h, rrect(52, 82, 108, 98, 3), light, 2)
    for (cx, cy, c) in ((240, 66, (70, 227, 155, 255)), (266, 90, (241, 82, 82, 255)),
                        (240, 114, (46, 125, 255, 255)), (214, 90, (230, 120, 220, 255))):
        shape(px, w, h, ring(cx, cy, 11, 3), c, 2)
    shape(px, w, h, rrect(134, 86, 154, 94, 3), light, 2)
    shape(px, w, h, rrect(166, 86, 186, 94, 3), light, 2)
    for row in px:
        row[3] = 255
    tga(os.path.join(out, "pad.tga"), w, h, px, depth=24)


def verdicts(out):
    s = 32
    marks = {
        "verdict_ok.tga": (OK, [segment(9, 17, 14, 22, 3.5), segment(14, 22, 23, 11, 3.5)]),
        "verdict_warn.tga": (WARN, [segment(16, 8, 16, 18, 3.5), circle(16, 23.5, 2.2)]),
        "verdict_bad.tga": (BAD, [segment(10, 10, 22, 22, 3.5), segment(10, 22, 22, 10, 3.5)]),
        "verdict_none.tga": (MUTED, [segment(10, 16, 22, 16, 3.5)]),
    }
    for name, (col, strokes) in marks.items():
        px = canvas(s, s, CLEAR)
        shape(px, s, s, ring(16, 16, 15, 2.5), col)
        for st in strokes:
            shape(px, s, s, st, col)
        tga(os.path.join(out, name), s, s, px)


def memcard(out):
    w, h = 48, 64
    px = canvas(w, h, CLEAR)
    shape(px, w, h, rrect(4, 2, 44, 62, 4), (70, 76, 92, 255))
    shape(px, w, h, rrect(8, 8, 40, 34, 2), (36, 40, 52, 255))
    shape(px, w, h, rrect(8, 40, 40, 56, 2), BLUE)
    for x in range(10, 40, 6):
        shape(px, w, h, rrect(x, 50, x + 3, 60, 1), (215, 180, 90, 255))
    tga(os.path.join(out, "memcard.tga"), w, h, px)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    brand(out)
    pad(out)
    verdicts(out)
    memcard(out)


if __name__ == "__main__":
    main()
