#!/usr/bin/env python3
"""Writes valid PDF files whose pages cost a reader far more than their size
when it reads what they share once per page: resources too large for a cache,
a flat tree of many pages, a root passing down resources of hundreds of
thousands of entries, a page-tree node with many pages far below the root.

    make_page_read_files.py FOLDER NAME[:SIZE[:EXTRA]] ...

Each NAME is written to FOLDER/NAME.pdf; SIZE scales the shape (its default
is the full size). Shapes:

  cycling_resources:N:P  four resource dictionaries of N empty arrays each
                         (besides the font), P pages naming them in turn
                         (90000, 200)
  flat_pages:N:PAD       N pages in the root's Kids, each with a content
                         stream of its own and PAD empty arrays of padding
                         (100000, 0)
  inherited_resources:N:P  P pages under a root whose Resources, written in
                         it, hold N one-element arrays besides the font
                         (400000, 10)
  deep_node:N:P          P pages under the deepest of N nested nodes; the
                         root passes down their boxes, rotation and
                         resources (1000, 200)

Every page draws the same text with font F1 from its resources.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pdf"))
from make_object_stream_files import CONTENT, FONT, Doc, stream  # noqa: E402

FONT_ENTRY = b"/Font << /F1 5 0 R >>"


def catalog(doc):
    doc.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    doc.add(3, stream(b"", CONTENT))
    doc.add(5, FONT)


def node(kids, count, extra=b""):
    return (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
            b"] /Count %d" % count + extra + b" >>")


def empty_arrays(n, key=b"A"):
    return b" ".join(b"/%s%d []" % (key, i) for i in range(n))


def cycling_resources(n=90000, pages=200):
    doc = Doc()
    catalog(doc)
    kids = [100 + i for i in range(pages)]
    doc.add(2, node(kids, pages, b" /MediaBox [0 0 612 792]"))
    resources = [10 + r for r in range(4)]
    for num in resources:
        doc.add(num, b"<< " + FONT_ENTRY + b" " + empty_arrays(n) + b" >>")
    for i, kid in enumerate(kids):
        doc.add(kid, b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R /Resources %d 0 R >>"
                % resources[i % 4])
    return doc


def flat_pages(n=100000, pad=0):
    doc = Doc()
    catalog(doc)
    kids = [10 + 2 * i for i in range(n)]
    doc.add(2, node(kids, n, b" /Resources << " + FONT_ENTRY + b" >> /MediaBox [0 0 612 792]"))
    padding = b" /Pad [" + b" ".join([b"[]"] * pad) + b"]" if pad else b""
    for kid in kids:
        doc.add(kid, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R%s >>" % (kid + 1, padding))
        doc.add(kid + 1, stream(b"", b"BT /F1 12 Tf 72 720 Td (page %d) Tj ET" % kid))
    return doc


def inherited_resources(n=400000, pages=10):
    doc = Doc()
    catalog(doc)
    kids = [10 + i for i in range(pages)]
    entries = b" ".join(b"/R%d [%d]" % (i, i % 10) for i in range(n))
    doc.add(2, node(kids, pages, b" /MediaBox [0 0 612 792] /Resources << " + FONT_ENTRY +
                    b" " + entries + b" >>"))
    for kid in kids:
        doc.add(kid, b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>")
    return doc


def deep_node(n=1000, pages=200):
    doc = Doc()
    catalog(doc)
    doc.add(4, b"<< " + FONT_ENTRY + b" >>")
    nodes = [2] + [10 + i for i in range(n - 1)]
    kids = [10 + n + i for i in range(pages)]
    for i, num in enumerate(nodes):
        below = [nodes[i + 1]] if i + 1 < n else kids
        extra = b" /Parent %d 0 R" % nodes[i - 1] if i else \
            b" /MediaBox [0 0 300 400] /Rotate 270 /Resources 4 0 R"
        doc.add(num, node(below, pages, extra))
    for kid in kids:
        doc.add(kid, b"<< /Type /Page /Parent %d 0 R /Contents 3 0 R >>" % nodes[-1])
    return doc


SHAPES = {
    "cycling_resources": cycling_resources,
    "flat_pages": flat_pages,
    "inherited_resources": inherited_resources,
    "deep_node": deep_node,
}


def main():
    folder = sys.argv[1]
    for arg in sys.argv[2:]:
        name, *sizes = arg.split(":")
        doc = SHAPES[name](*(int(s) for s in sizes))
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(doc.bytes())


if __name__ == "__main__":
    main()
