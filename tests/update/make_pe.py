#!/usr/bin/env python3
"""Writes a minimal PE file (one section, returns at once) for the signature tests.

make_pe.py OUT [pe32|pe32+]
"""
import struct
import sys


def build(plus: bool) -> bytes:
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)

    optional_size = 240 if plus else 224
    coff = struct.pack("<HHIIIHH", 0x8664 if plus else 0x14C, 1, 0, 0, 0, optional_size,
                       0x0022 if plus else 0x0102)
    if plus:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0x200, 0, 0,
                               0x1000, 0x1000, 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0,
                               0, 0x2000, 0x200, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000,
                               0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, 0x200, 0, 0,
                               0x1000, 0x1000, 0x2000, 0x400000, 0x1000, 0x200, 6, 0, 0, 0,
                               6, 0, 0, 0x2000, 0x200, 0, 3, 0x8140, 0x100000, 0x1000,
                               0x100000, 0x1000, 0, 16)
    optional += bytes(16 * 8)
    assert len(optional) == optional_size, len(optional)
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x10, 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                          0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + optional + section
    headers += bytes(0x200 - len(headers))
    body = bytearray(0x200)
    body[0] = 0xC3  # ret
    body[16:48] = b"Orvanta signature test fixture.\n"
    return headers + bytes(body)


if __name__ == "__main__":
    kind = sys.argv[2] if len(sys.argv) > 2 else "pe32+"
    with open(sys.argv[1], "wb") as out:
        out.write(build(kind == "pe32+"))
