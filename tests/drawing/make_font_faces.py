#!/usr/bin/env python3
"""Writes a folder of fonts for the installed-font lookup:

six faces of the family "Sheaf Faces" (bold, bold condensed oblique,
condensed, light, oblique and regular, each with its own glyph width so
that the face a lookup took shows in the widths), named so that the regular
face comes last in the folder and its full name is not the family name;

SheafSymbol.ttf, whose only Windows character map is the symbol subtable
(codes 0xF020 to 0xF0FF).

Usage: make_font_faces.py FOLDER
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4

FAMILY = "Sheaf Faces"

# file suffix, style, OS/2 weight and width class, oblique, advance of "A"
FACES = [
    ("Bold", "Bold", 700, 5, False, 610),
    ("BoldCondensedOblique", "Bold Condensed Oblique", 700, 3, True, 620),
    ("Condensed", "Condensed", 400, 3, False, 630),
    ("Light", "Light", 300, 5, False, 640),
    ("Oblique", "Oblique", 400, 5, True, 650),
    ("Regular", "Regular", 400, 5, False, 660),
]


def box(width):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((width - 50, 0))
    pen.lineTo((width - 50, 700))
    pen.lineTo((50, 700))
    pen.closePath()
    return pen.glyph()


def face(folder, suffix, style, weight, width_class, oblique, advance):
    ps = FAMILY.replace(" ", "") + "-" + suffix
    fb = FontBuilder(1000, isTTF=True)
    order = [".notdef", "space", "A"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0x41: "A"})
    fb.setupGlyf({".notdef": box(500), "space": TTGlyphPen(None).glyph(), "A": box(advance)})
    fb.setupHorizontalMetrics({".notdef": (500, 50), "space": (250, 0), "A": (advance, 50)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": FAMILY, "styleName": style,
                       "fullName": FAMILY + " " + style, "psName": ps})
    # fsSelection: italic 0x01, bold 0x20, regular 0x40, oblique 0x200.
    selection = (0x01 | 0x200 if oblique else 0) | (0x20 if weight == 700 else 0)
    fb.setupOS2(version=4, sTypoAscender=800, sTypoDescender=-200, usWinAscent=800,
                usWinDescent=200, usWeightClass=weight, usWidthClass=width_class,
                fsSelection=selection or 0x40)
    fb.setupPost(italicAngle=-12 if oblique else 0)
    fb.font["head"].macStyle = (2 if oblique else 0) | (1 if weight == 700 else 0)
    fb.save(os.path.join(folder, ps + ".ttf"))


def symbol(folder):
    fb = FontBuilder(1000, isTTF=True)
    order = [".notdef", "a", "b"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x61: "a"})
    table = cmap_format_4(4)
    table.platformID, table.platEncID, table.language = 3, 0, 0
    table.cmap = {0xF061: "a", 0xF062: "b"}
    fb.font["cmap"].tables = [table]
    fb.setupGlyf({name: box(600) for name in order})
    fb.setupHorizontalMetrics({name: (600, 50) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sheaf Symbol", "styleName": "Regular",
                       "fullName": "Sheaf Symbol", "psName": "SheafSymbol"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                usFirstCharIndex=0xF061, usLastCharIndex=0xF062, ulCodePageRange1=1 << 31)
    fb.setupPost()
    fb.save(os.path.join(folder, "SheafSymbol.ttf"))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for args in FACES:
        face(folder, *args)
    symbol(folder)


main()
