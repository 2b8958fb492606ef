#!/usr/bin/env python3
"""Writes the installed-font fixtures into a folder:

SheafHanTest.ttf     DejaVu Sans renamed, simplified-Chinese character set
                     (OS/2 code page bit 18 alone), composites;
SheafCffTest.otf     two glyphs with CFF outlines, the same character set;
SheafCffLatin.otf    the same with no CJK code page;
SheafLocked.ttf      two TrueType glyphs, the same character set, fsType
                     0x0202 (restricted licence, no subsetting);
SheafNoNames.ttf     two TrueType glyphs, only name IDs 1 and 2.

Usage: make_installed_fonts.py FOLDER
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

GB2312 = 1 << 18


def han_truetype(path):
    font = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    for rec in font["name"].names:
        if rec.nameID in (1, 3, 4, 16):
            rec.string = "Sheaf Han Test"
        elif rec.nameID == 6:
            rec.string = "SheafHanTest"
    font["OS/2"].ulCodePageRange1 = GB2312
    font.save(path)


def triangle(pen):
    pen.moveTo((50, 0))
    pen.lineTo((550, 0))
    pen.lineTo((300, 700))
    pen.closePath()


def small_font(path, family, cff=False, code_pages=0, fs_type=0, names=True):
    ps = family.replace(" ", "")
    fb = FontBuilder(1000, isTTF=not cff)
    order = [".notdef", "A"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A"})
    if cff:
        strings = {}
        for name in order:
            pen = T2CharStringPen(600, None)
            triangle(pen)
            strings[name] = pen.getCharString()
        fb.setupCFF(ps, {"FullName": family}, strings, {})
    else:
        glyphs = {}
        for name in order:
            pen = TTGlyphPen(None)
            triangle(pen)
            glyphs[name] = pen.glyph()
        fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (600, 50) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular", "fullName": family,
                       "psName": ps})
    if not names:
        table = fb.font["name"]
        table.names = [rec for rec in table.names if rec.nameID in (1, 2)]
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                ulCodePageRange1=code_pages, fsType=fs_type)
    fb.setupPost()
    fb.save(path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    han_truetype(os.path.join(folder, "SheafHanTest.ttf"))
    small_font(os.path.join(folder, "SheafCffTest.otf"), "Sheaf Cff Test", cff=True,
               code_pages=GB2312)
    small_font(os.path.join(folder, "SheafCffLatin.otf"), "Sheaf Cff Latin", cff=True)
    small_font(os.path.join(folder, "SheafLocked.ttf"), "Sheaf Locked", code_pages=GB2312,
               fs_type=0x0202)
    small_font(os.path.join(folder, "SheafNoNames.ttf"), "Sheaf No Names", names=False)


main()
