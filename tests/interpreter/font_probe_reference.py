#!/usr/bin/python3
"""Compares sheaf_font_probe with fontTools: Type 1 (.t1 as installed, PFB
from t1binary, PFA again from t1ascii) against t1Lib; OpenType CFF, bare CFF
tables and the fonts make_cff_fixtures.py writes (custom encodings, every
charset format and predefined charset, CID-keyed fonts with FDSelect formats
0 and 3) against cffLib: kind, font name, font matrix, the 256 encoding names,
and each glyph's charset entry and font dictionary. TrueType files and
collections are checked for their kind only.

CID-keyed fonts have no built-in encoding: cffLib reports its default (the
standard encoding) where the probe prints none.

Usage: font_probe_reference.py path/to/sheaf_font_probe
Needs Debian's python3-fonttools, t1utils, fonts-urw-base35, fonts-cantarell
and fonts-dejavu-core.
"""

import io
import os
import subprocess
import sys
import tempfile

from fontTools import t1Lib
from fontTools.cffLib import CFFFontSet
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont

import make_cff_fixtures

URW_T1 = "/usr/share/fonts/type1/urw-base35"
URW_OTF = "/usr/share/fonts/opentype/urw-base35"
CANTARELL = "/usr/share/fonts/opentype/cantarell"
DEJAVU = "/usr/share/fonts/truetype/dejavu"


def matrix(m):
    return "matrix " + " ".join("%.6g" % float(v) for v in m)


def names(encoding):
    if encoding == "StandardEncoding":
        encoding = StandardEncoding
    if isinstance(encoding, str):
        sys.exit("unexpected predefined encoding %s" % encoding)
    return ["%d %s" % (c, "-" if n == ".notdef" else n) for c, n in enumerate(encoding)]


def expected_t1(path):
    font = t1Lib.T1Font(path)
    font.parse()
    d = font.font
    return ["name " + d["FontName"], matrix(d["FontMatrix"])] + names(d["Encoding"])


def expected_cff(cff):
    top = cff.topDictIndex[0]
    cid = hasattr(top, "ROS")
    encoding = ["%d -" % c for c in range(256)] if cid else names(top.Encoding)
    charset = top.charset
    fds = top.FDSelect.gidArray if cid else [0] * len(charset)
    glyphs = ["glyphs %d" % len(charset)]
    for gid, name in enumerate(charset):
        if cid:
            glyphs.append("glyph %d cid %d fd %d" % (gid, 0 if gid == 0 else int(name[3:]), fds[gid]))
        else:
            glyphs.append("glyph %d %s fd 0" % (gid, name))
    return ["name " + cff.fontNames[0], matrix(top.FontMatrix)] + encoding + glyphs


def expected_file(path):
    """cffLib's reading of a bare CFF table or an OpenType font."""
    if path.endswith(".otf"):
        return expected_cff(TTFont(path)["CFF "].cff)
    cff = CFFFontSet()
    with open(path, "rb") as f:
        cff.decompile(io.BytesIO(f.read()), None)
    return expected_cff(cff)


def probe(tool, path):
    out = subprocess.run([tool, path], capture_output=True, text=True)
    if out.returncode != 0:
        return ["exit %d" % out.returncode] + out.stdout.splitlines()
    return out.stdout.splitlines()


def main(tool):
    failures = 0

    def check(label, kind, expected, path):
        nonlocal failures
        got = probe(tool, path)
        want = ["kind %d" % kind] + expected
        if got != want:
            failures += 1
            diff = [(w, g) for w, g in zip(want, got) if w != g][:5]
            print("FAIL %s: %d vs %d lines, first differences %s" % (label, len(want), len(got), diff))
        else:
            print("ok %s" % label)

    with tempfile.TemporaryDirectory() as tmp:
        # The installed .t1 files are the ASCII form; t1binary makes the PFB.
        for name in ("NimbusSans-Regular.t1", "C059-Roman.t1", "StandardSymbolsPS.t1", "D050000L.t1"):
            path = os.path.join(URW_T1, name)
            expected = expected_t1(path)
            check(name, 0, expected, path)
            pfb = os.path.join(tmp, name + ".pfb")
            subprocess.run(["t1binary", path, pfb], check=True)
            check(name + " (PFB)", 1, expected, pfb)
            pfa = os.path.join(tmp, name + ".pfa")
            subprocess.run(["t1ascii", pfb, pfa], check=True)
            check(name + " (PFA from t1ascii)", 0, expected, pfa)
        for folder, name in ((URW_OTF, "NimbusSans-Regular.otf"), (URW_OTF, "StandardSymbolsPS.otf"),
                             (URW_OTF, "D050000L.otf"), (CANTARELL, "Cantarell-Regular.otf")):
            path = os.path.join(folder, name)
            font = TTFont(path)
            expected = expected_cff(font["CFF "].cff)
            check(name, 6, expected, path)
            bare = os.path.join(tmp, name + ".cff")
            with open(bare, "wb") as f:
                f.write(font.reader["CFF "])
            check(name + " (bare CFF)", 2, expected, bare)
        for label, path, kind, layout in make_cff_fixtures.fixtures(tmp):
            check(label, kind, expected_file(path) if layout else [], path)
        check("DejaVuSans.ttf", 4, [], os.path.join(DEJAVU, "DejaVuSans.ttf"))
    if failures:
        sys.exit("%d fixtures differ" % failures)


if __name__ == "__main__":
    main(sys.argv[1])
