#!/usr/bin/env python3
"""Writes the button images of the framework's tool bars.

Each tool bar's bitmap holds one image per button (separators have none),
left to right, on the light grey that tool bars draw as transparent. An
image is a coloured tile with a short label in a 3-by-5 pixel font, so that
every command's button looks different and can be read.

Run from the repository's top folder:

    python3 scripts/make-toolbar-bitmaps.py          # the bitmaps
    python3 scripts/make-toolbar-bitmaps.py --res    # the resource lines

The bitmaps land in kit/Sunmills/bitmaps/toolbar_<id>.bmp.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmpfile import write_bmp  # noqa: E402

# Tool bars: id -> (image width, image height, buttons; 0 a separator).
TOOLBARS = {
    130: (17, 16, [32771, 32772, 32773, 32774, 32775]),
    511: (16, 16, [1013, 1014, 1015, 0, 1016]),
    512: (16, 16, [1017, 1018, 1030, 1031]),
    513: (16, 16, [1026, 0, 1027, 1028, 0, 1032]),
    544: (16, 16, [1019, 1020, 1021, 1022, 1023]),
    548: (16, 16, [1078, 1076, 1077]),
    551: (16, 16, [1089, 0, 1090, 0, 1091, 1092, 1093, 1094, 0, 1095]),
    552: (16, 16, [1089, 0, 1090, 0, 1093, 1094]),
    553: (16, 16, [1091, 1092, 1093, 1094, 0, 1095]),
    554: (16, 16, [1091, 1092, 1093, 1094, 0, 1095]),
    555: (16, 16, [1097]),
    558: (16, 16, [1089, 1090, 1091, 1095]),
    559: (16, 16, [1089, 1090, 1091, 1095, 0, 1101, 1114, 1102]),
    562: (16, 16, [1104, 1105, 1106, 1107, 1108, 1109, 1133, 1110, 0, 1111, 0, 1118, 0, 1126, 0, 1125, 1112]),
    570: (16, 16, [1115, 1116, 1117]),
    572: (16, 16, [1140, 0, 1141, 1142, 1143, 1144, 1145, 1146, 0, 1147, 1148, 0, 1149, 0, 1150]),
    573: (16, 16, [1155, 1156, 1157, 1158, 0, 1159, 1160, 1161, 0, 1162, 1163]),
    584: (16, 16, [1101, 1114, 1102]),
    615: (16, 16, [1309, 1310, 1311, 1312]),
    616: (16, 16, [1314, 1315, 1316, 1317, 1318]),
    618: (16, 16, [1388, 1389]),
    619: (16, 16, [1393, 1394, 1399, 1395, 1396, 1397, 1398, 1400, 1401, 1402]),
    631: (16, 16, [1525, 1526, 1527, 1528, 0, 1529, 0, 1530, 0, 1531, 1532, 0, 1533]),
    906: (16, 16, list(range(40000, 40012))),
    907: (16, 16, [40012, 40013]),
}

# Labels of the commands whose meaning the buttons show (one or two lines
# of up to three characters); other commands show their number's last
# digits.
LABELS = {
    40000: "STU", 40001: "MAT", 40002: "SCN", 40003: "BG", 40004: "RS", 40005: "FG", 40006: "TXS",
    40007: "RAD/REF", 40008: "RAD/CTL", 40009: "DCL", 40010: "SV", 40011: "ARC", 40012: "PRE", 40013: "BAS",
    1013: "CUT", 1014: "CPY", 1015: "PST", 1016: "DEL",
    1017: "NEW", 1018: "SAV", 1030: "APL", 1031: "ESC",
    1026: "AUT/R", 1027: "REN", 1028: "STP", 1032: "GL",
    1019: "MAT", 1020: "STU", 1021: "SHD", 1022: "TXS", 1023: "LGT",
    1078: "OPT", 1076: "V/1", 1077: "V/2",
    1089: "REN", 1090: "STP", 1091: "UPD", 1092: "M/0", 1093: "M/1", 1094: "M/2", 1095: "UR",
    1101: "RAD", 1114: "RAD/2", 1102: "RAD/RE",
    1104: "ORB", 1105: "PAN", 1106: "ZM", 1107: "DLY", 1108: "WLK", 1109: "ROT", 1133: "TLT", 1110: "FLY",
    1111: "FIT", 1118: "UP/V", 1126: "VW/V", 1125: "SNP", 1112: "RST",
    1115: "100", 1116: "50", 1117: "25",
}

# Tile colours by tool bar (0xRRGGBB); the label is white or black,
# whichever stands out.
COLOURS = [0x2060C0, 0x208040, 0xC05020, 0x8030A0, 0x207080, 0xA08000, 0x606060, 0xC02060]
BACKGROUND = 0xC0C0C0

FONT = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"], "K": ["101", "110", "100", "110", "101"],
    "L": ["100", "100", "100", "100", "111"], "M": ["101", "111", "111", "101", "101"],
    "N": ["110", "101", "101", "101", "101"], "O": ["010", "101", "101", "101", "010"],
    "P": ["110", "101", "110", "100", "100"], "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"], "T": ["111", "010", "010", "010", "010"],
    "U": ["101", "101", "101", "101", "111"], "V": ["101", "101", "101", "101", "010"],
    "W": ["101", "101", "111", "111", "101"], "X": ["101", "101", "010", "101", "101"],
    "Y": ["101", "101", "010", "010", "010"], "Z": ["111", "001", "010", "100", "111"],
}


def label_of(command):
    return LABELS.get(command, str(command)[-3:])


def image(width, height, command, colour):
    """One button image: rows of 0xRRGGBB pixels, top row first."""
    px = [[BACKGROUND] * width for _ in range(height)]
    # The tile: the image less a one-pixel margin, corners cut.
    for y in range(1, height - 1):
        for x in range(1, width - 1):
            corner = (y in (1, height - 2)) and (x in (1, width - 2))
            if not corner:
                px[y][x] = colour
    r, g, b = colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF
    ink = 0x000000 if (r * 299 + g * 587 + b * 114) // 1000 > 140 else 0xFFFFFF
    lines = label_of(command).split("/")
    top = (height - (6 * len(lines) - 1)) // 2
    for row, text in enumerate(lines):
        left = (width - (4 * len(text) - 1)) // 2
        for k, ch in enumerate(text):
            glyph = FONT[ch]
            for gy in range(5):
                for gx in range(3):
                    if glyph[gy][gx] == "1":
                        px[top + 6 * row + gy][left + 4 * k + gx] = ink
    return px


def main():
    if "--res" in sys.argv:
        for tid, (w, h, buttons) in TOOLBARS.items():
            print(f"toolbar {tid} {w} {h}")
            for c in buttons:
                print("  separator" if c == 0 else f"  button {c}")
            print("end")
            print(f'bitmap {tid} "bitmaps/toolbar_{tid}.bmp"')
        return
    out = os.path.join("kit", "Sunmills", "bitmaps")
    for n, (tid, (w, h, buttons)) in enumerate(TOOLBARS.items()):
        colour = COLOURS[n % len(COLOURS)]
        images = [image(w, h, c, colour) for c in buttons if c]
        rows = [sum((img[y] for img in images), []) for y in range(h)]
        write_bmp(os.path.join(out, f"toolbar_{tid}.bmp"), rows)


if __name__ == "__main__":
    main()
