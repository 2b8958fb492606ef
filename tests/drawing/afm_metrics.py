#!/usr/bin/env python3
"""Prints the font-table entry values of an AFM file from a plain parse.

Usage: afm_metrics.py FILE NAME0 ... NAME255  (the encoding's glyph names, "-" = none)
"""
import sys

WEIGHTS = {"Light": 71, "Medium": 135, "Bold": 165, "Heavy": 201, "Black": 241}


def main():
    lines = open(sys.argv[1], encoding="latin-1").read().splitlines()
    names = sys.argv[2:]
    g = {}
    metrics = []
    in_metrics = False
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "StartCharMetrics":
            in_metrics = True
        elif words[0] == "EndCharMetrics":
            in_metrics = False
        elif in_metrics:
            fields = dict(f.split(None, 1) for f in (p.strip() for p in line.split(";")) if " " in f)
            metrics.append((fields.get("N"), int(fields.get("WX", "0"))))
        elif words[0] in ("Weight", "FamilyName"):
            g[words[0]] = line.split(None, 1)[1].strip()
        else:
            g.setdefault(words[0], words[1:])
    stem = int(g["StdVW"][0]) if "StdVW" in g else WEIGHTS.get(g.get("Weight"), 109)
    fixed = 1 if "IsFixedPitch" in g and g["IsFixedPitch"][0] != "false" else 0
    print("name %s stemv %d fixed %d" % (g["FontName"][0], stem, fixed))
    print("box %s" % " ".join("%g" % float(v) for v in g["FontBBox"]))
    print("cap %s x %s ascent %s descent %s" % (g["CapHeight"][0], g["XHeight"][0],
                                                g["Ascender"][0], g["Descender"][0]))
    print("italic %g" % float(g["ItalicAngle"][0]))
    space = next((wx for n, wx in metrics if n == "space"), 250)
    by_name = {}
    for n, wx in metrics:
        by_name.setdefault(n, wx)
    print("widths " + " ".join(str(by_name.get(n, space)) if n != "-" else str(space) for n in names))


main()
