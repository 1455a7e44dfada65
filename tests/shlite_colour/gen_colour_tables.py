#!/usr/bin/env python3
"""Builds colour_tables.h: the argument tables of the pattern library's
colour, foreground and background shaders as written in the library's
reference document (markdown), one row per argument definition, so that the
prototype test compares the registered definitions with the text rather
than with values typed by hand.

Usage: gen_colour_tables.py REFERENCE.md > colour_tables.h

A table belongs to the shaders quoted on the line before it. Each row gives
the argument's name, kind (0 when the text gives none), type (empty for a
definition taken from the data dictionary), id, default (empty: not checked),
hard and soft ranges as "lo,hi" with "*" for a bound that is off, "-" for no
constraint, "enum" for a list of values, and version (0: not checked).
"""
import re
import sys

CLASSES = {
    "wrapped t stripe": 0x50001, "wrapped s stripe": 0x50001, "wrapped polka": 0x50001,
    "wrapped grid": 0x50001, "wrapped checker": 0x50001, "wrapped brick": 0x50001,
    "solid polka": 0x50001, "solid clouds": 0x50001, "simple wood": 0x50001, "cubes": 0x50001,
    "chrome": 0x50001, "blue marble": 0x50001,
    "depth cue": 0x50006, "fog": 0x50006, "snow": 0x50006,
    "scaled image": 0x50007, "mixed": 0x50007, "clouds": 0x50007,
}
TYPES = {"RtFloat": "RI_TYPE_FLOAT", "RtInt32": "RI_TYPE_INT32", "RtString": "RI_TYPE_STRING",
         "RtGenericPtr": "RI_TYPE_GENERICPTR", "RtColour": "RI_TYPE_COLOUR", "RtVector": "RI_TYPE_VECTOR",
         "RtPoint": "RI_TYPE_POINT", "RtBoolean": "RI_TYPE_BOOLEAN", "RtEnum": "RI_TYPE_ENUM",
         "RtShader": "RI_TYPE_SHADER"}
NUM = r"-?[0-9.]+(?:e-?[0-9]+)?"
# The sections that describe these shaders (their headings end so).
SECTIONS = ("Wrapped stripe, polka and diagonal colour shaders", "Wrapped grid, checker and brick colour shaders",
            "Solid polka and solid clouds colour shaders", "Procedural colour shaders",
            "Pattern foreground shaders", "Pattern background shaders")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def range_text(cell):
    cell = cell.strip()
    if cell in ("-", ""):
        return "-"
    if cell == "none":
        return "*,*"
    if cell == "colour ranges":
        return None  # resolved by the column: hard min 0, soft 0 to 1
    if cell.startswith("values") or "only" in cell:
        return "enum"
    lo = re.search(r"min (" + NUM + ")", cell)
    hi = re.search(r"max (" + NUM + ")", cell)
    if not lo and not hi:
        raise SystemExit("unreadable range: " + cell)
    return "%s,%s" % (lo.group(1) if lo else "*", hi.group(1) if hi else "*")


def default_text(cell):
    cell = cell.strip()
    if cell in ("empty", "none", "null", "dictionary's") or cell.startswith("as "):
        return ""
    if cell in ("true", "false"):
        return "1" if cell == "true" else "0"
    values = [v.strip() for v in cell.split(",")]
    for v in values:
        float(v)
    return ",".join(values)


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
    rows = []
    i = 0
    inside = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("# "):
            inside = line.rstrip().endswith(SECTIONS)
        if inside and line.startswith("|") and "argument" in cells(line) and i + 1 < len(lines) and lines[i + 1].startswith("|-"):
            # The shaders: the quoted names on the last text line before the table.
            j = i - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            head = lines[j].split(":")[0]
            shaders = [n for n in re.findall(r'"([^"]+)"', head) if n in CLASSES]
            columns = cells(line)
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                c = dict(zip(columns, cells(lines[i])))
                i += 1
                if not shaders:
                    continue
                arg = c["argument"]
                name = re.match(r'"([^"]+)"', arg).group(1)
                kind = 0
                m = re.search(r"kind (0x[0-9A-Fa-f]+|[0-9]+)", arg)
                if m:
                    kind = int(m.group(1), 0)
                elif "kind" in c:
                    kind = int(c["kind"], 0)
                elif "older" in arg:
                    kind = 1
                t = c["type"]
                m = re.search(r"`(Rt[A-Za-z0-9]+)`", t)
                dictionary = "dictionary" in t
                clone = "clone" in t
                type_ = TYPES[m.group(1)] if m and not dictionary else ""
                if not dictionary and not kind:
                    kind = 1
                ident = int(c["id"])
                own_ranges = not dictionary or clone
                hard = range_text(c.get("hard range", "-")) if own_ranges else ""
                soft = range_text(c.get("soft range", "-")) if own_ranges else ""
                if hard is None:
                    hard = "0,*"
                if soft is None:
                    soft = "0,1"
                if type_ == "" or c["default"].strip() in ("dictionary's",):
                    default = ""
                else:
                    default = default_text(c["default"])
                version = 0
                m = re.fullmatch(r"(0x[0-9A-Fa-f]{8})", c["version"].strip())
                if m:
                    version = int(m.group(1), 16)
                for shader in shaders:
                    rows.append((shader, CLASSES[shader], name, kind, type_, ident, default, hard, soft, version))
            continue
        i += 1
    print("// Generated by gen_colour_tables.py from the library's reference document; do not edit.")
    print("// shader, class, argument, kind (0: any), type (0: the dictionary's), id, default")
    print("// (empty: not checked), hard range, soft range (empty: the dictionary's), version (0: any).")
    print("#ifndef QUARN_TESTS_SHLITE_COLOUR_TABLES_H")
    print("#define QUARN_TESTS_SHLITE_COLOUR_TABLES_H")
    print('#include "quarn/ribase.h"')
    print("struct GeneratedArgument {")
    print("    const char *shader;")
    print("    RtNat32 shaderClass;")
    print("    const char *name;")
    print("    RtNat32 kind;")
    print("    RtType type;")
    print("    RtNat32 id;")
    print("    const char *def, *hard, *soft;")
    print("    RtNat32 version;")
    print("};")
    print("inline const GeneratedArgument GENERATED_ARGUMENTS[] = {")
    for r in rows:
        shader, cls, name, kind, type_, ident, default, hard, soft, version = r
        print('    {"%s", 0x%X, "%s", 0x%X, %s, %d, "%s", "%s", "%s", 0x%08X},' % (
            shader, cls, name, kind, type_ or "RI_TYPE_NULL", ident, default, hard, soft, version))
    print("};")
    print("#endif")


if __name__ == "__main__":
    main()
