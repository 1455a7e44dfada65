"""The 24-bit BMP writer of the scripts that draw the kit's pictures.

The picture generators import it from their own folder:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bmpfile import write_bmp
"""
import os
import struct


def write_bmp(path, rows):
    """Writes the rows (0xRRGGBB values, top row first) as a 24-bit BMP,
    written aside and renamed."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for p in row:
            line += bytes((p & 0xFF, (p >> 8) & 0xFF, p >> 16))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path + ".tmp", "wb") as f:
        f.write(header + info + data)
    os.replace(path + ".tmp", path)
