#!/usr/bin/env python3
"""Writes PDF files whose object streams, or whose page-tree nodes, cost a
reader far more than their size when it reads them carelessly, beside valid
files of the same shapes.

    make_object_stream_files.py FOLDER NAME[:SIZE] ...

Each NAME is written to FOLDER/NAME.pdf; SIZE scales the shape (its default
is the full size). Shapes:

  pages_in_streams:N      N pages, each alone in an object stream (20000)
  far_members:N           one object stream of N members 1 MiB apart; the
                          first is the page (1000)
  many_members:N          a page whose /Items names N small objects of one
                          object stream (1000000)
  linked_members:N        the same, each object naming the next
  thrashing_streams:N     N object streams of 1 MiB decoded, each holding 10
                          pages spread over it, the pages in random order (300)
  zero_runs:N             valid: N pages in 20 object streams (page i in
                          stream i mod 20), each stream holding 4 MB of zero
                          bytes before its members (300)
  random_kids:N           valid: N pages in N/100 object streams of 1 MiB
                          decoded, the root's kids in random order (30000)
  two_large_streams:N     valid: N pages alternating between two object
                          streams of 40 MiB decoded (200)
  cycling_streams:N       valid: N pages over N/100 object streams of 1 MiB
                          decoded, the kids cycling over the streams (7000)
  random_dicts:N          valid: N pages spread at random over N/100 object
                          streams of 1.16 MB, filled with ordinary
                          dictionaries nothing names (20000)
  long_page_dict          valid: one object stream holding a 10 KB page
                          dictionary
  cut_page_dict           the same page dictionary, cut before its end
  jbig2_members:N         valid: an object stream coded as a JBIG2 page of N
                          MB, its objects in the first row (80)
  jbig2_filler:N          the same page, its objects gone: a region over the
                          whole page decoded from filler (80)
  large_root:N            a root page-tree node holding a direct array of N
                          integers above 200 pages that inherit from it
                          (2000000)
  members_out_of_order    valid: three object streams of 40 members each,
                          read in another order than they are stored
  members_out_of_order_plain  the same objects, none in an object stream
  deep_inherited:N        valid: a page under N page-tree nodes, its
                          MediaBox, Rotate and Resources on the root (1000)
"""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codecs"))
sys.dont_write_bytecode = True

import jbig2_writer  # noqa: E402

CONTENT = b"BT /F1 12 Tf 72 720 Td (streams) Tj ET\n"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
MIB = 1 << 20
# The code of each piece of white space deflate_pieces has coded.
CODES = {}


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def deflate_pieces(pieces):
    """A zlib stream of the pieces (bytes, repeat) in order. Each piece is
    coded once on its own and its code repeated, so that gigabytes of white
    space are written in a moment."""
    out = bytearray(b"\x78\xda")
    adler = 1
    for data, repeat in pieces:
        if data not in CODES:
            coder = zlib.compressobj(9, zlib.DEFLATED, -15)
            CODES[data] = coder.compress(data) + coder.flush(zlib.Z_SYNC_FLUSH)
        out += CODES[data] * repeat
        for _ in range(repeat):
            adler = zlib.adler32(data, adler)
    coder = zlib.compressobj(9, zlib.DEFLATED, -15)
    out += coder.flush(zlib.Z_FINISH)
    out += struct.pack(">I", adler)
    return bytes(out)


class Doc:
    """Objects written in the file and object streams, with a cross-reference
    stream; object 1 is the catalog, 2 the root page-tree node."""

    def __init__(self):
        self.objects = {}
        self.packed = {}  # member number -> (object stream, index)

    def add(self, num, body):
        self.objects[num] = body

    def object_stream(self, num, members, coded=None, level=6):
        """members: (number, offset behind First, text); the data are the
        texts at their offsets, or coded (a zlib stream of that data)."""
        header = b"".join(b"%d %d " % (m, off) for m, off, _ in members)
        if coded is None:
            data = bytearray(header)
            for _, off, text in members:
                data += b" " * (len(header) + off - len(data)) + text
            coded = zlib.compress(bytes(data), level)
        for index, (m, _, _) in enumerate(members):
            self.packed[m] = (num, index)
        self.add(num, stream(b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode"
                             % (len(members), len(header)), coded))

    def packed_members(self, num, texts, level=6):
        """An object stream of the texts one after another."""
        members, off = [], 0
        for m, text in texts:
            members.append((m, off, text))
            off += len(text) + 1
        self.object_stream(num, members, level=level)

    def bytes(self):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        xref_num = max(list(self.objects) + list(self.packed)) + 1
        rows = bytearray()
        for num in range(xref_num + 1):
            if num in offsets:
                rows += struct.pack(">BII", 1, offsets[num], 0)
            elif num in self.packed:
                rows += struct.pack(">BII", 2, *self.packed[num])
            elif num == xref_num:
                rows += struct.pack(">BII", 1, len(out), 0)
            else:
                rows += struct.pack(">BII", 0, 0, 65535 if num == 0 else 0)
        xref = len(out)
        out += b"%d 0 obj\n" % xref_num + stream(
            b"/Type /XRef /Size %d /W [1 4 4] /Root 1 0 R /Filter /FlateDecode" % (xref_num + 1),
            zlib.compress(bytes(rows))) + b"\nendobj\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)


def page_text(num=None, extra=b""):
    """A page under node 2 drawing content 3 with the font of resources 4;
    num gives it a MediaBox of its own, 100 + num wide."""
    box = b" /MediaBox [0 0 %d 792]" % (100 + num) if num is not None else b""
    return b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R" + box + extra + b" >>"


def base(kids, count, root_extra=b""):
    doc = Doc()
    doc.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    doc.add(2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
            b"] /Count %d /Resources 4 0 R /MediaBox [0 0 612 792]" % count + root_extra + b" >>")
    doc.add(3, stream(b"", CONTENT))
    doc.add(4, b"<< /Font << /F1 5 0 R >> >>")
    doc.add(5, FONT)
    return doc


def pages_in_streams(n=20000):
    pages = [10 + 2 * i for i in range(n)]
    doc = base(pages, n)
    for i, page in enumerate(pages):
        doc.packed_members(page + 1, [(page, page_text(i))])
    return doc


def far_members(n=1000):
    members = [(6, 0, page_text(1))] + [(100 + i, i * MIB, b"%d" % i) for i in range(1, n)]
    header = b"".join(b"%d %d " % (m, off) for m, off, _ in members)
    pieces = [(header + members[0][2], 1), (b" " * (MIB - len(members[0][2])), 1)]
    for m, off, text in members[1:]:
        pieces += [(text, 1), (b" " * (MIB - len(text)), 1)]
    doc = base([6], 1)
    doc.object_stream(10, members, deflate_pieces(pieces))
    return doc


def many_members(n=1000000, linked=False):
    first = 100
    items = b" ".join(b"%d 0 R" % (first + i) for i in range(n))
    doc = base([6], 1)
    doc.add(6, page_text(1, b" /Items [" + items + b"]"))
    link = lambda i: b" /Next %d 0 R" % (first + (i + 1) % n) if linked else b""
    doc.packed_members(10, [(first + i, b"<< /I %d%s >>" % (i, link(i))) for i in range(n)])
    return doc


def thrashing_streams(n=300, per=10):
    """Stream s holds pages s*per .. s*per+per-1, page j of it at the end of
    the j-th tenth of its MiB, so that each page costs decoding all before it."""
    rng = random.Random(68)
    pages = list(range(n * per))
    order = pages[:]
    rng.shuffle(order)
    page_num = lambda p: 1000 + p
    doc = base([page_num(p) for p in order], n * per)
    part = MIB // per
    for s in range(n):
        members = []
        for j in range(per):
            p = s * per + j
            members.append((page_num(p), (j + 1) * part - 200, page_text(p % 1000)))
        header = b"".join(b"%d %d " % (m, off) for m, off, _ in members)
        pieces, at = [(header, 1)], 0
        for _, off, text in members:
            pieces += [(b" " * (off - at), 1), (text, 1)]
            at = off + len(text)
        doc.object_stream(100000 + s, members, deflate_pieces(pieces))
    return doc


def spread_pages(pages, streams, size, stream_of, lead=0, fill=b" "):
    """pages pages under the root in order, page p in stream stream_of(p);
    a stream's pages follow lead bytes of fill and are spread evenly over
    the size bytes decoded behind them."""
    doc = base([1000 + p for p in range(pages)], pages)
    held = [[] for _ in range(streams)]
    for p in range(pages):
        held[stream_of(p)].append(p)
    for s, members_of in enumerate(held):
        step = size // max(len(members_of), 1)
        members = [(1000 + p, lead + j * step, page_text(p % 1000))
                   for j, p in enumerate(members_of)]
        header = b"".join(b"%d %d " % (m, off) for m, off, _ in members)
        pieces, at = [(header, 1)], 0
        for _, off, text in members:
            gap = off - at
            block = 1 << 16
            pieces += [(fill * block, gap // block), (fill * (gap % block), 1), (text, 1)]
            at = off + len(text)
        doc.object_stream(100000 + s, members, deflate_pieces([p for p in pieces if p[0]]))
    return doc


def zero_runs(n=300):
    return spread_pages(n, 20, 4096, lambda p: p % 20, lead=4000000, fill=b"\0")


def random_kids(n=30000):
    return thrashing_streams(n // 100, 100)


def two_large_streams(n=200):
    return spread_pages(n, 2, 40 * MIB, lambda p: p % 2)


def cycling_streams(n=7000):
    return spread_pages(n, n // 100, MIB, lambda p: p % (n // 100))


def random_dicts(n=20000, size=1160000):
    """Each stream holds its pages among link annotations of about 400 bytes
    of random numbers and names, drawn from a pool far larger than a deflate
    window, so that it compresses as real text does."""
    rng = random.Random(72)
    numbers = lambda k: b" ".join(b"%d.%d" % (rng.randrange(800), rng.randrange(100))
                                  for _ in range(k))
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randrange(3, 10)))
             for _ in range(400)]
    pool = []
    for _ in range(5000):
        tag = rng.getrandbits(128).to_bytes(16, "big").hex().encode()
        pool.append(b"<< /Type /Annot /Subtype /Link /Rect [%s] /Border [0 0 0] /F 4"
                    b" /C [%s] /QuadPoints [%s] /NM (%s) /M (D:2024%02d%02d%02d%02d%02d)"
                    b" /A << /S /URI /URI (http://example.com/%s) >> /Contents (%s) >>"
                    % (numbers(4), numbers(3), numbers(8), tag[:16], rng.randrange(1, 13),
                       rng.randrange(1, 29), rng.randrange(24), rng.randrange(60),
                       rng.randrange(60), tag[16:], b" ".join(rng.choices(words, k=10))))
    streams = max(n // 100, 1)
    held = [[] for _ in range(streams)]
    for p in range(n):
        held[rng.randrange(streams)].append(p)
    doc = base([1000 + p for p in range(n)], n)
    num = 1000 + n
    per = size // (sum(len(t) for t in pool) // len(pool) + 1)
    for s, members_of in enumerate(held):
        texts = [(num + k, text) for k, text in enumerate(rng.choices(pool, k=per))]
        num += per
        for p in members_of:
            texts.insert(rng.randrange(len(texts) + 1), (1000 + p, page_text(p % 1000)))
        doc.packed_members(100000 + s, texts, level=1)
    return doc


def long_page_dict(cut=False):
    """valid: one object stream holding a page dictionary of 10 KB, with a
    long array, a dictionary in a dictionary and a long string, which windows
    shorter than the page cut in each of them; cut: the same page whose last
    dictionary is never closed."""
    widths = b" ".join(b"%d" % (500 + k % 300) for k in range(1500))
    text = page_text(1, b" /Info << /Nested << /Deep [1 2 3] >> /Note (" +
                     b"a long note " * 400 + b") >> /Widths [" + widths + b"]")
    if cut:
        text = text[:-3]
    doc = base([6], 1)
    doc.packed_members(10, [(6, text)])
    return doc


def jbig2_members(mb=80, filler=False):
    """An object stream coded as a JBIG2 page of mb MB whose first row draws
    its header and two objects, the rest of the page zero bytes;
    with filler, a region over the whole page whose coded data end at once,
    so that it is decoded from the filler behind them."""
    width = 80000
    height = mb * 1000000 // (width // 8)
    members = [(20, 0, b"(one)"), (21, 6, page_text(1))]
    header = b"".join(b"%d %d " % (m, off) for m, off, _ in members)
    text = header + b" ".join(t for _, _, t in members)
    # The decoded bytes are the page's bits with black as 0: the page is
    # black, zero bytes, and the first row's region replaces its pixels.
    row = [1 - ((byte >> (7 - k)) & 1) for byte in text for k in range(8)]
    region = jbig2_writer.generic_region([row], 0, 0, 4)
    if filler:
        region = jbig2_writer.region_info(width, height, 0, 0, 0) + bytes([0]) + \
            bytes([3, 255, 253, 255, 2, 254, 254, 254]) + b"\x00"
    coded = (jbig2_writer.segment(0, 48, jbig2_writer.page_info(width, height, 1)) +
             jbig2_writer.segment(1, 38, region) + jbig2_writer.segment(2, 49, b""))
    doc = base([21], 1)
    for index, (m, _, _) in enumerate(members):
        doc.packed[m] = (10, index)
    doc.add(10, stream(b"/Type /ObjStm /N %d /First %d /Filter /JBIG2Decode"
                       % (len(members), len(header)), coded))
    return doc


def large_root(n=2000000, pages=200):
    kids = [10 + i for i in range(pages)]
    junk = b" /Junk [" + b" ".join(b"%d" % (i % 10) for i in range(n)) + b"]"
    doc = base(kids, pages, junk + b" /Rotate 90 /CropBox [0 0 600 780]")
    for k in kids:
        doc.add(k, page_text())
    return doc


def out_of_order(packed):
    """Three object streams of 40 members: 30 pages (their own boxes and
    resources of 3 KiB of widths each) and their fonts, stored in the reverse
    of the order pages and their resources are read; the same objects in the
    file when not packed."""
    pages = [100 + i for i in range(30)]
    doc = base(pages, len(pages))
    texts = []
    for i, page in enumerate(pages):
        font = 200 + i
        widths = b" ".join(b"%d" % (500 + (i * 7 + k) % 300) for k in range(700))
        texts.append((page, page_text(i, b" /Resources << /Font << /F1 %d 0 R >> >>" % font)))
        texts.append((font, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32"
                            b" /Widths [" + widths + b"] >>"))
    texts.append((300, b"(a string \\) with escapes \\\\ and (parens))"))
    texts.append((301, b"[1 2.5 -3 /N true null 5 0 R]"))
    texts.reverse()
    if packed:
        for s in range(3):
            doc.packed_members(50 + s, texts[s * 21:(s + 1) * 21])
    else:
        for num, text in texts:
            doc.add(num, text)
    return doc


def deep_inherited(n=1000):
    doc = Doc()
    doc.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    nodes = [2] + [10 + i for i in range(n - 1)]
    page = 10 + n
    for i, node in enumerate(nodes):
        kid = nodes[i + 1] if i + 1 < n else page
        parent = b" /Parent %d 0 R" % nodes[i - 1] if i else \
            b" /MediaBox [0 0 300 400] /Rotate 270 /Resources 4 0 R"
        doc.add(node, b"<< /Type /Pages /Kids [%d 0 R] /Count 1" % kid + parent + b" >>")
    doc.add(page, b"<< /Type /Page /Parent %d 0 R /Contents 3 0 R >>" % nodes[-1])
    doc.add(3, stream(b"", CONTENT))
    doc.add(4, b"<< /Font << /F1 5 0 R >> >>")
    doc.add(5, FONT)
    return doc


SHAPES = {
    "pages_in_streams": pages_in_streams,
    "far_members": far_members,
    "many_members": many_members,
    "linked_members": lambda n=1000000: many_members(n, True),
    "thrashing_streams": thrashing_streams,
    "large_root": large_root,
    "zero_runs": zero_runs,
    "random_kids": random_kids,
    "two_large_streams": two_large_streams,
    "cycling_streams": cycling_streams,
    "random_dicts": random_dicts,
    "long_page_dict": long_page_dict,
    "cut_page_dict": lambda: long_page_dict(True),
    "jbig2_members": jbig2_members,
    "jbig2_filler": lambda mb=80: jbig2_members(mb, True),
    "members_out_of_order": lambda: out_of_order(True),
    "members_out_of_order_plain": lambda: out_of_order(False),
    "deep_inherited": deep_inherited,
}


def main():
    folder = sys.argv[1]
    for arg in sys.argv[2:]:
        name, _, size = arg.partition(":")
        doc = SHAPES[name](int(size)) if size else SHAPES[name]()
        with open("%s/%s.pdf" % (folder, name), "wb") as f:
            f.write(doc.bytes())


if __name__ == "__main__":
    main()
