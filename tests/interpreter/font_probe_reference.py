#!/usr/bin/python3
"""Compares sheaf_font_probe with fontTools on installed fonts: Type 1
(.t1, PFB) against t1Lib, OpenType CFF and a bare CFF table (extracted here)
against cffLib: font name, font matrix and the 256 encoding names.

Usage: font_probe_reference.py path/to/sheaf_font_probe
Needs Debian's python3-fonttools, t1utils, fonts-urw-base35 and fonts-cantarell.
"""

import os
import subprocess
import sys
import tempfile

from fontTools import t1Lib
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont

URW_T1 = "/usr/share/fonts/type1/urw-base35"
URW_OTF = "/usr/share/fonts/opentype/urw-base35"
CANTARELL = "/usr/share/fonts/opentype/cantarell"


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
    return ["name " + cff.fontNames[0], matrix(top.FontMatrix)] + names(top.Encoding)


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
    if failures:
        sys.exit("%d fixtures differ" % failures)


if __name__ == "__main__":
    main(sys.argv[1])
