#!/usr/bin/env python3
"""Draws the component's two icons and writes them as 24-bit BMP files.

Run once when the artwork changes; the BMP files are committed and embedded
into the library at build time.
"""
import struct
import sys
from pathlib import Path


def bmp(width, height, pixel):
    """pixel(x, y) -> (r, g, b) with y = 0 at the top."""
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # BMP rows go bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def manufacturer(x, y):
    blue, white = (18, 52, 110), (245, 245, 245)
    if x in (0, 31) or y in (0, 31):
        return (10, 30, 70)
    if 7 <= y <= 10 and 6 <= x <= 25:  # bar of the T
        return white
    if 11 <= y <= 25 and 14 <= x <= 17:  # stem of the T
        return white
    return blue


def device(x, y):
    sky, pipe, flange, arrow, head = (235, 240, 245), (150, 155, 160), (90, 95, 100), (20, 110, 200), (40, 70, 120)
    if 6 <= x <= 41 and 4 <= y <= 16:  # transmitter housing
        return head if not (10 <= x <= 37 and 7 <= y <= 13) else (200, 225, 245)
    if 21 <= x <= 26 and 17 <= y <= 22:  # neck
        return flange
    if 23 <= y <= 40:
        if x in (2, 3, 4, 43, 44, 45):
            return flange
        if 26 <= y <= 37:  # flow arrow inside the pipe
            if 10 <= x <= 30 and 30 <= y <= 33:
                return arrow
            if 31 <= x <= 38 and abs(y - 31.5) <= (38 - x) * 0.8:
                return arrow
        return pipe
    return sky


def main(out_dir):
    out = Path(out_dir)
    (out / "manufacturer_32.bmp").write_bytes(bmp(32, 32, manufacturer))
    (out / "device_48.bmp").write_bytes(bmp(48, 48, device))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/component/resources")
