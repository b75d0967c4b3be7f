#!/usr/bin/env python3
"""Draws the program's icons: the bundle icons in desktop-icons/ and the 32 x 32 RGBA default
window icon. The artwork is a teal disc with a light crescent, drawn with 4x4 supersampling.
Run it again after changing the drawing; its outputs are committed."""

import math
import pathlib
import struct
import zlib

TEAL = (18, 128, 132)
LIGHT = (236, 246, 240)


def pixel(x, y):
    """Colour and coverage at (x, y) in a unit square."""
    cx, cy = x - 0.5, y - 0.5
    r = math.hypot(cx, cy)
    if r > 0.46:
        return None
    # A crescent: inside a circle, outside a shifted one.
    inner = math.hypot(cx + 0.06, cy - 0.02) < 0.30 and math.hypot(cx + 0.16, cy - 0.08) > 0.25
    return LIGHT if inner else TEAL


def draw(size):
    rows = []
    samples = 4
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sj in range(samples):
                for si in range(samples):
                    c = pixel((i + (si + 0.5) / samples) / size, (j + (sj + 0.5) / samples) / size)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                row += bytes(round(a / hits) for a in acc)
                row.append(round(255 * hits / samples ** 2))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    out = root / "desktop-icons"
    out.mkdir(exist_ok=True)
    made = {}
    for size in (32, 128, 256, 512):
        made[size] = png(draw(size), size)
    (out / "32x32.png").write_bytes(made[32])
    (out / "128x128.png").write_bytes(made[128])
    (out / "128x128@2x.png").write_bytes(made[256])
    (out / "icon.png").write_bytes(made[512])
    (out / "icon.ico").write_bytes(ico([(32, made[32]), (128, made[128]), (256, made[256])]))
    (out / "window-icon.rgba").write_bytes(b"".join(draw(32)))


if __name__ == "__main__":
    main()
