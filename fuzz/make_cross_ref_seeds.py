#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_cross_ref_table into a folder: small files
with classic tables, updates, cross-reference streams, object streams,
hybrid sections and the usual kinds of damage."""
import os
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "pdf"))
sys.dont_write_bytecode = True

import make_reference_walks  # noqa: E402

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"
CONTENT = b"0 0 m 10 10 l S"


class Body:
    def __init__(self):
        self.data = bytearray(b"%PDF-1.5\n")
        self.offsets = {}

    def add(self, num, body):
        self.offsets[num] = len(self.data)
        self.data += b"%d 0 obj\n%s\nendobj\n" % (num, body)

    def stream(self, num, entries, data):
        self.add(num, b"<< %s /Length %d >>\nstream\n%s\nendstream" % (entries, len(data), data))

    def pages(self):
        self.add(1, CATALOG)
        self.add(2, PAGES)
        self.add(3, PAGE)
        self.stream(4, b"", CONTENT)

    def table(self, size, trailer):
        pos = len(self.data)
        self.data += b"xref\n0 %d\n" % size
        for num in range(size):
            if num in self.offsets:
                self.data += b"%010d 00000 n \n" % self.offsets[num]
            else:
                self.data += b"0000000000 %05d f \n" % (65535 if num == 0 else 0)
        self.data += b"trailer\n<< %s >>\nstartxref\n%d\n%%%%EOF\n" % (trailer, pos)
        return pos

    def xref_stream(self, num, rows, widths, extra=b"", compress=False):
        pos = len(self.data)
        data = b"".join(b"".join(f.to_bytes(w, "big") for f, w in zip(row, widths) if w)
                        for row in rows)
        entries = b"/Type /XRef /Size %d /W [%d %d %d] /Root 1 0 R %s" % (
            (num + 1,) + tuple(widths) + (extra,))
        if compress:
            width = sum(widths)
            lines = [data[i:i + width] for i in range(0, len(data), width)]
            data = zlib.compress(b"".join(b"\x00" + line for line in lines))
            entries += b" /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns %d >>" % width
        self.stream(num, entries, data)
        self.data += b"startxref\n%d\n%%%%EOF\n" % pos


def classic():
    b = Body()
    b.pages()
    b.table(5, b"/Size 5 /Root 1 0 R")
    return bytes(b.data)


def update(loop=False):
    b = Body()
    b.pages()
    base = b.table(5, b"/Size 5 /Root 1 0 R")
    new = len(b.data)
    b.data += b"4 0 obj\n<< /Length 3 >>\nstream\nq Q\nendstream\nendobj\n"
    pos = len(b.data)
    b.data += b"xref\n4 1\n%010d 00000 n \n" % new
    b.data += b"trailer\n<< /Size 5 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        pos if loop else base, pos)
    return bytes(b.data)


def with_xref_stream(compress):
    b = Body()
    b.pages()
    rows = [(0, 0, 255)] + [(1, b.offsets[n], 0) for n in range(1, 5)] + [(1, len(b.data), 0)]
    b.xref_stream(5, rows, (1, 2, 1), compress=compress)
    return bytes(b.data)


def with_object_stream(compress):
    b = Body()
    b.add(1, CATALOG)
    objects = [PAGES, PAGE]
    header, data = b"", b""
    for i, obj in enumerate(objects):
        header += b"%d %d " % (i + 2, len(data))
        data += obj + b" "
    payload = header + data
    entries = b"/Type /ObjStm /N 2 /First %d" % len(header)
    if compress:
        payload = zlib.compress(payload)
        entries += b" /Filter /FlateDecode"
    b.stream(5, entries, payload)
    b.stream(4, b"", CONTENT)
    rows = [(0, 0, 255), (1, b.offsets[1], 0), (2, 5, 0), (2, 5, 1), (1, b.offsets[4], 0),
            (1, b.offsets[5], 0), (1, len(b.data), 0)]
    b.xref_stream(6, rows, (1, 4, 2))
    return bytes(b.data)


def hybrid():
    b = Body()
    b.add(1, CATALOG)
    b.add(2, PAGES)
    header = b"3 0 "
    b.stream(5, b"/Type /ObjStm /N 1 /First %d" % len(header), header + PAGE)
    b.stream(4, b"", CONTENT)
    stm = len(b.data)
    b.stream(6, b"/Type /XRef /Size 7 /W [1 2 1] /Index [3 1]", bytes([2, 0, 5, 0]))
    b.table(7, b"/Size 7 /Root 1 0 R /XRefStm %d" % stm)
    return bytes(b.data)


def naming(num):
    return b"<< /Length %d 0 R >>\nstream\nq Q\nendstream" % num


def runs_into_streams_naming_it(object_stream):
    """An object whose damaged text runs on into streams that take their length
    from it: the page tree, or the length object of the object stream that
    holds the page tree, so the streams name the object stream."""
    b = Body()
    if not object_stream:
        b.add(1, CATALOG)
        b.add(2, PAGES[:-2] + b"/Extra [")
        b.add(3, PAGE)
        b.stream(4, b"", CONTENT)
        b.add(5, naming(2))
        b.add(6, naming(2))
        b.table(7, b"/Size 7 /Root 1 0 R")
        return bytes(b.data)
    header = b"1 0 2 %d " % (len(CATALOG) + 1)
    b.add(3, PAGE)
    b.stream(4, b"", CONTENT)
    b.add(5, b"<< /Type /ObjStm /N 2 /First %d /Length 6 0 R >>\nstream\n%s%s %s\nendstream" % (
        len(header), header, CATALOG, PAGES))
    b.add(6, b"[ /Junk")
    b.add(7, naming(5))
    b.add(8, naming(5))
    rows = [(0, 0, 255), (2, 5, 0), (2, 5, 1)] + [(1, b.offsets[n], 0) for n in range(3, 9)]
    b.xref_stream(9, rows + [(1, len(b.data), 0)], (1, 4, 2))
    return bytes(b.data)


def filter_names_its_stream():
    b = Body()
    b.add(1, CATALOG)
    b.add(2, PAGES)
    b.add(3, PAGE)
    b.stream(4, b"/Filter 4 0 R", CONTENT)
    b.table(5, b"/Size 5 /Root 1 0 R")
    return bytes(b.data)


# JBIG2 data the fuzzer found that decode a symbol dictionary far past their
# end, until the decoder's filler budget is spent.
JBIG2_PAST_ITS_DATA = bytes.fromhex(
    "789c325230507e56103353b0b10004000000000000000000000025000000000000000000"
    "00000000000000000000007e7e7e7a7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e65616d0a"
    "656e646f626a0a747261696c65720a3c3c202f53697a652035202f526f6f742031203020"
    "52203e3e0a7374617274787265660a32367e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e"
    "7e7e7e302031203020"
)


def image_coded_object_stream():
    """An object stream coded with JBIG2: decoding it could give no objects,
    only cost the time its data spend."""
    b = Body()
    b.pages()
    b.stream(5, b"/Type /ObjStm /N 1 /First 4 /Filter /JBIG2Decode", JBIG2_PAST_ITS_DATA)
    rows = [(0, 0, 255)] + [(1, b.offsets[n], 0) for n in range(1, 6)] + [(2, 5, 0)]
    b.xref_stream(7, rows + [(1, len(b.data), 0)], (1, 4, 2))
    return bytes(b.data)


# Two files the fuzzer found whose damaged text runs into a JBIG2-coded object
# stream that is decoded more than once, each time far past its data: every
# decode ends at the decoder's budget.
JBIG2_FOUND_A = bytes.fromhex(
    "25feffffff5044462d302e202f436174616c6f67202f5061676573203120302052203e3e0a65"
    "6e646f626a0a322030206f626a0a3c3c202f54797065202f5061676573203f4b696473205b33"
    "203020525d202f436f756e742031202f50726f006475636572205b302030203230306573202f"
    "4b69202f350a31203020ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ff932f46697273742039202f463c656e646f626a0a342030312052203e3e0a656e646f626a0a"
    "352030206f626a0a3c3c202f54797065202f4f626a53746d202f4e2032202f46697273742039"
    "602f46696c746572202f4a424947324465636f6465202f4c656e67746820313030203e3e0a73"
    "747265616d0a789c325230507e56103353b0b100000000000000000000000000250000000000"
    "0000000000000000000000000000007e7e7e7a7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e"
    "7e7e7e7e7e7e0d0000007e7e7e7e177e7e7e6e6473747265616d0a656e646f626a0a74726169"
    "6c65720a3c3c202f53697a652032202f526f6f74203120302052203e3e0a7374617274787265"
    "660a32367e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e507e5610"
    "3353b0b100000000000000000000000000250000000000000000000000000000000000000000"
    "7e7e7e7a7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e0d0000007e7e7e7e17"
    "7e7e7e6e6473747265616d0a656e646f626a0a747261696c65720a3c3c202f53697a65203520"
    "2f526f6f74203120302052203e3e0a7374617274787265660a32367e7e7e7e7e7e7e7e7e7e7e"
    "7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e"
    "7e7e7e7e7e7e7e7e7e7e7e7e7e000032000000616d0a789c325230507e563033530000000000"
    "0000000000006473205b3320302073205b33203020525d202f430a2525454f466f756e742031"
    "200a202f350a31203020"
)


JBIG2_FOUND_B = bytes.fromhex(
    "fe25ffffff5044462d302e202f436174616c6f67202f5061676573203120302052203e3e0a65"
    "6e646f626a0a322030206f626a0a3c3c202f54797065202f5061676573203f4b696473205b33"
    "203020525d202f436f756e742031202f50726f647563657220010062100085e94f6573202f4b"
    "69202f350a31203020ffffffffffffffffffffffffffffffffffffffffffffffffffffffff02"
    "00ff932f46697273742039202f463c656e646f626a0a342030312052203e3e0a656e646f626a"
    "0a352030206f626a0a3c3c202f54797065202f4f626a53746d202f4e2032202f466972737420"
    "39602f46696c746572202f4a424947324465636f6465202f4c656e67746820313030203e3e0a"
    "73747265616d0a789c325230507e56103353b0b1000000000000000000000000002500000000"
    "000000000000000000000000000000007e7e7e7a7e7e7e010100007e7e7e7e7e7e7e7e7e7e7e"
    "7e7e7e7e7e7e49447e7e7e7e7e0d0000007e7e7e7e177e7e7e6e6473747265616d0a656e646f"
    "726a0a747261696c65720a3c3c202f53697a652035202f526f6f74203120302052203e3e0a73"
    "74617274787265660a32367e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e00"
    "000000626a0a3c3c202f54797065200000002f5061676573202f4b696473205b33203020525d"
    "202f436f756573202f4b3469640000000071302052283e3e0a7374615b74787265660a323638"
    "73205b33203020525d202f430a2525454f466f756e742031200a202f350a31203020"
)


def damaged():
    good = classic()
    xref = good.rindex(b"\nxref\n") + 1
    return {
        "no_xref": good[:xref] + good[good.index(b"trailer", xref):],
        "wrong_startxref": good.replace(b"startxref\n%d" % xref, b"startxref\n%d" % (xref - 7)),
        "junk_before_header": b"j" * 600 + b"\n" + good,
        "short_length": good.replace(b"/Length 15", b"/Length 4"),
        "truncated": good[:xref + 30],
    }


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "classic": classic(),
        "update": update(),
        "prev_loop": update(loop=True),
        "xref_stream": with_xref_stream(False),
        "xref_stream_flate": with_xref_stream(True),
        "object_stream": with_object_stream(False),
        "object_stream_flate": with_object_stream(True),
        "hybrid": hybrid(),
        "runs_into_streams_naming_it": runs_into_streams_naming_it(False),
        "object_stream_length_runs_into_streams_naming_it": runs_into_streams_naming_it(True),
        "filter_names_its_stream": filter_names_its_stream(),
        "image_coded_object_stream": image_coded_object_stream(),
        "jbig2_object_stream_found_a": JBIG2_FOUND_A,
        "jbig2_object_stream_found_b": JBIG2_FOUND_B,
    }
    seeds.update(damaged())
    # The hostile reference shapes of the reader's tests, a hundredth their size.
    for name, make in make_reference_walks.cases(100):
        seeds["walk_" + name] = make()
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
