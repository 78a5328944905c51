#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
# What a PNG screenshot shows, for a test that must know a picture is not blank: prints
# "WIDTH HEIGHT" and then one line "R G B COUNT" per colour, most frequent first.
# Decodes 8-bit RGB and RGBA PNGs (what a browser's screenshot is) with zlib alone.
# Usage: PngColours.py FILE.png
import collections
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
pos, idat, width = 8, b"", 0
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        if depth != 8 or colour not in (2, 6) or interlace != 0:
            sys.exit("unsupported PNG: depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
        channels = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
previous = bytearray(stride)
counts = collections.Counter()
for row in range(height):
    start = row * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        corner = previous[i - channels] if i >= channels else 0
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 2:
            line[i] = (line[i] + up) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
    for i in range(0, stride, channels):
        counts[tuple(line[i:i + 3])] += 1
    previous = line
print(width, height)
for (r, g, b), count in counts.most_common():
    print(r, g, b, count)
