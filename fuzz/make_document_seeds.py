#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_document_open into a folder: small PDF files
with outlines (actions, destinations, loops) and optional content (off
groups, memberships, expressions, display orders, self references), and small
copies of the files that test the walks over references (page-tree chains,
name trees that name a node twice, outline and action chains, nesting)."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "facade"))
import make_walk_files  # noqa: E402


def pdf(objects, trailer=b"/Root 1 0 R"):
    out = bytearray(b"%PDF-1.5\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer, xref)
    return bytes(out)


PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"


def outline_file(items):
    objects = [b"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>", PAGES, PAGE,
               b"<< /First 5 0 R /Last %d 0 R >>" % (4 + len(items))]
    return pdf(objects + items)


def layer_file(config, extra):
    objects = [b"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R 5 0 R] /D << %s >> >> >>"
               % config, PAGES, PAGE,
               b"<< /Type /OCG /Name (One) /Usage << /View << /ViewState /OFF >> >> >>",
               b"<< /Type /OCG /Name <FEFF0054> >>"]
    return pdf(objects + extra)


SEEDS = {
    "outline_actions": outline_file([
        b"<< /Title (A) /Next 6 0 R /Dest [3 0 R /XYZ null 700 2] /Count 1 /First 9 0 R /Last 9 0 R >>",
        b"<< /Title <FEFF00C4> /Next 7 0 R /A << /S /URI /URI (www.example.org) >> >>",
        b"<< /Title (C) /Next 8 0 R /A << /S /GoToR /F << /Unix (/a/b.pdf) >> /D (n) >> >>",
        b"<< /Title (D) /A << /S /Launch /Win << /F (x\\\\/y) /P (-q) >> >> >>",
        b"<< /Title (kid) /Dest [0 /FitR 1 2 3 4] >>",
    ]),
    "outline_loop": outline_file([
        b"<< /Title (1) /Next 6 0 R >>",
        b"<< /Title (2) /Next 5 0 R /Dest [2147483647 /Fit] >>",
    ]),
    "layers_off_order": layer_file(b"/OFF [4 0 R] /Order [(L) 4 0 R [5 0 R]]", []),
    "layers_memberships": layer_file(b"/OFF [5 0 R]", [
        b"<< /Type /OCMD /OCGs [4 0 R 5 0 R] /P /AllOn >>",
        b"<< /Type /OCMD /VE [/Or 4 0 R [/Not 5 0 R]] >>",
    ]),
    "layers_self_reference": layer_file(b"/Order 6 0 R", [
        b"<< /Type /OCMD /VE 7 0 R >>",
        b"[6 0 R 6 0 R 4 0 R]",
    ]),
}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        open(os.path.join(folder, name + ".pdf"), "wb").write(data)
    for name, make in make_walk_files.files(small=True).items():
        open(os.path.join(folder, "walk_" + name + ".pdf"), "wb").write(make())


if __name__ == "__main__":
    main(sys.argv[1])
