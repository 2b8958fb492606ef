#!/usr/bin/env python3
"""Writes JPEG 2000 codestreams made with opj_compress into a folder: what
encoders write beyond a single layer and a single precinct per resolution.

Precincts in every progression order, quality layers, every code-block style
alone and combined, progression order changes, tiles with precincts, region
of interest. Three kinds the encoder does not write are built from its
output: packed packet headers (PPM, PPT) moved out of a codestream written
with SOP and EPH markers, a progression change moved into the main header,
and JP2 palette images (pclr and cmap boxes around a codestream of indices).
Subsampled components, served over the whole reference grid, and sYCC
images, served as RGB. cases.txt lists, one case a line: name, file, width,
height, components, precision, signed (0/1), exact (0/1) as
make_jpx_fixtures.py writes; irreversible wavelets and sYCC are not exact
(the colour conversion rounds where opj_decompress truncates).

    python3 make_jpx_features.py FOLDER
"""
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from make_jpx_fixtures import raw_bytes, samples  # noqa: E402
from make_jpx_hostile import box, jp2, segment, split_tile_parts, u8, u16, u32  # noqa: E402

PRECINCTS = [
    ("prec64_lrcp_n3", 160, 120, 3, 8, "-n 3 -c [64,64] -p LRCP -r 20,5,1"),
    ("prec64_rlcp_n4", 150, 130, 3, 8, "-n 4 -c [64,64] -p RLCP -r 20,5,1"),
    ("prec64_rpcl_n5", 200, 140, 3, 8, "-n 5 -c [64,64] -p RPCL -r 20,5,1"),
    ("prec64_pcrl_n4", 170, 100, 3, 8, "-n 4 -c [64,64] -p PCRL -r 20,5,1"),
    ("prec64_cprl_n3", 130, 150, 3, 8, "-n 3 -c [64,64] -p CPRL -r 20,5,1"),
    ("prec128_lrcp_n5", 256, 200, 1, 8, "-n 5 -c [128,128] -p LRCP -r 10,1"),
    ("prec128_rlcp_n3", 230, 180, 3, 8, "-n 3 -c [128,128] -p RLCP -r 10,1"),
    ("prec128_rpcl_n4", 256, 256, 1, 8, "-n 4 -c [128,128],[64,64] -p RPCL -r 10,1"),
    ("prec128_pcrl_n5", 240, 190, 3, 8, "-n 5 -c [128,128],[64,64],[32,32] -p PCRL"),
    ("prec128_cprl_n4", 200, 220, 3, 8, "-n 4 -c [128,128] -p CPRL -r 10,1"),
    ("prec_below_block", 120, 100, 1, 8, "-n 3 -c [32,32],[16,16] -b 16,16 -p PCRL"),
    ("prec_irrev_rpcl", 180, 140, 3, 8, "-n 4 -c [64,64] -p RPCL -I -r 20,5"),
    # An image offset leaves each resolution's first precinct cut by the
    # tile's edge, where its packets come; smaller precincts below.
    ("prec_cut_at_edge", 80, 64, 3, 8, "-n 3 -c [256,256],[8,8],[8,8] -d 45,37 -p CPRL -r 10,1"),
]

LAYERS = [
    ("layers_rates", 96, 80, 1, 8, "-n 3 -r 40,10,1 -b 16,16"),
    ("layers_rates_rgb", 128, 96, 3, 8, "-n 4 -r 40,10,1 -b 16,16"),
    ("layers_psnr", 128, 96, 3, 8, "-n 3 -q 30,60 -b 16,16"),
    ("layers_psnr_irrev", 128, 96, 3, 8, "-n 3 -q 30,60 -b 16,16 -I"),
    ("layers_many_12bit", 64, 64, 1, 12, "-n 2 -r 80,60,40,30,20,10,5,2,1 -b 16,16"),
]

# Twelve-bit samples give code blocks past the four bit planes that bypass
# keeps arithmetic-coded; layers make segments span packets.
STYLES = [
    ("style_bypass", 96, 80, 1, 12, "-n 3 -M 1 -r 30,8,1 -b 16,16"),
    ("style_reset", 96, 80, 1, 12, "-n 3 -M 2 -r 30,8,1 -b 16,16"),
    ("style_terminate_all", 96, 80, 1, 12, "-n 3 -M 4 -r 30,8,1 -b 16,16"),
    ("style_causal", 96, 80, 1, 12, "-n 3 -M 8 -r 30,8,1 -b 16,16"),
    ("style_predictable", 96, 80, 1, 12, "-n 3 -M 16 -r 30,8,1 -b 16,16"),
    ("style_segmentation", 96, 80, 1, 12, "-n 3 -M 32 -r 30,8,1 -b 16,16"),
    ("style_bypass_terminate", 96, 80, 1, 12, "-n 3 -M 5 -r 30,8,1 -b 16,16"),
    ("style_causal_reset_segmentation", 80, 72, 3, 8, "-n 3 -M 42 -r 20,4,1"),
    ("style_all", 96, 80, 3, 12, "-n 3 -M 63 -r 30,8,1 -b 16,16"),
    ("style_all_irrev", 96, 80, 3, 8, "-n 3 -M 63 -r 30,8 -I -b 32,32"),
]

OTHERS = [
    ("poc_tile", 128, 96, 3, 8,
     "-n 3 -r 20,5,1 -c [32,32] -POC T1=0,0,2,3,3,RLCP/T1=0,0,3,4,3,LRCP"),
    ("poc_tiles", 128, 96, 3, 8, "-n 3 -r 20,5,1 -c [32,32] -t 64,48 "
     "-POC T1=0,0,2,3,3,PCRL/T1=0,0,3,3,3,RPCL/T3=0,0,1,3,3,CPRL/T3=0,0,3,3,3,LRCP"),
    ("poc_split", 128, 96, 3, 8,
     "-n 3 -r 20,5,1 -POC T1=0,0,3,2,2,RLCP/T1=0,2,3,2,3,RLCP/T1=2,0,3,3,3,CPRL"),
    ("tiles_precincts", 150, 130, 3, 8, "-n 3 -t 64,64 -c [32,32] -p RPCL -r 10,1"),
    ("tiles_precincts_offsets", 150, 130, 3, 8,
     "-n 3 -t 48,40 -d 3,5 -T 1,2 -c [16,16] -p PCRL -r 10,1"),
    ("tiles_parts_precincts", 140, 120, 3, 8, "-n 3 -t 64,64 -c [32,32] -p RPCL -TP R -r 10,1"),
    ("roi", 96, 80, 3, 8, "-n 3 -ROI c=1,U=10 -r 10,1"),
    ("roi_irrev", 96, 80, 1, 8, "-n 3 -ROI c=0,U=20 -I"),
]

# Subsampling of each component, container. A component's sample covers the
# reference grid from its position to the next sample's, across tile edges;
# the JP2 files carry sYCC, which opj_compress writes for three components
# coded without the component transform.
SUBSAMPLED = [
    ("sub_3x2_2x3", 50, 40, 3, 8, "1x1:3x2:2x3", "j2k", "-n 2"),
    ("sub_tiles_cut_samples", 61, 47, 2, 8, "1x1:2x2", "j2k", "-n 2 -t 25,19 -d 8,6 -T 3,5"),
    ("sycc_420_tiles", 61, 47, 3, 8, "1x1:2x2:2x2", "jp2", "-n 3 -t 24,20"),
    ("sycc_422_10bit_layers", 58, 45, 3, 10, "1x1:2x1:2x1", "jp2", "-n 3 -r 30,10,1 -b 16,16"),
    ("sycc_unsubsampled", 53, 41, 3, 8, "", "jp2", "-n 3 -mct 0"),
]

# Written with SOP and EPH, then rewritten by the function named.
PACKED = [
    ("ppm", 140, 110, 3, 8, "-n 3 -r 10,1 -c [32,32] -p RPCL -t 64,64 -SOP -EPH", "ppm"),
    ("ppt", 140, 110, 3, 8, "-n 3 -r 10,1 -c [32,32] -p LRCP -t 64,64 -SOP -EPH", "ppt"),
    ("ppt_one_tile", 100, 90, 1, 8, "-n 3 -r 10,1 -SOP -EPH", "ppt"),
]


def tile_part_pieces(part):
    """A tile part's SOT segment, its other header segments and its data."""
    pos = 12
    while part[pos:pos + 2] != b"\xff\x93":
        pos += 2 + int.from_bytes(part[pos + 2:pos + 4], "big")
    return part[:12], part[12:pos], part[pos + 2:]


def with_sot(sot, header, data):
    """A tile part whose Psot counts what it now holds."""
    psot = 12 + len(header) + 2 + len(data)
    return sot[:6] + u32(psot) + sot[10:12] + header + b"\xff\x93" + data


def split_packets(data):
    """SOP markers, headers (with their EPH) and bodies of the packets."""
    packets, pos = [], 0
    while pos < len(data):
        assert data[pos:pos + 2] == b"\xff\x91", "packet without SOP"
        header_end = data.index(b"\xff\x92", pos + 6) + 2
        body_end = data.find(b"\xff\x91", header_end)
        body_end = len(data) if body_end < 0 else body_end
        packets.append((data[pos:pos + 6], data[pos + 6:header_end], data[header_end:body_end]))
        pos = body_end
    return packets


def chunks(data, size=60000):
    return [data[i:i + size] for i in range(0, len(data), size)] or [b""]


def packed_headers(data, where):
    """The codestream with every packet header moved into PPM segments of
    the main header (a record per tile part) or PPT segments of its tile part."""
    main, parts = split_tile_parts(data[:-2])
    records, out_parts = b"", []
    for part in parts:
        sot, header, body = tile_part_pieces(part)
        packets = split_packets(body)
        headers = b"".join(h for _, h, _ in packets)
        body = b"".join(s + b for s, _, b in packets)
        if where == "ppm":
            records += u32(len(headers)) + headers
        else:
            header += b"".join(segment(0x61, u8(i) + c) for i, c in enumerate(chunks(headers)))
        out_parts.append(with_sot(sot, header, body))
    if where == "ppm":
        main += b"".join(segment(0x60, u8(i) + c) for i, c in enumerate(chunks(records)))
    return main + b"".join(out_parts) + data[-2:]


def poc_in_main_header(data):
    """A one-tile codestream with its tile part's POC moved into the main header."""
    main, parts = split_tile_parts(data[:-2])
    sot, header, body = tile_part_pieces(parts[0])
    at = header.index(b"\xff\x5f")
    end = at + 2 + int.from_bytes(header[at + 2:at + 4], "big")
    return (main + header[at:end] + with_sot(sot, header[:at] + header[end:], body) +
            b"".join(parts[1:]) + data[-2:])


def compress(folder, name, w, h, comps, prec, options, planes, sub="", ext="j2k"):
    raw = os.path.join(folder, name + ".raw")
    with open(raw, "wb") as f:
        f.write(raw_bytes(planes, prec))
    coded = os.path.join(folder, name + "." + ext)
    spec = "%d,%d,%d,%d,u" % (w, h, comps, prec) + ("@" + sub if sub else "")
    subprocess.run(["opj_compress", "-i", raw, "-o", coded, "-F", spec] + options.split(),
                   check=True, stdout=subprocess.DEVNULL, cwd=folder)
    os.remove(raw)
    with open(coded, "rb") as f:
        return f.read()


def palette_image(folder, rng, name, w, h, prec, entries, keep_indices=False, grays=None):
    """Indices into a palette of that many colours, coded as one component of
    prec bits (NAME_indices.j2k) and wrapped in a JP2 file whose palette and
    mapping give three components of 8 bits; given grays (one per entry), a
    gray image whose palette has one column of 8 bits."""
    index = [(x // 9 + (y // 7) * 5 + rng.randrange(3)) % entries
             for y in range(h) for x in range(w)]
    cs = compress(folder, name + "_indices", w, h, 1, prec, "-n 3", [index])
    if grays is None:
        columns, space = 3, 16
        values = b"".join(bytes(rng.randrange(256) for _ in range(3)) for _ in range(entries))
    else:
        columns, space = 1, 17
        values = bytes(grays)
    pclr = box(b"pclr", u16(entries) + u8(columns) + bytes([7] * columns) + values)
    cmap = box(b"cmap", b"".join(u16(0) + u8(1) + u8(column) for column in range(columns)))
    ihdr = box(b"ihdr", u32(h) + u32(w) + u16(1) + u8(prec - 1) + u8(7) + u8(0) + u8(0))
    colr = box(b"colr", u8(1) + u8(0) + u8(0) + u32(space))
    if not keep_indices:
        os.remove(os.path.join(folder, name + "_indices.j2k"))
    return w, h, jp2(cs, colr=colr, ihdr=ihdr, extra_header=pclr + cmap)


def main(folder):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(39)
    lines = []

    def add(name, ext, data, w, h, comps, prec, reversible):
        with open(os.path.join(folder, name + "." + ext), "wb") as f:
            f.write(data)
        lines.append("%s %s.%s %d %d %d %d 0 %d" %
                     (name, name, ext, w, h, comps, prec, int(reversible)))

    for name, w, h, comps, prec, options in PRECINCTS + LAYERS + STYLES + OTHERS:
        data = compress(folder, name, w, h, comps, prec, options,
                        samples(rng, w, h, comps, prec, False))
        add(name, "j2k", data, w, h, comps, prec, "-I" not in options.split())
    for name, w, h, comps, prec, sub, ext, options in SUBSAMPLED:
        steps = [tuple(map(int, s.split("x"))) for s in sub.split(":")] if sub else [(1, 1)] * comps
        words = options.split()
        x0, y0 = map(int, words[words.index("-d") + 1].split(",")) if "-d" in words else (0, 0)
        planes = [samples(rng, -(-(x0 + w) // dx) - -(-x0 // dx), -(-(y0 + h) // dy) - -(-y0 // dy),
                          1, prec, False)[0] for dx, dy in steps]
        data = compress(folder, name, w, h, comps, prec, options, planes, sub, ext)
        add(name, ext, data, w, h, comps, prec, ext == "j2k")
    for name, w, h, comps, prec, options, where in PACKED:
        data = compress(folder, name, w, h, comps, prec, options,
                        samples(rng, w, h, comps, prec, False))
        add(name, "j2k", packed_headers(data, where), w, h, comps, prec, True)
    with open(os.path.join(folder, "poc_tile.j2k"), "rb") as f:
        add("poc_main", "j2k", poc_in_main_header(f.read()), 128, 96, 3, 8, True)
    w, h, data = palette_image(folder, rng, "palette", 96, 72, 8, 24)
    add("palette", "jp2", data, w, h, 3, 8, True)
    # Sixteen colours by 4-bit indices, and four by 8-bit ones, which a PDF
    # image's colour space may read as indices: those are read from
    # NAME_indices.j2k.
    w, h, data = palette_image(folder, rng, "palette_4bit", 61, 45, 4, 16, keep_indices=True)
    add("palette_4bit", "jp2", data, w, h, 3, 8, True)
    w, h, data = palette_image(folder, rng, "palette_8x4", 8, 4, 8, 4, keep_indices=True)
    add("palette_8x4", "jp2", data, w, h, 3, 8, True)
    # Four grays by 2-bit indices: a palette of one column, which a gray
    # space takes as the values it gives.
    w, h, data = palette_image(folder, rng, "palette_gray", 23, 17, 2, 4, keep_indices=True,
                               grays=[30, 100, 170, 240])
    add("palette_gray", "jp2", data, w, h, 1, 8, True)
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
