#!/usr/bin/env python3
"""Draws the application logo (web/public/app-logo.png): the same mark as the window icon in app_icon.cpp.

Run it again only when the mark changes; the PNG is committed."""
import struct
import sys
import zlib


def mark(x: float, y: float) -> tuple[int, int, int, int]:
    """Colour of the mark at (x, y) in the unit square: a rounded indigo tile with a white V."""
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Two strokes from the top corners meeting at the bottom centre.
    def stroke(x0, y0, x1, y1):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        px, py = x0 + t * dx, y0 + t * dy
        return ((x - px) ** 2 + (y - py) ** 2) ** 0.5
    d = min(stroke(0.28, 0.27, 0.5, 0.74), stroke(0.72, 0.27, 0.5, 0.74))
    if d < 0.075:
        return (255, 255, 255, 255)
    g = y
    return (int(79 + 40 * g), int(70 - 30 * g), int(229 - 40 * g), 255)


def png(size: int) -> bytes:
    rows = bytearray()
    for j in range(size):
        rows.append(0)
        for i in range(size):
            rows.extend(mark((i + 0.5) / size, (j + 0.5) / size))
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "web/public/app-logo.png"
    with open(out, "wb") as f:
        f.write(png(256))
