#!/usr/bin/env python3
"""Reads a QuickTime movie file the way the published file-format description
lays it out and reports what it finds as JSON, independently of the writer.

An atom is a 32-bit big-endian size (the whole atom, header included) and a
four-character type; container atoms hold further atoms, a user-data list
may end with a 32-bit zero. Sample tables: "stsz" (version/flags, uniform
size, count, sizes), "stco" (version/flags, count, 32-bit chunk offsets).

Usage: atomwalk.py MOVIE... [--extract DIR]
Prints one JSON object per movie, one a line; exits 1 when the structure of
any is wrong (its "errors" say why). With --extract every sample of every
track of the (single) movie is written to DIR/track<id>_<index>.bin.
"""
import json
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"edts", b"udta", b"gmhd"}


def u16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def s32(b, o):
    return struct.unpack_from(">i", b, o)[0]


class Walker:
    def __init__(self, data):
        self.data = data
        self.errors = []

    def atoms(self, start, end, path, allow_terminator=False):
        """The atoms between start and end: list of (type, start, size, children)."""
        out = []
        at = start
        while at < end:
            if allow_terminator and end - at == 4 and u32(self.data, at) == 0:
                out.append(("<end>", at, 4, []))
                return out
            if end - at < 8:
                self.errors.append("%s: %d stray bytes at %d" % (path, end - at, at))
                return out
            size = u32(self.data, at)
            kind = self.data[at + 4:at + 8]
            if size < 8 or at + size > end:
                self.errors.append("%s/%r: size %d at %d overruns its parent (end %d)" % (path, kind, size, at, end))
                return out
            name = kind.decode("latin-1")
            children = []
            if kind in CONTAINERS:
                children = self.atoms(at + 8, at + size, path + "/" + name, allow_terminator=(kind == b"udta"))
            out.append((name, at, size, children))
            at += size
        if at != end:
            self.errors.append("%s: atoms end at %d, parent at %d" % (path, at, end))
        return out


def find(children, name):
    for c in children:
        if c[0] == name:
            return c
    return None


def describe(node):
    name, start, size, children = node
    return {"type": name, "offset": start, "size": size, "children": [describe(c) for c in children]}


def main():
    args = sys.argv[1:]
    extract = None
    if "--extract" in args:
        i = args.index("--extract")
        extract = args[i + 1]
        del args[i:i + 2]
    failed = 0
    for name in args:
        failed |= walk(name, extract)
    return failed


def walk(name, extract):
    data = open(name, "rb").read()
    w = Walker(data)
    top = w.atoms(0, len(data), "")
    report = {"length": len(data), "top": [t[0] for t in top], "tracks": []}
    if sum(t[2] for t in top) != len(data):
        w.errors.append("top-level sizes add up to %d, file has %d" % (sum(t[2] for t in top), len(data)))
    if [t[0] for t in top] != ["mdat", "moov"]:
        w.errors.append("top-level atoms are %s, not mdat then moov" % [t[0] for t in top])
    mdat = find(top, "mdat")
    moov = find(top, "moov")
    if mdat:
        report["mdat"] = {"offset": mdat[1], "size": mdat[2]}
    if moov:
        report["moov"] = describe(moov)
        mvhd = find(moov[3], "mvhd")
        if mvhd:
            o = mvhd[1] + 8
            # version/flags, creation, modification, time scale, duration,
            # rate, volume, 10 reserved, matrix (36), six times, next track.
            t = o + 4 + 4 + 4 + 4 + 4 + 4 + 2 + 10 + 36
            report["mvhd"] = {
                "creation": u32(data, o + 4), "modification": u32(data, o + 8),
                "timescale": u32(data, o + 12), "duration": u32(data, o + 16),
                "preview_time": u32(data, t), "preview_duration": u32(data, t + 4),
                "poster_time": u32(data, t + 8), "selection_time": u32(data, t + 12),
                "selection_duration": u32(data, t + 16), "current_time": u32(data, t + 20),
                "next_track": u32(data, t + 24), "size": mvhd[2]}
        udta = find(moov[3], "udta")
        if udta:
            report["udta"] = {"size": udta[2], "children": [(c[0], c[2]) for c in udta[3]]}
            items = {}
            for c in udta[3]:
                if c[0].startswith("\xa9"):
                    n = u16(data, c[1] + 8)
                    items[c[0][1:]] = data[c[1] + 12:c[1] + 12 + n].decode("latin-1")
                elif c[0] == "ctyp":
                    items["ctyp"] = data[c[1] + 8:c[1] + 12].decode("latin-1")
                elif c[0] == "NAVG":
                    o = c[1] + 8
                    items["NAVG"] = {"version": u16(data, o), "columns": u16(data, o + 2), "rows": u16(data, o + 4),
                                     "fixed": [u32(data, o + 16 + 4 * k) for k in range(7)]}
            report["udta"]["items"] = items
        for trak in [c for c in moov[3] if c[0] == "trak"]:
            tr = {}
            tkhd = find(trak[3], "tkhd")
            if tkhd:
                o = tkhd[1] + 8
                tr["flags"] = u32(data, o) & 0xFFFFFF
                tr["creation"] = u32(data, o + 4)
                tr["id"] = u32(data, o + 12)
                tr["duration"] = u32(data, o + 20)
                tr["width"] = u32(data, tkhd[1] + tkhd[2] - 8) / 65536.0
                tr["height"] = u32(data, tkhd[1] + tkhd[2] - 4) / 65536.0
            mdia = find(trak[3], "mdia")
            minf = find(mdia[3], "minf") if mdia else None
            stbl = find(minf[3], "stbl") if minf else None
            hdlr = find(mdia[3], "hdlr") if mdia else None
            if hdlr:
                tr["handler"] = data[hdlr[1] + 16:hdlr[1] + 20].decode("latin-1")
            if stbl:
                stsd = find(stbl[3], "stsd")
                if stsd:
                    o = stsd[1] + 8
                    count = u32(data, o + 4)
                    e = o + 8
                    esize = u32(data, e)
                    ekind = data[e + 4:e + 8].decode("latin-1")
                    if e + esize != stsd[1] + stsd[2] or count != 1:
                        w.errors.append("stsd of track %s: entry does not fill it" % tr.get("id"))
                    tr["entry"] = ekind
                    if ekind == "jpeg":
                        # reserved 6, data ref 2, version 2, revision 2, vendor 4,
                        # temporal 4, spatial 4, width 2, height 2 ...
                        b = e + 8
                        tr["entry_width"] = u16(data, b + 24)
                        tr["entry_height"] = u16(data, b + 26)
                        tr["spatial_quality"] = u32(data, b + 20)
                        tr["compressor"] = data[b + 43:b + 43 + data[b + 42]].decode("latin-1")
                    elif ekind == "pano":
                        b = e + 8
                        # 8 reserved, two u16, scene track, low-res track,
                        # 24 reserved, hot-spot track, 36 reserved, then the
                        # pan, tilt and field-of-view limits.
                        lim = b + 8 + 4 + 4 + 4 + 24 + 4 + 36
                        tr["pano"] = {"scene_track": u32(data, b + 12),
                                      "pan_start": u32(data, lim), "pan_end": u32(data, lim + 4),
                                      "top_tilt": u32(data, lim + 8), "bottom_tilt": u32(data, lim + 12),
                                      "scene_width": u32(data, lim + 24), "scene_height": u32(data, lim + 28),
                                      "frames": u32(data, lim + 32),
                                      "frames_down": u16(data, lim + 40)}
                stsz = find(stbl[3], "stsz")
                stco = find(stbl[3], "stco")
                sizes, offsets = [], []
                if stsz:
                    o = stsz[1] + 8
                    uniform, n = u32(data, o + 4), u32(data, o + 8)
                    sizes = [uniform] * n if uniform else [u32(data, o + 12 + 4 * k) for k in range(n)]
                if stco:
                    o = stco[1] + 8
                    n = u32(data, o + 4)
                    offsets = [u32(data, o + 8 + 4 * k) for k in range(n)]
                if len(sizes) != len(offsets):
                    w.errors.append("track %s: %d sizes, %d offsets" % (tr.get("id"), len(sizes), len(offsets)))
                tr["sizes"], tr["offsets"] = sizes, offsets
                for k, (off, sz) in enumerate(zip(offsets, sizes)):
                    if not mdat or off < mdat[1] + 8 or off + sz > mdat[1] + mdat[2]:
                        w.errors.append("track %s sample %d (%d+%d) lies outside mdat" % (tr.get("id"), k, off, sz))
                    elif extract:
                        with open("%s/track%d_%d.bin" % (extract, tr.get("id", 0), k), "wb") as f:
                            f.write(data[off:off + sz])
            report["tracks"].append(tr)
    report["errors"] = w.errors
    print(json.dumps(report))
    return 1 if w.errors else 0


if __name__ == "__main__":
    sys.exit(main())
