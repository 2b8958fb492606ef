#!/usr/bin/env python3
"""Writes PDF files whose objects refer to each other in hostile shapes (chains
of streams each naming the next through /Length, /Filter, /DecodeParms or a
JPEG 2000 image's /ColorSpace, rings, cycles, section loops, nesting past the
parser's limit), at full size, beside valid files of the same shapes (lengths
and filters kept in object streams, shared length objects, an update whose
lengths sit in a new object stream, an object stream coded with CCITT G4).

    make_reference_walks.py FOLDER [--scale S]

--scale divides the sizes of the large shapes (fuzzer seeds use small copies).
Each file is FOLDER/NAME.pdf; the valid ones show the text "walks" on page 1.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

TEXT = b"BT /F1 12 Tf 72 720 Td (walks) Tj ET\n"


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def raw_stream(entries, data):
    """A stream whose entries give /Length themselves."""
    return b"<< " + entries + b" >>\nstream\n" + data + b"\nendstream"


class Pdf:
    """Objects by number, written with a classic table or a cross-reference
    stream; objects given to an object stream are written inside it."""

    def __init__(self):
        self.objects = {}

    def add(self, num, body):
        self.objects[num] = body if isinstance(body, bytes) else body.encode()

    def page(self, contents, resources=b"<< /Font << /F1 << /Type /Font /Subtype /Type1"
             b" /BaseFont /Helvetica >> >> >>"):
        self.add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        self.add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        self.add(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                 contents + b" /Resources " + resources + b" >>")

    def body(self, nums, start=0, header=b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"):
        out = bytearray(header)
        offsets = {}
        for num in nums:
            offsets[num] = start + len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        return out, offsets

    def classic(self, trailer_extra=b"", startxref=None):
        nums = sorted(self.objects)
        out, offsets = self.body(nums)
        size = max(nums) + 1
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for num in range(1, size):
            if num in offsets:
                out += b"%010d 00000 n \n" % offsets[num]
            else:
                out += b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root 1 0 R " % size + trailer_extra + b" >>\n"
        out += b"startxref\n%d\n%%%%EOF\n" % (xref if startxref is None else startxref)
        return bytes(out)

    def with_object_stream(self, packed, stm_num, xref_num, code=None, base=b"", prev=None):
        """Objects of packed go into object stream stm_num (coded by code,
        which gives the stream's filter entries and data; Flate by default);
        the rest and the stream are written in the file after base."""
        header, data = b"", b""
        for num in packed:
            header += b"%d %d " % (num, len(data))
            data += self.objects[num] + b"\n"
        first = len(header)
        plain = header + data
        entries, coded = code(plain) if code else (b"/Filter /FlateDecode", zlib.compress(plain))
        self.add(stm_num, stream(b"/Type /ObjStm /N %d /First %d " % (len(packed), first) +
                                 entries, coded))
        nums = sorted(n for n in self.objects if n not in packed and n != xref_num)
        out, offsets = self.body(nums, len(base), b"" if base else
                                 b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        out = bytearray(base) + out
        size = max(list(self.objects) + [xref_num]) + 1
        rows = b""
        for num in range(size):
            if num in offsets:
                rows += struct.pack(">BIH", 1, offsets[num], 0)
            elif num in packed:
                rows += struct.pack(">BIH", 2, stm_num, packed.index(num))
            elif num == xref_num:
                rows += struct.pack(">BIH", 1, len(out), 0)
            else:
                rows += struct.pack(">BIH", 0, 0, 65535 if num == 0 else 0)
        index = b""
        if prev is not None:
            present = [n for n in range(size) if n in offsets or n in packed or n == xref_num]
            index = b" /Index [" + b" ".join(b"%d 1" % n for n in present) + b"]"
            rows = b"".join(rows[n * 7:n * 7 + 7] for n in present)
            index += b" /Prev %d" % prev
        xref = len(out)
        out += b"%d 0 obj\n" % xref_num + stream(
            b"/Type /XRef /Size %d /W [1 4 2] /Root 1 0 R" % size + index, rows) + b"\nendobj\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)


def chain(n, entries_of, data, last_entries=b""):
    """Streams 4 .. 4+n-1, each naming the next through entries_of(next)."""
    pdf = Pdf()
    for i in range(n):
        num = 4 + i
        entries = entries_of(num + 1) if i + 1 < n else last_entries
        pdf.add(num, stream(entries, data))
    return pdf


def filter_chain(n, entries_of):
    pdf = chain(n, entries_of, b"q Q")
    pdf.page(b"4 0 R")
    return pdf.classic()


def decodeparms_chain(n):
    pdf = chain(n, lambda k: b"/Filter /FlateDecode /DecodeParms %d 0 R" % k,
                zlib.compress(b"q Q"), b"/Filter /FlateDecode")
    pdf.page(b"4 0 R")
    return pdf.classic()


def jpx_colour_space_chain(n):
    image = b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 " \
            b"/Filter /JPXDecode"
    pdf = chain(n, lambda k: image + b" /ColorSpace [/ICCBased %d 0 R]" % k, b"\x00" * 3,
                b"/N 1")
    pdf.add(n + 4, stream(b"", b"q 10 0 0 10 0 0 cm /Im1 Do Q"))
    pdf.page(b"%d 0 R" % (n + 4), b"<< /XObject << /Im1 4 0 R >> >>")
    return pdf.classic()


def length_chain_contents(n):
    pdf = Pdf()
    for i in range(n):
        num = 4 + i
        length = b"%d 0 R" % (num + 1) if i + 1 < n else b"3"
        pdf.add(num, raw_stream(b"/Length " + length, b"q Q"))
    pdf.page(b"[" + b" ".join(b"%d 0 R" % (4 + i) for i in range(n)) + b"]")
    return pdf.classic()


def length_ring(n):
    pdf = Pdf()
    for i in range(n):
        pdf.add(4 + i, raw_stream(b"/Length %d 0 R" % (4 + (i + 1) % n), b"q Q"))
    pdf.page(b"4 0 R")
    return pdf.classic()


def deep_nesting_rebuilt(levels):
    nest = b"<< /A " * levels
    pdf = Pdf()
    pdf.page(stream(b"", TEXT)[:0] + b"4 0 R")
    pdf.add(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /X " +
            nest + b">>")
    pdf.add(4, stream(b"", b"q Q"))
    out, _ = pdf.body(sorted(pdf.objects))
    return bytes(out) + b"trailer\n<< /Root 1 0 R /X " + nest + b">>\n%%EOF\n"


def single(body_of, contents=b"4 0 R", resources=None, extra=()):
    pdf = Pdf()
    pdf.add(4, body_of)
    for num, body in extra:
        pdf.add(num, body)
    if resources:
        pdf.page(contents, resources)
    else:
        pdf.page(contents)
    return pdf.classic()


def image_page():
    return (b"q 10 0 0 10 0 0 cm /Im1 Do Q", b"<< /XObject << /Im1 5 0 R >> >>")


def image_cycle(entries, other=None):
    """Image 5 drawn by content 4; its entries may name itself or object 6."""
    pdf = Pdf()
    pdf.add(4, stream(b"", image_page()[0]))
    pdf.add(5, stream(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 "
                      + entries, b"\x00\x00\x00"))
    if other:
        pdf.add(6, other)
    pdf.page(b"4 0 R", image_page()[1])
    return pdf.classic()


def objstm_cycle():
    # Content 4's length is object 5, kept in object stream 6, whose own
    # length is object 5.
    pdf = Pdf()
    pdf.add(4, raw_stream(b"/Length 5 0 R", b"q Q"))
    pdf.add(5, b"3")
    pdf.page(b"4 0 R")
    out = pdf.with_object_stream([5], 6, 7)
    return out.replace(b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length ",
                       b"/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 5 0 R %")


def prev_loop():
    pdf = Pdf()
    pdf.add(4, stream(b"", TEXT))
    pdf.page(b"4 0 R")
    out = pdf.classic()
    xref = int(out[out.rindex(b"startxref") + 10:].split()[0])
    return out.replace(b"/Root 1 0 R ", b"/Root 1 0 R /Prev %d " % xref)


def xrefstm_loop():
    # A hybrid table whose cross-reference stream names the table as /Prev.
    pdf = Pdf()
    pdf.add(4, stream(b"", TEXT))
    pdf.page(b"4 0 R")
    out = pdf.classic(b"/XRefStm 0000000000")
    table = int(out[out.rindex(b"startxref") + 10:].split()[0])
    rows = struct.pack(">BIH", 1, table, 0)
    stm_pos = len(out)
    out += b"9 0 obj\n" + stream(b"/Type /XRef /Size 10 /W [1 4 2] /Index [9 1] /Prev %d" % table,
                                 rows) + b"\nendobj\n"
    return out.replace(b"/XRefStm 0000000000", b"/XRefStm %010d" % stm_pos)


# Valid files of the same shapes.

def objstm_lengths_filters():
    pdf = Pdf()
    pdf.add(4, raw_stream(b"/Length 5 0 R /Filter 6 0 R", zlib.compress(TEXT)))
    pdf.add(5, b"%d" % len(zlib.compress(TEXT)))
    pdf.add(6, b"/FlateDecode")
    pdf.page(b"4 0 R")
    return pdf.with_object_stream([5, 6], 7, 8)


def shared_length():
    parts = [b"BT /F1 12 Tf 72 720 Td ET\n", TEXT, b"q 1 0 0 1 0 0 cm Q\n"]
    width = max(len(p) for p in parts)
    pdf = Pdf()
    for i, part in enumerate(parts):
        pdf.add(4 + i, raw_stream(b"/Length 7 0 R", part.ljust(width)))
    pdf.add(7, b"%d" % width)
    pdf.page(b"[4 0 R 5 0 R 6 0 R]")
    return pdf.classic()


def update_objstm():
    pdf = Pdf()
    pdf.add(4, stream(b"", b"BT /F1 12 Tf 72 720 Td (first) Tj ET\n"))
    pdf.page(b"4 0 R")
    base = pdf.classic()
    prev = int(base[base.rindex(b"startxref") + 10:].split()[0])
    update = Pdf()
    update.objects = {}
    update.add(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R "
                  b"/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                  b"/Helvetica >> >> >> >>")
    coded = zlib.compress(TEXT)
    update.add(9, raw_stream(b"/Length 10 0 R /Filter /FlateDecode", coded))
    update.add(10, b"%d" % len(coded))
    return update.with_object_stream([3, 10], 11, 12, base=base, prev=prev)


def tiff_g4(data):
    """The CCITT G4 coding of data as one row of 8*len(data) pixels (a set
    bit black), made by libtiff's tiffcp from an uncompressed bilevel TIFF."""
    width = 8 * len(data)
    entries = [(256, 4, width), (257, 4, 1), (258, 3, 1), (259, 3, 1), (262, 3, 0),
               (273, 4, 0), (277, 3, 1), (278, 4, 1), (279, 4, len(data))]
    ifd_pos = 8
    strip = ifd_pos + 2 + 12 * len(entries) + 4
    out = b"II*\x00" + struct.pack("<I", ifd_pos) + struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        value = strip if tag == 273 else value
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    out += struct.pack("<I", 0) + data
    with tempfile.TemporaryDirectory() as work:
        plain, coded = os.path.join(work, "in.tif"), os.path.join(work, "out.tif")
        with open(plain, "wb") as f:
            f.write(out)
        subprocess.run(["tiffcp", "-c", "g4", "-r", "1", plain, coded], check=True)
        with open(coded, "rb") as f:
            tif = f.read()
    (ifd,) = struct.unpack_from("<I", tif, 4)
    (count,) = struct.unpack_from("<H", tif, ifd)
    fields = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", tif, ifd + 2 + 12 * i)
        fields[tag] = value & 0xFFFF if kind == 3 else value
    return tif[fields[273]:fields[273] + fields[279]], width


def g4_objstm():
    def g4(plain):
        coded, width = tiff_g4(plain)
        return (b"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows 1 "
                b"/BlackIs1 true >>" % width, coded)
    pdf = Pdf()
    pdf.add(4, raw_stream(b"/Length 5 0 R /Filter 6 0 R", zlib.compress(TEXT)))
    pdf.add(5, b"%d" % len(zlib.compress(TEXT)))
    pdf.add(6, b"/FlateDecode")
    pdf.page(b"4 0 R")
    return pdf.with_object_stream([2, 3, 5, 6], 7, 8, code=g4)


def cases(scale):
    big = max(10000 // scale, 2)
    jpx = max(100000 // scale, 2)
    yield "filter_chain", lambda: filter_chain(big, lambda k: b"/Filter %d 0 R" % k)
    yield "filter_array_chain", lambda: filter_chain(big, lambda k: b"/Filter [%d 0 R]" % k)
    yield "decodeparms_chain", lambda: decodeparms_chain(big)
    yield "jpx_colour_space_chain", lambda: jpx_colour_space_chain(jpx)
    yield "length_chain_contents", lambda: length_chain_contents(big)
    yield "length_ring", lambda: length_ring(max(1000 // scale, 2))
    yield "flate_decodeparms_chain", lambda: decodeparms_chain(max(1000 // scale, 2))
    yield "deep_nesting_rebuilt", lambda: deep_nesting_rebuilt(max(1000000 // scale, 600))
    yield "length_self", lambda: single(raw_stream(b"/Length 4 0 R", b"q Q"))
    yield "length_mutual", lambda: single(raw_stream(b"/Length 5 0 R", b"q Q"), b"[4 0 R 5 0 R]",
                                          extra=[(5, raw_stream(b"/Length 4 0 R", b"q Q"))])
    yield "objstm_cycle", objstm_cycle
    yield "filter_self", lambda: single(stream(b"/Filter 4 0 R", b"q Q"))
    yield "filter_mutual", lambda: single(stream(b"/Filter 5 0 R", b"q Q"), b"[4 0 R 5 0 R]",
                                          extra=[(5, stream(b"/Filter [4 0 R]", b"q Q"))])
    yield "decodeparms_self", lambda: single(stream(b"/Filter /FlateDecode /DecodeParms 4 0 R",
                                                    zlib.compress(b"q Q")))
    yield "jbig2_globals_self", lambda: image_cycle(
        b"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 5 0 R >>")
    yield "jbig2_globals_mutual", lambda: image_cycle(
        b"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
        stream(b"/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 5 0 R >>", b"\x00"))
    yield "jpx_colour_space_self", lambda: image_cycle(
        b"/Filter /JPXDecode /ColorSpace [/ICCBased 5 0 R]")
    yield "prev_loop", prev_loop
    yield "xrefstm_loop", xrefstm_loop
    yield "valid_objstm_lengths_filters", objstm_lengths_filters
    yield "valid_shared_length", shared_length
    yield "valid_update_objstm", update_objstm
    yield "valid_g4_objstm", g4_objstm


def main():
    folder = sys.argv[1]
    scale = int(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1
    os.makedirs(folder, exist_ok=True)
    for name, make in cases(scale):
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
