#!/usr/bin/env python3
"""Writes JPEG 2000 header edge cases and hostile headers into a folder.

A small codestream writer builds each case from marker segments, tile parts
and hand-coded packet headers, or alters a fixture from jpx/. cases.txt
lists, tab-separated, one case a line: file name, expectation, and text that
a report must contain (or "-"). Expectations:
    empty        the decoder serves no bytes
    hex:<bytes>  exactly these bytes
    like:<file>  the same bytes as decoding that fixture
    memory       not decoded in the table: a test takes the memory away first
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

from jbig2_writer import Contexts, MqEncoder  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "jpx")

SOC, SOD, EOC = b"\xff\x4f", b"\xff\x93", b"\xff\xd9"


def u8(v):
    return bytes([v & 0xFF])


def u16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


def u32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


def segment(code, payload):
    return b"\xff" + u8(code) + u16(len(payload) + 2) + payload


def siz(w, h, comps=((8, False, 1, 1),), xo=0, yo=0, tw=None, th=None, txo=0, tyo=0,
        csiz=None):
    p = u16(0) + u32(w) + u32(h) + u32(xo) + u32(yo) + u32(tw or w) + u32(th or h)
    p += u32(txo) + u32(tyo) + u16(len(comps) if csiz is None else csiz)
    for prec, signed, xr, yr in comps:
        p += u8((prec - 1) | (0x80 if signed else 0)) + u8(xr) + u8(yr)
    return segment(0x51, p)


def cod(levels=0, progression=0, layers=1, mct=0, xcb=4, ycb=4, style=0, wavelet=1, scod=0):
    return segment(0x52, u8(scod) + u8(progression) + u16(layers) + u8(mct) + u8(levels) +
                   u8(xcb) + u8(ycb) + u8(style) + u8(wavelet))


def qcd(levels=0, guard=2, exponent=9, count=None):
    n = 3 * levels + 1 if count is None else count
    return segment(0x5C, u8(guard << 5) + bytes([exponent << 3] * n))


def qcc(comp, wide, levels=0, guard=2, exponent=9):
    index = u16(comp) if wide else u8(comp)
    return segment(0x5D, index + u8(guard << 5) + bytes([exponent << 3] * (3 * levels + 1)))


def tile_part(isot, data, header=b"", tpsot=0, tnsot=1, psot=None):
    body = header + SOD + data
    length = 12 + len(body) if psot is None else psot
    return segment(0x90, u16(isot) + u32(length) + u8(tpsot) + u8(tnsot)) + body


def codestream(main, parts, eoc=True):
    return SOC + b"".join(main) + b"".join(parts) + (EOC if eoc else b"")


class Bits:
    """Packet-header bits, with a 0 bit stuffed after every 0xFF byte."""

    def __init__(self):
        self.out, self.acc, self.n, self.limit = bytearray(), 0, 0, 8

    def put(self, value, count=1):
        for i in range(count - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i & 1)
            self.n += 1
            if self.n == self.limit:
                self.out.append(self.acc)
                self.limit = 7 if self.acc == 0xFF else 8
                self.acc, self.n = 0, 0

    def ones(self, count):
        self.put((1 << count) - 1, count)

    def finish(self):
        if self.n:
            self.put(0, self.limit - self.n)
        if self.out and self.out[-1] == 0xFF:
            self.out.append(0)
        return bytes(self.out)


def one_block_packet(passes_bits, lblock_ones, length_bits, length, zero_planes=0):
    """A packet of a single code block first included in layer 0."""
    b = Bits()
    b.put(1)  # not empty
    b.put(1)  # inclusion tag tree: included
    b.put(0, zero_planes)  # zero bit planes: that many zeros, then a 1
    b.put(1)
    b.put(*passes_bits)
    b.ones(lblock_ones)
    b.put(0)
    b.put(length, length_bits)
    return b.finish()


def one_coefficient_block(zero_planes):
    """The packet and data of a code block of one coefficient, +1 in the first
    bit plane coded (one cleanup pass): significant in context 0, positive
    in sign context 9."""
    mq, contexts = MqEncoder(), Contexts()
    contexts.index[0] = 4  # context 0 starts in state 4
    mq.encode(contexts, 0, 1)
    mq.encode(contexts, 9, 0)
    # Without the end marker JBIG2 puts after the codeword.
    data = mq.finish().rstrip(b"\xac").rstrip(b"\xff")
    return one_block_packet((0, 1), 0, 3, len(data), zero_planes) + data


def box(kind, payload, lbox=None):
    return u32(8 + len(payload) if lbox is None else lbox) + kind + payload


def jp2(codestream_bytes, colr=None, ihdr=None, extra_header=b"", before=b""):
    ihdr = ihdr or box(b"ihdr", u32(4) + u32(4) + u16(1) + u8(7) + u8(7) + u8(0) + u8(0))
    colr = colr if colr is not None else box(b"colr", u8(1) + u8(0) + u8(0) + u32(17))
    sig = box(b"jP  ", b"\x0d\x0a\x87\x0a")
    ftyp = box(b"ftyp", b"jp2 " + u32(0) + b"jp2 ")
    header = box(b"jp2h", ihdr + extra_header + colr)
    return sig + ftyp + before + header + box(b"jp2c", codestream_bytes)


def palette(entries):
    """A palette box of one 5-bit column: entry i holds i // 8."""
    return box(b"pclr", u16(entries) + u8(1) + u8(4) + bytes(i // 8 for i in range(entries)))


def map_to_palette(component):
    """A component mapping box: one channel, the component through column 0."""
    return box(b"cmap", u16(component) + u8(1) + u8(0))


def with_main_segment(data, seg):
    """A codestream with seg added at the end of its main header."""
    at = data.index(b"\xff\x90")
    return data[:at] + seg + data[at:]


def split_tile_parts(data):
    """Main header bytes and the tile parts (as byte strings) of a codestream."""
    pos = data.index(b"\xff\x90")
    main, parts = data[:pos], []
    while data[pos:pos + 2] == b"\xff\x90":
        psot = int.from_bytes(data[pos + 6:pos + 10], "big")
        parts.append(data[pos:pos + psot])
        pos += psot
    return main, parts


def with_header_segment(part, seg):
    """A tile part with seg added to its header and Psot grown to match."""
    psot = int.from_bytes(part[6:10], "big") + len(seg)
    return part[:6] + u32(psot) + part[10:12] + seg + part[12:]


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def cases():
    gray = [siz(4, 4), cod(), qcd()]
    empty_packet = [tile_part(0, b"\x00")]
    base = codestream(gray, empty_packet)
    grey_4x4 = "hex:" + "80" * 16

    bad_headers = {
        "siz_csiz_0": [siz(4, 4, comps=(), csiz=0), cod(), qcd()],
        "siz_csiz_16385": [siz(4, 4, csiz=16385), cod(), qcd()],
        "siz_2_32_samples": [siz(65536, 65536), cod(), qcd()],
        "siz_2_28_plus_1_samples": [siz(16385, 16384), cod(), qcd()],
        "siz_over_2_28_in_3_comps": [siz(9500, 9500, comps=((8, False, 1, 1),) * 3), cod(),
                                     qcd()],
        "siz_tiles_x_comps": [siz(4096, 4096, comps=((8, False, 1, 1),) * 3, tw=16, th=16),
                              cod(), qcd()],
        "siz_xrsiz_0": [siz(4, 4, comps=((8, False, 0, 1),)), cod(), qcd()],
        "siz_offset_not_below_size": [siz(4, 4, xo=4), cod(), qcd()],
        "siz_precision_17": [siz(4, 4, comps=((17, False, 1, 1),)), cod(), qcd()],
        "cod_33_levels": [siz(4, 4), cod(levels=33), qcd(levels=33)],
        "cod_block_exponent_9": [siz(4, 4), cod(xcb=9), qcd()],
        "cod_block_area_over_4096": [siz(4, 4), cod(xcb=5, ycb=4), qcd()],
        "cod_progression_5": [siz(4, 4), cod(progression=5), qcd()],
        "qcd_fewer_steps_than_bands": [siz(8, 8), cod(levels=2), qcd(levels=2, count=3)],
    }
    out = []
    for name, main in bad_headers.items():
        out.append((name + ".j2k", codestream(main, empty_packet), "empty", "-"))

    out += [
        ("base_empty_packet.j2k", base, grey_4x4, "-"),
        # Resolution shifts of 32 bits on a 4x4 image: 33 non-empty resolutions.
        ("levels_32_tiny_image.j2k",
         codestream([siz(4, 4), cod(levels=32), qcd(levels=32)], [tile_part(0, b"\x00" * 33)]),
         grey_4x4, "-"),
        # Within the budgets, for a test that takes the memory away.
        ("siz_2_28_samples_no_memory.j2k",
         codestream([siz(16384, 16384), cod(), qcd()], empty_packet), "memory", "-"),
        ("no_eoc.j2k", codestream(gray, empty_packet, eoc=False), "empty", "EOC"),
        ("tile_without_tile_part.j2k",
         codestream([siz(8, 4, tw=4, th=4), cod(), qcd()], empty_packet), "empty", "tile part"),
        # Tens of thousands of tiles declared, two given, last and first.
        ("tiles_60516_two_given.j2k",
         codestream([siz(246, 246, tw=1, th=1), cod(), qcd()],
                    [tile_part(60515, b"\x00"), tile_part(0, b"\x00")]), "empty", "tile part"),
        ("lblock_over_32.j2k",
         codestream(gray, [tile_part(0, one_block_packet((0, 1), 30, 0, 0))]), "empty",
         "packet header"),
        ("segment_length_33_bits.j2k",
         codestream(gray, [tile_part(0, one_block_packet((0b10, 2), 29, 0, 0))]), "empty",
         "packet header"),
        ("claimed_length_past_end.j2k",
         codestream(gray, [tile_part(0, one_block_packet((0, 1), 29, 32, 0xFFFFFFF0) +
                                     b"\x12" * 20)], eoc=False), "empty", "-"),
        # A Psot below the tile-part header leaves no packet data: no
        # packets, and the next marker is the end.
        ("psot_below_header.j2k", codestream(gray, [tile_part(0, b"\x00", psot=3)]), grey_4x4,
         "-"),
        # 164 passes are 55 bit planes; decoding stops after 30, and the
        # magnitudes they give land where their planes put them.
        ("passes_164.j2k",
         codestream(gray, [tile_part(0, one_block_packet((0xFFFF, 16), 0, 10, 200) +
                                     bytes((i * 37 + 11) % 255 for i in range(200)))]),
         "hex:0000000000000000ffffffff00000000", "-"),
        # A second component of zero width: no packets, and the output serves 0.
        ("empty_tile_component.j2k",
         codestream([siz(5, 4, comps=((8, False, 1, 1), (8, False, 255, 1)), xo=1), cod(),
                     qcd()], empty_packet), "hex:" + "8000" * 16, "-"),
        # 300 components: component indices in QCC take two bytes.
        ("csiz_300_wide_qcc.j2k",
         codestream([siz(1, 1, comps=((8, False, 1, 1),) * 300), cod(), qcd(), qcc(299, True)],
                    [tile_part(0, b"\x00" * 300)]), "hex:" + "80" * 300, "-"),
    ]

    # Coding parameters are refused in any tile part but a tile's first.
    main, parts = split_tile_parts(fixture("tiles_tile_parts.j2k"))
    later = next(i for i, p in enumerate(parts) if p[10] != 0)
    for kind, seg in (("cod", cod(levels=2, mct=1)), ("coc", segment(0x53, b"\x00" + bytes(6))),
                      ("qcd", qcd(levels=2)), ("qcc", qcc(0, False, levels=2))):
        changed = list(parts)
        changed[later] = with_header_segment(parts[later], seg)
        out.append(("%s_in_later_tile_part.j2k" % kind, main + b"".join(changed) + EOC, "empty",
                    "later tile part"))

    # Psot 0: the last tile part runs to EOC; SOP markers are still skipped.
    data = bytearray(fixture("sop_eph.j2k"))
    sot = data.index(b"\xff\x90")
    data[sot + 6:sot + 10] = u32(0)
    out.append(("psot_0_to_eoc.j2k", bytes(data), "like:sop_eph.j2k", "-"))

    # Container cases around a valid 4x4 codestream.
    cs = base
    out += [
        ("jp2_base.jp2", jp2(cs), grey_4x4, "-"),
        ("jp2_without_jp2c.jp2", jp2(cs)[:-len(cs) - 8], "empty", "-"),
        ("ihdr_compression_6.jp2",
         jp2(cs, ihdr=box(b"ihdr", u32(4) + u32(4) + u16(1) + u8(7) + u8(6) + u8(0) + u8(0))),
         "empty", "compression"),
        ("bpcc_before_ihdr.jp2", jp2(cs, before=box(b"bpcc", b"\x07")), "empty", "bits-per-comp"),
        ("colr_enum_2.jp2", jp2(cs, colr=box(b"colr", u8(1) + u8(0) + u8(0) + u32(2))), "empty",
         "colour space"),
        ("colr_enum_25.jp2", jp2(cs, colr=box(b"colr", u8(1) + u8(0) + u8(0) + u32(25))), "empty",
         "colour space"),
        ("colr_lab_defaults.jp2", jp2(cs, colr=box(b"colr", u8(1) + u8(0) + u8(0) + u32(14))),
         grey_4x4, "-"),
        ("lbox_5.jp2", jp2(cs, before=box(b"junk", b"", lbox=5)), "empty", "shorter"),
        ("xlbox_8.jp2", jp2(cs, before=u32(1) + b"junk" + u32(0) + u32(8)), "empty",
         "extended length"),
        ("xlbox_high_word.jp2", jp2(cs, before=u32(1) + b"junk" + u32(1) + u32(16)), "empty",
         "extended length"),
        ("pclr_2000_entries.jp2",
         jp2(cs, extra_header=box(b"pclr", u16(2000) + u8(1) + u8(7) + bytes(2000))), grey_4x4,
         "Palette"),
        ("pclr_depth_40.jp2",
         jp2(cs, extra_header=box(b"pclr", u16(2) + u8(1) + u8(39) + bytes(10))), grey_4x4,
         "Palette"),
        # A palette without a component mapping is not applied.
        ("pclr_kept.jp2",
         jp2(cs, extra_header=box(b"pclr", u16(2) + u8(1) + u8(7) + b"\x10\x20")), grey_4x4,
         "-"),
        # Applied: index 128 gives 5-bit 16, rows padded to bytes.
        ("pclr_cmap_applied.jp2", jp2(cs, extra_header=palette(256) + map_to_palette(0)),
         "hex:" + "842100" * 4, "-"),
        # An index past the entries takes the last one (99 gives 12).
        ("pclr_index_clamped.jp2", jp2(cs, extra_header=palette(100) + map_to_palette(0)),
         "hex:" + "6318c0" * 4, "-"),
        # A mapping of a component the codestream does not have: the
        # components are served as they are.
        ("cmap_component_missing.jp2", jp2(cs, extra_header=palette(256) + map_to_palette(3)),
         grey_4x4, "palette"),
        # A region-of-interest style other than maxshift is reported and
        # ignored; a progression change of no layers leaves every packet to
        # the header's order.
        ("rgn_style_1_poc_no_layers.j2k",
         codestream(gray + [segment(0x5E, b"\x00\x01\x05"), segment(0x5F, bytes(7))],
                    empty_packet), grey_4x4, "not supported"),
        # Region of interest, shift 5: magnitude planes count 10 + 5 from
        # the top. A coefficient coded 9 planes down is a region one (32,
        # shifted back to 1); 12 planes down it is background, kept at its
        # place (4, and half the two planes not coded: 6).
        ("roi_region_coefficient.j2k",
         codestream([siz(1, 1), cod(), qcd(), segment(0x5E, b"\x00\x00\x05")],
                    [tile_part(0, one_coefficient_block(9))]), "hex:81", "-"),
        ("roi_background_coefficient.j2k",
         codestream([siz(1, 1), cod(), qcd(), segment(0x5E, b"\x00\x00\x05")],
                    [tile_part(0, one_coefficient_block(12))]), "hex:86", "-"),
        # A progression change whose second progression runs over layers the
        # first one sent: those packets are not there again.
        ("poc_revisits_sent_layers.j2k", with_main_segment(
            fixture("layers.j2k"),
            segment(0x5F, b"\x00\x00\x00\x01\x04\x01\x00" + b"\x00\x00\x00\x03\x04\x01\x00")),
         "like:layers.j2k", "-"),
        # Packed headers whose record for the tile part is cut short: the
        # packet header cannot be read.
        ("ppm_record_missing.j2k",
         codestream(gray + [segment(0x60, b"\x00\x00\x00")], [tile_part(0, b"\x00")]), "empty",
         "packet header"),
        # A progression change that names no order: refused.
        ("poc_order_5.j2k",
         codestream(gray + [segment(0x5F, b"\x00\x00\x00\x01\x01\x01\x05")], empty_packet),
         "empty", "POC"),
    ]
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    lines = []
    for name, data, expect, report in cases():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        lines.append("\t".join((name, expect, report)))
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
