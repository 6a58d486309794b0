#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the 32 x 32 window icon, a miniature of the display's front panel: a dark rounded
panel with the readout "122" in green seven-segment digits above an orange-to-yellow VU bar.
Writes ApplicationIcon.ico next to this script (one 32-bit BMP image with alpha), and the
same picture as ApplicationIcon.png, and as packaging/icons/NxN/lx40-config.png at the sizes
that desktops look for in the hicolor icon theme: scaled from the 32 x 32 drawing by area
averaging, so the larger ones keep its crisp pixels. Standard library only, so that the icon can
be redrawn anywhere: python3 app/res/make_icon.py"""

import os
import struct
import zlib

SIZE = 32
RADIUS = 5

# Seven-segment digit, 7 x 12 pixels, strokes 2 pixels thick: segment -> list of (x, y, w, h).
SEGMENTS = {
    "a": (1, 0, 5, 2), "b": (5, 1, 2, 5), "c": (5, 6, 2, 5),
    "d": (1, 10, 5, 2), "e": (0, 6, 2, 5), "f": (0, 1, 2, 5), "g": (1, 5, 5, 2),
}
DIGITS = {"1": "bc", "2": "abged"}


def inside_rounded(x, y, left, top, right, bottom, r):
    """True when pixel (x, y) lies in the rounded rectangle with inclusive edges."""
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def draw():
    # pixels[y][x] = (r, g, b, a), top row first.
    px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    last = SIZE - 1
    for y in range(SIZE):
        for x in range(SIZE):
            if inside_rounded(x, y, 0, 0, last, last, RADIUS):
                if inside_rounded(x, y, 2, 2, last - 2, last - 2, RADIUS - 2):
                    px[y][x] = lerp((72, 72, 72), (0, 0, 0), y / last) + (255,)
                else:
                    px[y][x] = (128, 128, 128, 255)  # grey border

    def fill(x0, y0, w, h, rgb):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                px[y][x] = rgb + (255,)

    green = (40, 200, 60)
    for i, ch in enumerate("122"):
        ox = 2 + i * 8  # "1" lights only its right strokes: start left to centre the row
        for seg in DIGITS[ch]:
            sx, sy, w, h = SEGMENTS[seg]
            fill(ox + sx, 5 + sy, w, h, green)

    # VU bar: six cells of 3 pixels, the last one unlit.
    for cell in range(6):
        x0 = 5 + cell * 4
        for y in range(20, 26):
            rgb = lerp((255, 140, 0), (255, 255, 0), (y - 20) / 5)
            if cell == 5:
                rgb = (70, 60, 20)
            fill(x0, y, 3, 1, rgb)
    return px


def ico_bytes(px):
    # BMP inside an ICO: BITMAPINFOHEADER with doubled height (colour + mask), rows bottom up.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(
        bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(px):
        bits = 0
        for x, p in enumerate(row):
            if p[3] == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)  # 32 pixels = 4 bytes, already 32-bit aligned
    image = header + colour + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return icondir + entry + image


def resample(px, size):
    """The drawing at size x size: each output pixel averages the drawing's pixels it covers,
    weighted by the area covered, with alpha premultiplied so transparent pixels add no colour."""
    scale = SIZE / size
    out = []
    for oy in range(size):
        row = []
        for ox in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            y0, y1 = oy * scale, (oy + 1) * scale
            x0, x1 = ox * scale, (ox + 1) * scale
            for sy in range(int(y0), min(SIZE, int(-(-y1 // 1)))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(SIZE, int(-(-x1 // 1)))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    r, g, b, a = px[sy][sx]
                    acc[0] += r * a * w
                    acc[1] += g * a * w
                    acc[2] += b * a * w
                    acc[3] += a * w
            area = scale * scale
            alpha = acc[3] / area
            if acc[3] > 0:
                rgb = tuple(min(255, round(c / acc[3])) for c in acc[:3])
            else:
                rgb = (0, 0, 0)
            row.append(rgb + (min(255, round(alpha)),))
        out.append(row)
    return out


def png_bytes(px):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in px)
    ihdr = struct.pack(">IIBBBBB", len(px[0]), len(px), 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ApplicationIcon.ico")
    with open(out, "wb") as f:
        f.write(ico_bytes(draw()))
    with open(out[: -len(".ico")] + ".png", "wb") as f:
        f.write(png_bytes(draw()))
    icons = os.path.join(os.path.dirname(out), "..", "..", "packaging", "icons")
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(icons, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        picture = draw() if size == SIZE else resample(draw(), size)
        with open(os.path.join(folder, "lx40-config.png"), "wb") as f:
            f.write(png_bytes(picture))
