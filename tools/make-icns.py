#!/usr/bin/python3
"""Write an Apple icon container (.icns) from PNG files.

Usage: make-icns.py OUT.icns TYPE=FILE.png [TYPE=FILE.png ...]

TYPE is a four-character icon type such as icp4 (16 px), icp5 (32), icp6 (64),
ic07 (128), ic08 (256), ic09 (512), ic10 (1024) or the @2x types ic11..ic14.
The file is "icns" + big-endian total length, followed by one entry per
argument: the type, a big-endian length that includes the 8-byte entry header,
and the PNG bytes unchanged. Entries keep the order given, so the output only
depends on the inputs.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Edge length in pixels that each PNG-capable icon type expects.
SIZES = {
    "icp4": 16, "icp5": 32, "icp6": 64,
    "ic07": 128, "ic08": 256, "ic09": 512, "ic10": 1024,
    "ic11": 32, "ic12": 64, "ic13": 256, "ic14": 512,
}


def png_size(data, path):
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        sys.exit(f"make-icns: {path} is not a PNG file")
    return struct.unpack(">II", data[16:24])


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2])
    out_path, entries = argv[1], argv[2:]
    body = b""
    for entry in entries:
        kind, sep, path = entry.partition("=")
        if not sep or kind not in SIZES:
            sys.exit(f"make-icns: expected TYPE=FILE with TYPE one of {' '.join(SIZES)}, got {entry!r}")
        with open(path, "rb") as f:
            data = f.read()
        width, height = png_size(data, path)
        if width != SIZES[kind] or height != SIZES[kind]:
            sys.exit(f"make-icns: {kind} needs {SIZES[kind]}x{SIZES[kind]}, {path} is {width}x{height}")
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
    with open(out_path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main(sys.argv)
