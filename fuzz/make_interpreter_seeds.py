#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_interpreter into a folder: content streams
using the target's fixed resources (fonts H, T, T3, C, V; colour spaces Idx,
Sep, Lab, P, P0, N; patterns S, R, Tl, Tu, Ts; shadings Ax, Fn, Tri, Lat, Co,
Te, Jb; XObjects Fm, Im, Mk, Big, Sm, Jbi; properties Oc; graphics states A, B, C)."""
import os
import sys

SEEDS = [
    b"q 2 0 0 2 10 10 cm 0 0 10 10 re f q 1 0 0 rg 0 0 5 5 re W n 0 0 9 9 re f Q Q",
    b"3 w 1 J 2 j 4 M [4 2] 1 d 0 0 1 RG 10 10 m 100 50 l S 20 i /R ri",
    b"/A gs /B gs /C gs /Z gs 0 0 m 10 10 l 20 0 l h B* 0 0 10 10 re b",
    b"0.5 g 0.1 0.2 0.3 rg 0 0 0 1 k 1 G 1 0 0 RG 0 1 0 0 K",
    b"/Idx cs 1 sc /Sep CS 0.5 SCN /Lab cs 50 10 -10 scn /N cs 0.2 0.3 scn "
    b"/P cs 1 0 0 /S scn 0 0 5 5 re f /P0 CS /S SCN 0 0 m 5 5 l S",
    b"0 0 m 1 2 3 4 v 5 6 7 8 y 9 9 10 10 11 11 c h f* 5 5 m W* n 0 0 5 5 re F",
    b"BX 1 2 foo bar EX baz 1 2 3 4 5 sc (x) w 5 l h Q Q q",
    b"BT /H 12 Tf 10 20 Td (Hello) Tj /C 10 Tf <00010002> Tj /V 8 Tf <0096> Tj ET",
    b"BT /T 9 Tf [(ab) -250 (c)] TJ /T3 20 Tf (A) Tj 2 Tr 1 Tc 2 Tw 50 Tz 3 Ts 14 TL T* ET",
    b"q " * 1200 + b"0 0 1 1 re f " + b"Q " * 1300,
    b"10000000000000000000000000000000.0 0 0 1 0 0 cm 0 0 1 1 re f 1000000000000 g",
    b"/Sh sh /X Do /Tag BMC /Tag << /MCID 0 >> BDC EMC EMC /Tag MP BI /W 1 /H 1 ID \x00 EI",
    b"1 " * 40 + b"w n " * 50,
    b"/Pattern cs /Tl scn 0 0 50 50 re f /P cs 1 0 0 /Tu scn 0 0 9 9 re f* "
    b"/Pattern CS /R SCN 4 w 0 0 m 90 90 l S /Pattern cs /Ts scn 0 0 20 20 re f",
    b"q 0 0 80 80 re W n /Ax sh /Fn sh Q",
    b"/Tri sh",
    b"/Lat sh",
    b"/Co sh /Te sh",
    b"/Fm Do q 20 0 0 20 5 5 cm /Im Do /Mk Do /Sm Do Q /Pattern cs /Tl scn /Mk Do",
    b"/OC /Oc BDC /Big Do EMC /Span << /ActualText <FEFF00410042> >> BDC /Fm Do",
    b"BT /T3 12 Tf (AAA) Tj /Pattern cs /R scn /H 20 Tf 2 Tr (pattern) Tj ET",
    b"q 1 0 0 1 10 10 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 00ff00ff> EI Q 0 0 1 1 re f",
    # A JBIG2 inline image whose halftone grid overflows narrow products.
    b"q 16 0 0 8 0 0 cm BI /W 16 /H 8 /IM true /F /JBIG2Decode ID " + bytes.fromhex(
        "000000003000010000001300000010000000080000000000000000000000000000011000010000000a0002"
        "0200000001c7ffac00000002162001010000002a0000001000000008000000000000000000007fffffff7f"
        "ffffff00000000000000000100000000000000") + b" EI Q",
    b"10000000000 0 0 10000000000 0 0 cm /Ax sh 0.0000001 0 0 0.0000001 0 0 cm /Tl scn",
    # A shading whose function reads JBIG2-coded samples, painted 30 times.
    b"q 0 0 50 50 re W n /Jb sh Q " * 30,
    # A JBIG2 image with a JBIG2 soft mask, painted 30 times.
    b"q 20 0 0 20 5 5 cm /Jbi Do Q " * 30,
    b"/Span << /ActualText <FEFF0041> >> BDC q EMC 0 0 1 1 re f Q "
    b"q /Span << /ActualText (x) >> BDC Q EMC /Span << /ActualText (y) >> BDC q /Fm Do",
]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for i, seed in enumerate(SEEDS):
        with open(os.path.join(folder, "seed%02d" % i), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
