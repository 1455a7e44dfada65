#!/usr/bin/env python3
"""Metrics of a TrueType font at a pixel size, read from the file's own
tables (head, hhea, OS/2, cmap format 4, hmtx) without any font library:
    ttf_metrics.py <font file> <pixels>
prints "ascent descent aveCharWidth" and then the advance of each
character 32..126 on one line, every value the design value scaled to the
pixel size and rounded to the nearest whole pixel (halves up)."""
import math
import struct
import sys


def tables(data):
    count = struct.unpack('>H', data[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
        out[tag.decode('latin-1')] = data[offset:offset + length]
    return out


def cmap4(cmap):
    n = struct.unpack('>H', cmap[2:4])[0]
    for i in range(n):
        platform, encoding, offset = struct.unpack('>HHI', cmap[4 + 8 * i:12 + 8 * i])
        if platform == 3 and encoding == 1 and struct.unpack('>H', cmap[offset:offset + 2])[0] == 4:
            sub = cmap[offset:]
            segs = struct.unpack('>H', sub[6:8])[0] // 2
            ends = struct.unpack('>%dH' % segs, sub[14:14 + 2 * segs])
            base = 16 + 2 * segs
            starts = struct.unpack('>%dH' % segs, sub[base:base + 2 * segs])
            deltas = struct.unpack('>%dh' % segs, sub[base + 2 * segs:base + 4 * segs])
            roff_at = base + 4 * segs
            roffs = struct.unpack('>%dH' % segs, sub[roff_at:roff_at + 2 * segs])

            def glyph(c):
                for s in range(segs):
                    if starts[s] <= c <= ends[s]:
                        if roffs[s] == 0:
                            return (c + deltas[s]) & 0xFFFF
                        at = roff_at + 2 * s + roffs[s] + 2 * (c - starts[s])
                        g = struct.unpack('>H', sub[at:at + 2])[0]
                        return (g + deltas[s]) & 0xFFFF if g else 0
                return 0
            return glyph
    raise SystemExit('no Unicode cmap')


def main():
    data = open(sys.argv[1], 'rb').read()
    px = int(sys.argv[2])
    t = tables(data)
    upem = struct.unpack('>H', t['head'][18:20])[0]
    ascender, descender = struct.unpack('>hh', t['hhea'][4:8])
    metrics_count = struct.unpack('>H', t['hhea'][34:36])[0]
    ave = struct.unpack('>h', t['OS/2'][2:4])[0]
    glyph = cmap4(t['cmap'])

    def scaled(v):
        return int(math.floor(v * px / upem + 0.5))

    def advance(g):
        g = min(g, metrics_count - 1)
        return struct.unpack('>H', t['hmtx'][4 * g:4 * g + 2])[0]
    print(scaled(ascender), scaled(-descender), scaled(ave))
    print(' '.join(str(scaled(advance(glyph(c)))) for c in range(32, 127)))


main()
