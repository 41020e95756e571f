#!/usr/bin/env python3
"""Draws resources/TrovaneMark.png, the header logo: an orange rounded badge holding waveform bars with
one gap cut out of them. Standard library only; 4x4 supersampling for smooth edges."""
import math
import struct
import sys
import zlib

W, H, S = 72, 60, 4  # twice the 36 x 30 point logo


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


BARS = [(17, 14), (24, 24), (31, 34), (45, 30), (52, 20), (59, 10)]  # (centre x, height)


def sample(x, y):
    """RGBA of one subsample, straight alpha."""
    if not rounded_rect(x, y, 8, 2, 64, 58, 13):
        return (0, 0, 0, 0)
    # Orange badge, a little lighter at the top.
    t = (y - 2) / 56
    badge = (255, int(176 - 40 * t), int(40 - 30 * t), 255)
    for cx, height in BARS:
        if rounded_rect(x, y, cx - 2.4, 30 - height / 2, cx + 2.4, 30 + height / 2, 2.4):
            return (255, 255, 255, 255)
    # The cut: a short broken line where the silence was removed.
    if abs(y - 30) <= 1.2 and 35.5 <= x <= 41.5 and int(x - 35.5) % 3 != 2:
        return (255, 255, 255, 200)
    return badge


def pixel(px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(S):
        for sx in range(S):
            r, g, b, a = sample(px + (sx + 0.5) / S, py + (sy + 0.5) / S)
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    n = S * S
    alpha = acc[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/TrovaneMark.png"
    rows = [[pixel(x, y) for x in range(W)] for y in range(H)]
    with open(out, "wb") as f:
        f.write(png(W, H, rows))


if __name__ == "__main__":
    main()
