#!/usr/bin/env python3
"""Builds argument_tables.h: the argument tables of the pattern shaders as
written in the library's reference document (markdown), one row per argument definition, and
the parameter histories, so that the prototype test compares the registered
definitions with the text rather than with values typed by hand.

Usage: gen_argument_tables.py REFERENCE.md > argument_tables.h
"""
import re
import sys

CLASSES = {
    "chrome 2D": 0x50002, "base@reflectance": 0x50002,
    "wrapped square": 0x50003, "wrapped grid": 0x50003, "wrapped checker": 0x50003, "eroded": 0x50003,
    "wrapped mask": 0x50003, "wrapped image": 0x50003,
    "wrapped tread plate": 0x50004, "wrapped dimple": 0x50004, "wrapped rough": 0x50004,
    "wrapped bump map": 0x50004, "rough": 0x50004, "casting": 0x50004,
}
V56 = 0x05060300
TYPES = {"RtFloat": "RI_TYPE_FLOAT", "RtInt32": "RI_TYPE_INT32", "RtString": "RI_TYPE_STRING",
         "RtGenericPtr": "RI_TYPE_GENERICPTR"}
NUM = r"[−-]?[0-9.]+(?:e[0-9]+)?"


def num(text):
    return float(text.replace("−", "-"))


def version_of(text):
    m = re.search(r"0x[0-9A-Fa-f]{8}", text)
    return int(m.group(0), 16) if m else None


def parse_range(text):
    """(present, lo, hi, lo_on, hi_on) of a range cell or phrase."""
    text = text.strip().replace("−", "-")
    if not text or text in ("-", "none") or text.startswith("dictionary"):
        return None
    m = re.search(r"(-?[0-9.]+(?:e[0-9]+)?) to (-?[0-9.]+(?:e[0-9]+)?)(, both off| off)?", text)
    if m:
        on = not m.group(3)
        return (float(m.group(1)), float(m.group(2)), on, on)
    m = re.search(r"min (-?[0-9.]+)(?:, max (-?[0-9.]+))?", text)
    if m:
        if m.group(2):
            return (float(m.group(1)), float(m.group(2)), True, True)
        return (float(m.group(1)), 1e20, True, False)
    raise ValueError("range: " + text)


class Row:
    def __init__(self, shader):
        self.shader = shader
        self.name = None
        self.id = 0
        self.type = "RI_TYPE_NULL"
        self.kind = 1
        self.default = None  # text of a number or a string, None for none
        self.hard = None
        self.soft = None
        self.version = V56
        self.dictionary = 0
        self.threshold = 0
        self.older = False


def dictionary_row(row, text):
    m = re.search(r"dictionary(?: definition)? (\d+)", text)
    row.dictionary = int(m.group(1))
    row.id = row.dictionary
    t = re.search(r"threshold (\d)\.(\d)", text)
    if "always cloned" in text:
        row.threshold = 0
    elif t:
        row.threshold = (int(t.group(1)) << 24) | (int(t.group(2)) << 16) | 0x300
    elif "dictionary's (6.0)" in text or re.search(r"dictionary definition \d+ \(Part", text) or \
            re.fullmatch(r"\s*dictionary definition \d+\s*", text):
        row.threshold = 0x06000300
    m = re.search(r"\(`(Rt\w+)`", text)
    if m:
        row.type = TYPES[m.group(1)]


def table_rows(shader, lines, start):
    """Rows of the markdown table starting at lines[start]."""
    header = [c.strip() for c in lines[start].strip().strip("|").split("|")]
    rows = []
    i = start + 2
    while i < len(lines) and lines[i].startswith("|"):
        cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
        cell = dict(zip(header, cells))
        row = Row(shader)
        name = re.match(r'"([^"]+)"( \(older\))?', cell["argument"])
        row.name = name.group(1)
        row.older = bool(name.group(2))
        typ = cell["type"]
        if "dictionary" in typ:
            dictionary_row(row, typ)
            if "always cloned" in typ:
                row.id = int(cell["id"])
                row.kind = 1
                d = cell["default"]
                row.default = "" if d.startswith('""') else d.strip('"')
        else:
            m = re.match(r"`(Rt\w+)`", typ)
            row.type = TYPES[m.group(1)]
            if "internal input" in typ:
                row.kind = 5
            row.id = int(cell["id"])
            d = cell["default"]
            if d in ("none",):
                row.default = None
            elif d == "null":
                row.default = "null"
            elif d.startswith('"'):
                row.default = d.strip('"') if d != '"" (empty)' else ""
                if d.startswith('"" '):
                    row.default = ""
            else:
                row.default = d
        if not row.dictionary or "always cloned" in typ:
            hard = cell.get("hard range", "")
            row.hard = parse_range(hard) if hard and not hard.startswith("as ") else row.hard
            if hard.startswith("as "):
                row.hard = rows[-1].hard
            soft = cell.get("soft range", "")
            row.soft = parse_range(soft) if soft else None
        v = version_of(cell.get("version", ""))
        if v and not row.dictionary:
            row.version = v
        elif v and "always cloned" in typ:
            row.version = v
        rows.append(row)
        i += 1
    return rows


def prose_rows(shader, text):
    """Rows of a sentence listing "name" (facts); "name" (facts); ..."""
    rows = []
    last_type = None
    for m in re.finditer(r'"([^"]+)" \(([^)]*(?:\([^)]*\)[^)]*)*)\)', text):
        name, facts = m.group(1), m.group(2)
        row = Row(shader)
        row.name = name
        if facts.startswith("dictionary"):
            dictionary_row(row, facts)
            rows.append(row)
            continue
        if facts.startswith("older"):
            row.older = True
            facts = facts[len("older:"):].strip()
        t = re.search(r"`(Rt\w+)`", facts)
        if t:
            last_type = TYPES[t.group(1)]
        row.type = last_type if not row.older else "RI_TYPE_FLOAT"
        if row.older and name == "scale":
            row.type = "RI_TYPE_FLOAT"
        parts = [p.strip() for p in re.sub(r"`Rt\w+`,\s*", "", facts).split(",")]
        i = 0
        row.id = int(re.match(r"id (\d+)", parts[i]).group(1))
        i += 1
        d = parts[i].replace("default ", "")
        row.default = d
        i += 1
        rest = ", ".join(parts[i:])
        soft = None
        if "soft" in rest:
            rest, soft = rest.split("soft", 1)
        rest = rest.replace("hard", "").strip(" ,")
        row.hard = parse_range(rest)
        row.soft = parse_range(soft) if soft else None
        rows.append(row)
    # "size" follows "the older form of "scale"" in one list: mark it older.
    tail = re.search(r'"(\w+)" \([^)]*\), the older form of "(\w+)"', text)
    if tail:
        for r in rows:
            if r.name == tail.group(1):
                r.older = True
    return rows


def histories(shader, text, rows):
    out = []
    for m in re.finditer(r'"([^"]+)" \((\d+),(?: then)? ("[^"]+"|\d+)\)', text):
        first = int(m.group(2))
        second = m.group(3)
        if second.startswith('"'):
            second = next(r.id for r in rows if r.name == second.strip('"'))
        out.append((shader, first, int(second)))
    return out


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    lines = text.split("\n")
    rows, hist = [], []

    def after(marker):
        return next(i for i, l in enumerate(lines) if l.startswith(marker))

    # Tables.
    for shader, marker in [("chrome 2D", '"chrome 2D" arguments, in block order:'),
                           ("wrapped square", '"wrapped square" arguments, in block order:'),
                           ("wrapped grid", '"wrapped grid" arguments, in block order:'),
                           ("wrapped tread plate", '"wrapped tread plate" arguments, in block order:'),
                           ("wrapped bump map", '"wrapped bump map" arguments, in block order:'),
                           ("rough", '"rough" arguments, in block order:'),
                           ("casting", '"casting" arguments, in block order:'),
                           ("wrapped mask", "Both prototypes have class 0x50003")]:
        i = after(marker)
        while not lines[i].startswith("|"):
            i += 1
        got = table_rows(shader, lines, i)
        rows += got
        j = i
        while lines[j].startswith("|"):
            j += 1
        while not lines[j].strip():
            j += 1
        follow = lines[j]
        if shader == "chrome 2D":
            # Each changed argument: the newer row, then its older row.
            for a, b in zip(got, got[1:]):
                if b.older and a.name == b.name:
                    hist.append((shader, a.id, b.id))
        else:
            hist += histories(shader, follow, got)
        if shader == "wrapped mask":
            copies = []
            for r in got:
                c = Row("wrapped image")
                c.__dict__.update({k: v for k, v in r.__dict__.items() if k != "shader"})
                copies.append(c)
            rows += copies
            hist += [("wrapped image", a, b) for (_, a, b) in histories(shader, follow, got)]
    # Sentences.
    for shader, marker in [("wrapped checker", '"wrapped checker" arguments, in block order:'),
                           ("eroded", '"eroded" arguments, in block order:'),
                           ("wrapped dimple", '"wrapped dimple" arguments:'),
                           ("wrapped rough", '"wrapped rough" arguments:')]:
        line = lines[after(marker)]
        body = line[len(marker):]
        listing = body.split("History:")[0]
        got = prose_rows(shader, listing)
        for r in got:
            if not r.dictionary:
                r.kind = 1
        rows += got
        hist += histories(shader, "History:" + body.split("History:")[1], got)
    # "base" reflectance: one sentence for both arguments.
    line = lines[after('"base" arguments: "reflectance kd"')]
    m = re.search(r'"(reflectance kd)" and "(reflectance kt)", both `RtFloat`, internal input \(param type 5\), '
                  r'ids (\d+) and (\d+), default ([0-9.]+), version (0x[0-9A-F]+)', line)
    for k in range(2):
        r = Row("base@reflectance")
        r.name, r.id, r.type, r.kind = m.group(1 + k), int(m.group(3 + k)), "RI_TYPE_FLOAT", 5
        r.default, r.version = m.group(5), int(m.group(6), 16)
        rows.append(r)

    def rng(r):
        if r is None:
            return "{false, 0, 0, false, false}"
        lo, hi, lo_on, hi_on = r
        return "{true, %r, %r, %s, %s}" % (lo, hi, "true" if lo_on else "false", "true" if hi_on else "false")

    def cstr(s):
        return "nullptr" if s is None else '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'

    print("// Generated by gen_argument_tables.py from the reference document; do not edit.")
    print("#ifndef QUARN_TESTS_SHLITE_ARGUMENT_TABLES_H")
    print("#define QUARN_TESTS_SHLITE_ARGUMENT_TABLES_H")
    print('#include "shlite/table_types.h"')
    print("namespace shlite_tables {")
    print("inline const ArgumentRow ARGUMENTS[] = {")
    for r in rows:
        shader = r.shader.split("@")[0]
        cls = CLASSES[r.shader] if r.shader in CLASSES else CLASSES[shader]
        print("    {%s, 0x%X, %s, %d, %s, %d, %s, %s, %s, 0x%08X, %d, 0x%08X, %s}," % (
            cstr(shader), cls, cstr(r.name), r.id, r.type, r.kind, cstr(r.default), rng(r.hard), rng(r.soft),
            r.version, r.dictionary, r.threshold, "true" if r.older else "false"))
    print("};")
    print("inline const HistoryRow HISTORIES[] = {")
    for shader, a, b in hist:
        cls = CLASSES.get(shader, 0)
        print("    {%s, 0x%X, %d, %d}," % (cstr(shader), cls, a, b))
    print("};")
    print("} // namespace shlite_tables")
    print("#endif")


main()
