#!/usr/bin/env python3
"""Writes files of many small JBIG2 streams, each of which alone spends most
or all of the decode budget of a job: three instances of a column a million
pixels tall, each refined from an empty piece of arithmetic data, so that the work
comes from the decisions taken past the data, not from the data.

    make_budget_files.py FOLDER N...
    make_budget_files.py FOLDER objstm_pages

For each N:
  objstm_N.pdf     page 1 has N annotations, each naming a string kept in an
                   object stream of its own, coded with one of the streams;
  contents_N.pdf   page 1's contents are the N streams, then a plain stream
                   that fills a rectangle;
  functions_N.pdf  page 1 paints N axial shadings, each through a sampled
                   function whose samples are one of the streams, then fills
                   the rectangle.
Beside them, valid files of the same shapes, every stream of which decodes
whole: valid_objstm.pdf (three annotations in object streams coded as JBIG2
generic regions) and valid_page.pdf (JBIG2-coded contents, an image, a sampled
function and an object stream), with valid_image.raw, the image's bytes as
decoded.
hostile.jb2 is the first of the hostile streams alone.
objstm_pages.pdf, made alone, has 40 annotations whose texts lie in object
streams coded as JBIG2 pages of 8000 x 8000 pixels (8 MB each), black below
the text.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "codecs"))
sys.path.insert(0, os.path.join(HERE, "..", "pdf"))
import jbig2_writer as J  # noqa: E402
import make_jbig2_cases as C  # noqa: E402
from make_object_stream_files import Doc, stream  # noqa: E402

# The last content stream: drawn whatever the streams before it gave.
LAST = b"\n0 0 1 rg 10 20 30 40 re f\n"


def hostile(k, width=1):
    """Hostile stream k on a page one row high and width pixels wide. The
    streams differ in the resolution their pages state, which no decoder
    reads: each costs what the others do."""
    return (J.segment(0, 48, struct.pack(">IIIIBH", width, 1, k, k, 0, 0)) +
            J.segment(1, 0, C.column_dict(1 << 20)) +
            J.segment(2, 6, C.empty_piece_text(3), [1]))


def coded(data):
    """A JBIG2 stream (a generic region of one row) that decodes to data."""
    row = [1 - ((b >> (7 - i)) & 1) for b in data for i in range(8)]
    return C.page(8 * len(data), 1) + J.segment(1, 38, J.generic_region([row], 0, 0, 0))


def large_page(data, width, height):
    """A JBIG2 stream whose page of width x height is black below a first row
    that decodes to data: typical prediction codes each black row in a
    decision, so the page costs far more memory than data or work."""
    bits = [1 - ((b >> (7 - i)) & 1) for b in data for i in range(8)]
    black = [1] * width
    page = [bits + black[len(bits):]] + [black] * (height - 1)
    return (J.segment(0, 48, J.page_info(width, height)) +
            J.segment(1, 38, J.generic_region(page, 0, 0, 0, tpgdon=True)))


def jbig2_stream(entries, data):
    return stream(entries + b" /Filter /JBIG2Decode", data)


def build(objects, packed=None):
    """The file of objects (number: body) and of the objects packed into
    object streams (number: (object stream, index)), with a cross-reference
    stream; object 1 is the catalog."""
    doc = Doc()
    doc.objects = dict(objects)
    doc.packed = dict(packed or {})
    return doc.bytes()


def page_objects(page_entries):
    return {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page_entries + b" >>"}


def annotated(n, data_of):
    """Page 1 with n annotations, each naming its text, object number num,
    kept alone in an object stream whose data are data_of(num, k)."""
    annots, texts, stms = 10, 10 + n, 10 + 2 * n
    objects = page_objects(b"/Annots [" + b" ".join(b"%d 0 R" % (annots + k) for k in range(n)) +
                           b"]")
    packed = {}
    for k in range(n):
        num = texts + k
        objects[annots + k] = (b"<< /Type /Annot /Subtype /Text /Rect [%d 10 %d 20] /Contents "
                               b"%d 0 R >>" % (k % 180, k % 180 + 10, num))
        objects[stms + k] = jbig2_stream(b"/Type /ObjStm /N 1 /First %d" % len(b"%d 0 " % num),
                                         data_of(num, k))
        packed[num] = (stms + k, 0)
    return build(objects, packed)


def contents(streams):
    n = len(streams)
    objects = page_objects(b"/Contents [" + b" ".join(b"%d 0 R" % (10 + k) for k in range(n + 1)) +
                           b"] /Resources << >>")
    for k, data in enumerate(streams):
        objects[10 + k] = jbig2_stream(b"", data)
    objects[10 + n] = stream(b"", LAST)
    return build(objects)


def sampled(data, size, bits):
    return jbig2_stream(b"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [%d] "
                        b"/BitsPerSample %d" % (size, bits), data)


def axial(function):
    return (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 200 0] /Function %d 0 R >>"
            % function)


def functions(streams):
    n = len(streams)
    shadings, funcs = 10, 10 + n
    objects = page_objects(b"/Contents %d 0 R /Resources << /Shading << " % (10 + 2 * n) +
                           b" ".join(b"/Sh%d %d 0 R" % (k, shadings + k) for k in range(n)) +
                           b" >> >>")
    for k, data in enumerate(streams):
        objects[shadings + k] = axial(funcs + k)
        # One byte of samples: eight of one bit.
        objects[funcs + k] = sampled(data, 8, 1)
    objects[10 + 2 * n] = stream(b"", b"".join(b"/Sh%d sh\n" % k for k in range(n)) + LAST)
    return build(objects)


def valid_page():
    """Contents, an image and a function's samples, each coded as JBIG2, and
    the shading in an object stream coded as JBIG2, which the run reads when
    it paints the shading."""
    rng = random.Random(67)
    image = [[1 if rng.random() < 0.4 else 0 for _ in range(64)] for _ in range(48)]
    samples = bytes(range(0, 256, 16))
    content = (b"q 0 0 1 rg 10 20 30 40 re f Q\n"
               b"q 64 0 0 48 100 100 cm /Im0 Do Q\n"
               b"/Sh0 sh\n")
    objects = page_objects(b"/Contents 10 0 R /Resources << /XObject << /Im0 11 0 R >> "
                           b"/Shading << /Sh0 12 0 R >> >>")
    objects[10] = jbig2_stream(b"", coded(content))
    objects[11] = jbig2_stream(b"/Type /XObject /Subtype /Image /Width 64 /Height 48 "
                               b"/ColorSpace /DeviceGray /BitsPerComponent 1",
                               C.page(64, 48) + J.segment(1, 38, J.generic_region(image, 0, 0, 0)))
    objects[13] = sampled(coded(samples), len(samples), 8)
    objects[14] = jbig2_stream(b"/Type /ObjStm /N 1 /First 5",
                               coded(b"12 0 " + axial(13) + b"\n"))
    served = bytes(int("".join(str(1 - v) for v in row[i:i + 8]), 2)
                   for row in image for i in range(0, 64, 8))
    return build(objects, {12: (14, 0)}), served


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    if sys.argv[2:] == ["objstm_pages"]:
        write("objstm_pages.pdf", annotated(40, lambda num, k: large_page(
            b"%d 0 (note %d)\n" % (num, k), 8000, 8000)))
        return

    write("hostile.jb2", hostile(0))
    for n in map(int, sys.argv[2:]):
        write("objstm_%d.pdf" % n, annotated(n, lambda num, k: hostile(k)))
        write("contents_%d.pdf" % n, contents([hostile(k) for k in range(n)]))
        write("functions_%d.pdf" % n, functions([hostile(k, 8) for k in range(n)]))
    write("valid_objstm.pdf",
          annotated(3, lambda num, k: coded(b"%d 0 (note %d)\n" % (num, k))))
    page, image = valid_page()
    write("valid_page.pdf", page)
    write("valid_image.raw", image)


if __name__ == "__main__":
    main()
