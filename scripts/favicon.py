#!/usr/bin/env python3
"""Draws web/static/favicon.png: a rounded dusk-blue tile with a white "T"
rising out of two hills under a setting sun. Standard library only, so it runs anywhere; the PNG
is committed and scripts/assets does not call this."""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 128
SS = 4  # supersampling per axis, for smooth edges without an image library
RADIUS = 28.0

TOP = (0x1E, 0x3A, 0x8A)     # deep blue
BOTTOM = (0x0B, 0x16, 0x3A)  # near-night blue
HILL_BACK = (0x2E, 0x5B, 0xB8)
HILL_FRONT = (0x15, 0x2C, 0x6E)
SUN = (0xF5, 0x9E, 0x0B)
LETTER = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y):
    # Distance test against the corner circle only where a corner applies.
    cx = min(max(x, RADIUS), SIZE - RADIUS)
    cy = min(max(y, RADIUS), SIZE - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def in_rect(x, y, x0, y0, x1, y1, r=0.0):
    if r <= 0:
        return x0 <= x <= x1 and y0 <= y <= y1
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_letter(x, y):
    bar = in_rect(x, y, 30, 26, 98, 44, 5)
    stem = in_rect(x, y, 55, 34, 73, 118, 5)
    return bar or stem


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(x, y):
    """Colour of the tile at (x, y), back to front; the front hill covers the
    foot of the letter so it stands in the landscape."""
    colour = lerp(TOP, BOTTOM, y / SIZE)
    if (x - 99) ** 2 + (y - 96) ** 2 <= 15 ** 2:
        colour = SUN
    if y >= 98 - 22 * math.exp(-(((x - 24) / 34) ** 2)):
        colour = HILL_BACK
    if in_letter(x, y):
        colour = LETTER
    if y >= 112 - 16 * math.exp(-(((x - 100) / 38) ** 2)):
        colour = HILL_FRONT
    return colour


def render():
    rows = []
    n = SS * SS
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    if not inside_rounded_square(x, y):
                        continue
                    c = shade(x, y)
                    r += c[0]
                    g += c[1]
                    b += c[2]
                    a += 1
            if a:
                # Straight (non-premultiplied) alpha, as PNG expects.
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + r for r in rows)  # filter type 0 per scanline
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = Path(__file__).resolve().parent.parent
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "web/static/favicon.png"
    out.parent.mkdir(parents=True, exist_ok=True)
    data = png(render())
    out.write_bytes(data)
    print(f"wrote {out} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
