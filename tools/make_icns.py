#!/usr/bin/env python3
"""Packs PNG images into an Apple icon file (.icns).

usage: make_icns.py <out.icns> <png>...

Each PNG goes into the entry type that matches its pixel size; where a size
serves two types (e.g. 256 px is both 256x256 and 128x128@2x) it is stored
under both. The container is big-endian: "icns", total length, then entries
of type, length (header included) and data.
"""
import struct
import sys

# Pixel size -> entry types that hold a PNG of that size.
TYPES = {
    16: [b"icp4"],
    32: [b"icp5", b"ic11"],
    64: [b"icp6", b"ic12"],
    128: [b"ic07"],
    256: [b"ic08", b"ic13"],
    512: [b"ic09", b"ic14"],
    1024: [b"ic10"],
}

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    if width != height:
        raise ValueError(f"icon images must be square, got {width}x{height}")
    return width


def pack(pngs):
    entries = []
    for data in pngs:
        size = png_size(data)
        if size not in TYPES:
            raise ValueError(f"no icon entry holds {size}x{size}")
        for kind in TYPES[size]:
            entries.append(kind + struct.pack(">I", 8 + len(data)) + data)
    body = b"".join(entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    pngs = []
    for path in argv[2:]:
        with open(path, "rb") as f:
            pngs.append(f.read())
    with open(argv[1], "wb") as f:
        f.write(pack(pngs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
