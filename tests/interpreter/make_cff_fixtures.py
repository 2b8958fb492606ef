#!/usr/bin/python3
"""Writes small CFF fonts with fontTools, each built to make cffLib choose one
encoding, charset or FDSelect layout, as bare CFF tables and OpenType files,
plus a TrueType collection. Used by font_probe_reference.py.

fixtures(folder) returns [(label, path, kind, layout)] where layout names the
structure the fixture is meant to hold; check_layout reads the written bytes
back so a change in fontTools' choices shows up as a failure, not as a
fixture that silently stopped covering its case.
"""

import io
import os

from fontTools.cffLib import (CFFFontSet, CharStrings, FDArrayIndex, FDSelect, FontDict, PrivateDict,
                              cffExpertSubsetStrings, cffIExpertStrings, cffISOAdobeStrings)
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection

DEJAVU = "/usr/share/fonts/truetype/dejavu/"


def _builder(glyphs):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({})
    fb.setupHorizontalMetrics({g: (500, 0) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Probe", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    return fb


def _glyph():
    return T2CharString(program=[500, "endchar"])


def name_keyed(ps_name, glyphs, encoding, matrix=None):
    """A name-keyed font; encoding is a {code: glyph} map or a predefined name."""
    fb = _builder(glyphs)
    info = {"FullName": ps_name}
    if matrix:
        info["FontMatrix"] = matrix
    fb.setupCFF(ps_name, info, {g: _glyph() for g in glyphs}, {})
    top = fb.font["CFF "].cff.topDictIndex[0]
    if isinstance(encoding, dict):
        names = [".notdef"] * 256
        for code, glyph in encoding.items():
            names[code] = glyph
        top.Encoding = names
    else:
        top.Encoding = encoding
    return fb.font


def cid_keyed(ps_name, cids, fds, fd_count, fd_format):
    """A CID-keyed font: glyph i is CID cids[i] in font dictionary fds[i]."""
    glyphs = [".notdef"] + ["cid%05d" % c for c in cids]
    fb = _builder(glyphs)
    fb.setupCFF(ps_name, {}, {g: _glyph() for g in glyphs}, {})
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = max(cids) + 1
    fd_array = FDArrayIndex()
    for i in range(fd_count):
        fd = FontDict()
        fd.setCFF2(False)
        fd.FontName = "%s-%d" % (ps_name, i)
        fd.Private = PrivateDict()
        fd.Private.defaultWidthX = 100 * (i + 1)
        fd_array.append(fd)
    top.FDArray = fd_array
    select = FDSelect(format=fd_format)
    select.gidArray = [0] + list(fds)
    top.FDSelect = select
    del top.Private
    strings = CharStrings(None, glyphs, cff.GlobalSubrs, None, select, fd_array)
    for gid, glyph in enumerate(glyphs):
        cs = _glyph()
        cs.private = fd_array[select.gidArray[gid]].Private
        cs.globalSubrs = cff.GlobalSubrs
        strings[glyph] = cs
    top.CharStrings = strings
    return fb.font


def bare_cff(font):
    out = io.BytesIO()
    font["CFF "].cff.compile(out, font)
    return out.getvalue()


# Each case: (label, font maker, the layout it must hold).
def _cases():
    upper = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    lower = [chr(c) for c in range(ord("a"), ord("z") + 1)]
    custom = ["g%03d" % i for i in range(300)]
    every_other = [".notdef"] + cffISOAdobeStrings[1:120:2]
    yield ("encoding 0, charset 0", lambda: name_keyed(
        "EncZero", every_other, {200 - 3 * i: g for i, g in enumerate(every_other[1:])}),
        {"encoding": 0, "charset": 0})
    # Letters in standard-string order are two runs of SIDs and two runs of codes.
    yield ("encoding 1, charset 1", lambda: name_keyed(
        "EncOne", [".notdef"] + upper + lower,
        {**{65 + i: g for i, g in enumerate(upper)}, **{97 + i: g for i, g in enumerate(lower)}},
        matrix=[0.0005, 0, 0.0002, 0.0005, 0, 0]),
        {"encoding": 1, "charset": 1})
    yield ("charset 2 of custom names", lambda: name_keyed(
        "CharsetTwo", [".notdef"] + custom, {32 + i: g for i, g in enumerate(custom[:200])}),
        {"encoding": 1, "charset": 2})
    yield ("predefined ISOAdobe charset", lambda: name_keyed(
        "IsoAdobe", cffISOAdobeStrings[:100], "StandardEncoding"), {"charset": "predefined 0"})
    yield ("predefined Expert charset", lambda: name_keyed(
        "Expert", cffIExpertStrings[:60], {33 + i: g for i, g in
                                            enumerate(cffIExpertStrings[1:60])}),
        {"charset": "predefined 1"})
    yield ("predefined ExpertSubset charset", lambda: name_keyed(
        "ExpertSubset", cffExpertSubsetStrings[:40], {40 + i: g for i, g in
                                                      enumerate(cffExpertSubsetStrings[1:40])}),
        {"charset": "predefined 2"})
    cids = list(range(1, 41)) + list(range(1000, 1020))
    fds = [i // 12 for i in range(60)]
    yield ("CID, FDSelect 3", lambda: cid_keyed("CidThree", cids, fds, 5, 3),
           {"fdselect": 3, "charset": 1})
    scattered = [7 * i + 3 for i in range(30)]
    yield ("CID, FDSelect 0", lambda: cid_keyed("CidZero", scattered, [i % 3 for i in range(30)],
                                                3, 0), {"fdselect": 0, "charset": 0})


def check_layout(data, layout):
    """Raises when the bare CFF data do not hold the layout."""
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(data), None)
    raw = cff.topDictIndex[0].rawDict
    got = {}
    if "encoding" in layout:
        got["encoding"] = data[raw["Encoding"]] & 0x7F if raw.get("Encoding", 0) > 1 else None
    if "charset" in layout:
        offset = raw.get("charset", 0)
        got["charset"] = data[offset] if offset > 2 else "predefined %d" % offset
    if "fdselect" in layout:
        got["fdselect"] = data[raw["FDSelect"]]
    want = {k: layout[k] for k in got}
    if got != want:
        raise RuntimeError("fixture layout %s, expected %s" % (got, want))


def fixtures(folder):
    out = []
    for label, make, layout in _cases():
        font = make()
        stem = os.path.join(folder, label.replace(" ", "_").replace(",", ""))
        data = bare_cff(font)
        check_layout(data, layout)
        cid = "fdselect" in layout
        with open(stem + ".cff", "wb") as f:
            f.write(data)
        out.append((label + " (bare CFF)", stem + ".cff", 3 if cid else 2, layout))
        font.save(stem + ".otf")
        out.append((label + " (OpenType)", stem + ".otf", 7 if cid else 6, layout))
    collection = TTCollection()
    collection.fonts = [TTFont(DEJAVU + "DejaVuSans.ttf"), TTFont(DEJAVU + "DejaVuSans-Bold.ttf")]
    path = os.path.join(folder, "dejavu.ttc")
    collection.save(path)
    out.append(("collection", path, 5, None))
    return out
