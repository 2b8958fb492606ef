#!/usr/bin/env python3
"""Writes two installed-font fixtures of the simplified-Chinese character set
(OS/2 code page bit 18 alone) into a folder:

SheafHanTest.ttf  DejaVu Sans renamed, TrueType outlines with composites;
SheafCffTest.otf  a two-glyph font with CFF outlines.

Usage: make_charset_fonts.py FOLDER
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont

GB2312 = 1 << 18


def rename(font, family, postscript):
    for rec in font["name"].names:
        if rec.nameID in (1, 3, 4, 16):
            rec.string = family
        elif rec.nameID == 6:
            rec.string = postscript


def han_truetype(path):
    font = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    rename(font, "Sheaf Han Test", "SheafHanTest")
    font["OS/2"].ulCodePageRange1 = GB2312
    font.save(path)


def han_cff(path):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    strings = {}
    for name in (".notdef", "A"):
        pen = T2CharStringPen(600, None)
        pen.moveTo((50, 0))
        pen.lineTo((550, 0))
        pen.lineTo((300, 700))
        pen.closePath()
        strings[name] = pen.getCharString()
    fb.setupCFF("SheafCffTest", {"FullName": "Sheaf Cff Test"}, strings, {})
    fb.setupHorizontalMetrics({".notdef": (600, 50), "A": (600, 50)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sheaf Cff Test", "styleName": "Regular",
                       "fullName": "Sheaf Cff Test", "psName": "SheafCffTest"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                ulCodePageRange1=GB2312)
    fb.setupPost()
    fb.save(path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    han_truetype(os.path.join(folder, "SheafHanTest.ttf"))
    han_cff(os.path.join(folder, "SheafCffTest.otf"))


main()
