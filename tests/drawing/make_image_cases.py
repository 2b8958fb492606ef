#!/usr/bin/python3
"""Image files for the reader tests, with what the PDF must hold for each.

usage: make_image_cases.py FOLDER

Writes FOLDER/cases.txt, one line per case:
    name reader result route strips width height
reader is tiff, png, gif or jpeg; result ok or fail; route pass or decode.
Beside it: name.<ext> (the file), name.raw<k> (the bytes strip k's stream
must hold when copied unchanged), name.samples (the decoded samples the
stream must hold), name.ppm (the colours a renderer must show; absent when
the case is not rendered) and name.tol (the allowed difference, when not 0).
TIFF variants come from ppm2tiff, tiffcp and cjpeg; PNG, GIF and the TIFF
layouts no tool writes are put together here.
"""
import os
import struct
import subprocess
import sys
import zlib

OUT = "."
LINES = []


def path(name):
    return os.path.join(OUT, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case(name, reader, result="ok", route="pass", strips=1, w=4, h=4):
    LINES.append(f"{name} {reader} {result} {route} {strips} {w} {h}")


def rgb_pixels(w, h):
    return [((x * 60 + 20) & 255, (y * 60 + 30) & 255, ((x + y) * 25 + 10) & 255)
            for y in range(h) for x in range(w)]


def gray_pixels(w, h):
    return [(x * 50 + y * 12 + 10) & 255 for y in range(h) for x in range(w)]


def ppm(w, h, pixels):
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(c for p in pixels for c in p)


def expect_render(name, w, h, pixels, tol=0):
    write(name + ".ppm", ppm(w, h, pixels))
    if tol:
        write(name + ".tol", str(tol).encode())


def gray_to_rgb(values):
    return [(v, v, v) for v in values]


# ---------------------------------------------------------------- TIFF

def tiff_file(w, h, strips, tags, little=True):
    """A TIFF with the strips' bytes and the extra tags (tag: (type, values))."""
    e = "<" if little else ">"
    entries = dict(tags)
    entries[256] = (4, [w])
    entries[257] = (4, [h])
    data = b"".join(strips)
    head = 8
    ifd_size = 2 + 12 * (len(entries) + 2) + 4
    extra_at = head + ifd_size
    extra = b""
    offsets = []
    at = extra_at
    # Strip offsets and counts are filled in after the extra values.
    entries[273] = (4, [0] * len(strips))
    entries[279] = (4, [len(s) for s in strips])
    fmt = {3: "H", 4: "I", 5: "II"}
    values = {}
    for tag in sorted(entries):
        typ, vals = entries[tag]
        size = {3: 2, 4: 4, 5: 8}[typ] * len(vals)
        values[tag] = size
    for tag in sorted(entries):
        if values[tag] > 4:
            offsets.append((tag, at))
            at += values[tag]
    strip_at = at
    pos = strip_at
    strip_offsets = []
    for s in strips:
        strip_offsets.append(pos)
        pos += len(s)
    entries[273] = (4, strip_offsets)
    out = (b"II*\0" if little else b"MM\0*") + struct.pack(e + "I", head)
    ifd = struct.pack(e + "H", len(entries))
    where = dict(offsets)
    for tag in sorted(entries):
        typ, vals = entries[tag]
        count = len(vals) // 2 if typ == 5 else len(vals)
        packed = b"".join(struct.pack(e + fmt[typ], *(v if isinstance(v, tuple) else (v,)))
                          for v in vals) if typ != 5 else b"".join(
            struct.pack(e + "I", v) for v in vals)
        if len(packed) <= 4:
            field = packed.ljust(4, b"\0")
        else:
            field = struct.pack(e + "I", where[tag])
            extra += packed
        ifd += struct.pack(e + "HHI", tag, typ, count) + field
    ifd += struct.pack(e + "I", 0)
    return out + ifd + extra + data


def tiff_rows_one_strip():
    """262,145 rows of one strip each, and a single strip in the file."""
    return tiff_file(8, 262145, [zlib.compress(bytes(8))],
                     {258: (3, [8]), 259: (3, [8]), 262: (3, [1]), 277: (3, [1]), 278: (4, [1])})


def packbits(row):
    out = b""
    i = 0
    while i < len(row):
        n = min(128, len(row) - i)
        out += bytes([n - 1]) + row[i:i + n]
        i += n
    return out


def tiff_cases():
    w, h = 4, 4
    rgb = rgb_pixels(w, h)
    gray = gray_pixels(w, h)
    write("src_rgb.ppm", ppm(w, h, rgb))
    write("src_gray.pgm", b"P5\n4 4\n255\n" + bytes(gray))
    run("ppm2tiff", path("src_rgb.ppm"), path("src_rgb.tif"))
    run("ppm2tiff", path("src_gray.pgm"), path("src_gray.tif"))
    rgb_bytes = bytes(c for p in rgb for c in p)
    for name, src, comp, pix, samples in [
        ("tiff_rgb_none", "src_rgb.tif", "none", rgb, rgb_bytes),
        ("tiff_rgb_lzw", "src_rgb.tif", "lzw", rgb, None),
        ("tiff_rgb_lzw2", "src_rgb.tif", "lzw:2", rgb, None),
        ("tiff_rgb_zip", "src_rgb.tif", "zip", rgb, None),
        ("tiff_rgb_zip2", "src_rgb.tif", "zip:2", rgb, None),
        ("tiff_rgb_packbits", "src_rgb.tif", "packbits", rgb, None),
        ("tiff_gray_none", "src_gray.tif", "none", gray_to_rgb(gray), bytes(gray)),
        ("tiff_gray_lzw", "src_gray.tif", "lzw", gray_to_rgb(gray), None),
    ]:
        run("tiffcp", "-c", comp, path(src), path(name + ".tif"))
        if samples is None:
            case(name, "tiff")
            raw_strips(name)
        else:
            case(name, "tiff", route="decode")
            write(name + ".samples", samples)
        expect_render(name, w, h, pix)

    # Bilevel in min-is-white: fax data copied as they are, uncompressed
    # decoded (and not inverted a second time), PackBits copied with an
    # inverting decode array.
    bw, bh = 16, 4
    rows = [bytes([0xF0, 0x0F]), bytes([0xAA, 0x55]), bytes([0xFF, 0x00]), bytes([0x81, 0x7E])]
    write("src_bits.pbm", b"P4\n16 4\n" + b"".join(rows))
    bits_render = [(0, 0, 0) if (rows[y][x // 8] >> (7 - x % 8)) & 1 else (255, 255, 255)
                   for y in range(bh) for x in range(bw)]
    run("ppm2tiff", path("src_bits.pbm"), path("src_bits.tif"))
    for name, comp, route in [("tiff_bits_g3", "g3", "pass"), ("tiff_bits_g3_2d", "g3:2d", "pass"),
                              ("tiff_bits_g4", "g4", "pass"), ("tiff_bits_none", "none", "decode"),
                              ("tiff_bits_packbits", "packbits", "pass")]:
        run("tiffcp", "-c", comp, path("src_bits.tif"), path(name + ".tif"))
        case(name, "tiff", route=route, w=bw, h=bh)
        if route == "pass":
            raw_strips(name)
        else:
            write(name + ".samples", bytes(p[0] for p in bits_render))
        expect_render(name, bw, bh, bits_render)
    # Group 4 in min-is-black: BlackIs1 keeps the sense.
    write("tiff_bits_g4_black.tif", tiff_file(bw, bh, [g4_of("tiff_bits_g4")],
                                              {258: (3, [1]), 259: (3, [4]), 262: (3, [1]),
                                               277: (3, [1]), 278: (4, [bh])}))
    case("tiff_bits_g4_black", "tiff", w=bw, h=bh)
    raw_strips("tiff_bits_g4_black")
    expect_render("tiff_bits_g4_black", bw, bh,
                  [(255 - p[0],) * 3 for p in bits_render])

    # Modified Huffman rows, byte-aligned (2) and word-aligned (32771): three
    # rows white 16 (six bits, one or two bytes), then white 4 black 8 white 4.
    mh_rows = ["101010"] * 3 + ["1011" + "000101" + "1011"]
    mh_bits = [(255,) * 3] * 48 + [(255,) * 3] * 4 + [(0, 0, 0)] * 8 + [(255,) * 3] * 4

    def aligned(bits, unit):
        bits = bits + "0" * (-len(bits) % unit)
        return int(bits, 2).to_bytes(len(bits) // 8, "big")

    for name, comp, unit, route in [("tiff_mh_rle", 2, 8, "pass"), ("tiff_mh_rlew", 32771, 16, "decode")]:
        data = b"".join(aligned(r, unit) for r in mh_rows)
        write(name + ".tif", tiff_file(16, 4, [data], {258: (3, [1]), 259: (3, [comp]),
                                                       262: (3, [0]), 277: (3, [1]),
                                                       278: (4, [4])}))
        case(name, "tiff", route=route, w=16, h=4)
        if route == "pass":
            write(name + ".raw0", data)
        else:
            write(name + ".samples", bytes(p[0] for p in mh_bits))
        expect_render(name, 16, 4, mh_bits)

    # Strips of 10, 10 and 5 rows.
    sw, sh = 3, 25
    spix = rgb_pixels(sw, sh)
    write("src_tall.ppm", ppm(sw, sh, spix))
    run("ppm2tiff", path("src_tall.ppm"), path("src_tall.tif"))
    run("tiffcp", "-c", "lzw", "-r", "10", path("src_tall.tif"), path("tiff_strips.tif"))
    case("tiff_strips", "tiff", strips=3, w=sw, h=sh)
    raw_strips("tiff_strips")
    expect_render("tiff_strips", sw, sh, spix)

    # Palette with 16-bit colour-map values: 65535 becomes 255.
    cmap = [0] * 16 * 3
    entries = [(65535, 0, 0), (0, 65535, 0), (0, 0, 65535), (65535, 65535, 65535),
               (32896, 32896, 32896)]
    for i, (r, g, b) in enumerate(entries):
        cmap[i], cmap[16 + i], cmap[32 + i] = r, g, b
    idx = [[0, 1, 2, 3], [3, 2, 1, 0], [4, 4, 0, 1], [1, 3, 4, 2]]
    packed = b"".join(bytes([(r[0] << 4) | r[1], (r[2] << 4) | r[3]]) for r in idx)
    data = packbits(packed)
    write("tiff_palette.tif", tiff_file(4, 4, [data], {258: (3, [4]), 259: (3, [32773]),
                                                       262: (3, [3]), 277: (3, [1]),
                                                       278: (4, [4]), 320: (3, cmap)}))
    case("tiff_palette", "tiff")
    write("tiff_palette.raw0", data)
    pal8 = [(r * 255 // 65535, g * 255 // 65535, b * 255 // 65535) for r, g, b in entries]
    expect_render("tiff_palette", 4, 4, [pal8[i] for row in idx for i in row])

    # A strip that starts with a line feed (a literal run of 11) and holds
    # the letters of "stream": encryption must start at the data all the same.
    rows = [b"stream" + bytes([0, 128, 255, 64, 32]), bytes(range(0, 220, 20)),
            b"endstream\r\n", bytes([255] * 11)]
    data = b"".join(b"\x0a" + r for r in rows)
    write("tiff_stream_word.tif", tiff_file(11, 4, [data], {258: (3, [8]), 259: (3, [32773]),
                                                             262: (3, [1]), 277: (3, [1]),
                                                             278: (4, [4])}))
    case("tiff_stream_word", "tiff", w=11, h=4)
    write("tiff_stream_word.raw0", data)
    expect_render("tiff_stream_word", 11, 4, gray_to_rgb(list(b"".join(rows))))

    # Refused or decoded instead.
    run("tiffcp", "-c", "lzw", "-t", path("src_rgb.tif"), path("tiff_tiled_lzw.tif"))
    case("tiff_tiled_lzw", "tiff", result="fail")
    run("tiffcp", "-c", "packbits", "-t", path("src_rgb.tif"), path("tiff_tiled_packbits.tif"))
    case("tiff_tiled_packbits", "tiff", route="decode")
    write("tiff_tiled_packbits.samples", rgb_bytes)
    expect_render("tiff_tiled_packbits", w, h, rgb)
    wide = b"".join(struct.pack("<H", v * 257) for v in gray)
    write("tiff_16bit.tif", tiff_file(4, 4, [wide], {258: (3, [16]), 259: (3, [1]), 262: (3, [1]),
                                                     277: (3, [1]), 278: (4, [4])}))
    case("tiff_16bit", "tiff", result="fail")
    run("cjpeg", "-outfile", path("src_rgb.jpg"), path("src_rgb.ppm"))
    run("tiffcp", "-c", "jpeg", path("src_rgb.tif"), path("tiff_jpeg.tif"))
    case("tiff_jpeg", "tiff", result="fail")


def raw_strips(name):
    """The raw strips of a TIFF, read back through tiffinfo's offsets."""
    out = subprocess.run(["tiffdump", path(name + ".tif")], capture_output=True, text=True).stdout
    with open(path(name + ".tif"), "rb") as f:
        data = f.read()
    offs = counts = None
    for line in out.splitlines():
        if line.startswith("StripOffsets") or line.startswith("StripByteCounts"):
            vals = [int(v) for v in line.split("<")[1].rstrip(">").split()]
            if line.startswith("StripOffsets"):
                offs = vals
            else:
                counts = vals
    for k, (o, c) in enumerate(zip(offs, counts)):
        write(f"{name}.raw{k}", data[o:o + c])


def g4_of(name):
    with open(path(name + ".raw0"), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- PNG

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(w, h, depth, ctype, rows, extra=(), interlace=0, idat_split=0, sbit=None):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
    raw = b"".join(b"\0" + r for r in rows) if not interlace else rows
    z = zlib.compress(raw, 9)
    idats = [z] if not idat_split else [z[i:i + idat_split] for i in range(0, len(z), idat_split)]
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if sbit is not None:
        out += chunk(b"sBIT", sbit)
    for kind, data in extra:
        out += chunk(kind, data)
    out += b"".join(chunk(b"IDAT", d) for d in idats) + chunk(b"IEND", b"")
    return out, z


def adam7(w, h, bpp, row_of_pixels):
    """Interlaced scan lines (each with filter byte 0) of 8-bit samples."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)]
    out = b""
    for x0, y0, dx, dy in passes:
        xs = range(x0, w, dx)
        if not xs:
            continue
        for y in range(y0, h, dy):
            out += b"\0" + b"".join(row_of_pixels(x, y) for x in xs)
    return out


def png_cases():
    w, h = 4, 4
    rgb = rgb_pixels(w, h)
    gray = gray_pixels(w, h)
    rgb_rows = [bytes(c for p in rgb[y * w:(y + 1) * w] for c in p) for y in range(h)]
    data, z = png_file(w, h, 8, 2, rgb_rows, idat_split=7)
    write("png_rgb.png", data)
    write("png_rgb.raw0", z)
    case("png_rgb", "png")
    expect_render("png_rgb", w, h, rgb)

    data, z = png_file(w, h, 8, 0, [bytes(gray[y * w:(y + 1) * w]) for y in range(h)])
    write("png_gray.png", data)
    write("png_gray.raw0", z)
    case("png_gray", "png")
    expect_render("png_gray", w, h, gray_to_rgb(gray))

    # 2-bit palette; the third entry is the first with alpha below 128.
    pal = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 0)]
    idx = [[0, 1, 2, 3], [1, 2, 3, 0], [2, 3, 0, 1], [3, 0, 1, 2]]
    rows = [bytes([(r[0] << 6) | (r[1] << 4) | (r[2] << 2) | r[3]]) for r in idx]
    data, z = png_file(w, h, 2, 3, rows,
                       extra=[(b"PLTE", bytes(c for p in pal for c in p)),
                              (b"tRNS", bytes([255, 200, 100, 0]))])
    write("png_palette_key.png", data)
    write("png_palette_key.raw0", z)
    case("png_palette_key", "png")

    # Decoded: 16 bits (high bytes kept, key from the high byte), alpha dropped, interlaced.
    rows16 = [b"".join(struct.pack(">HHH", r * 257 + 3, g * 257 + 5, b * 257 + 7)
                       for r, g, b in rgb[y * w:(y + 1) * w]) for y in range(h)]
    r0, g0, b0 = rgb[5]
    data, _ = png_file(w, h, 16, 2, rows16,
                       extra=[(b"tRNS", struct.pack(">HHH", r0 * 257 + 3, g0 * 257 + 5, b0 * 257 + 7))])
    write("png_rgb16_key.png", data)
    case("png_rgb16_key", "png", route="decode")
    write("png_rgb16_key.samples", bytes(c for p in rgb for c in p))

    rgba_rows = [bytes(c for p in rgb[y * w:(y + 1) * w] for c in p + (90,)) for y in range(h)]
    data, _ = png_file(w, h, 8, 6, rgba_rows)
    write("png_rgba.png", data)
    case("png_rgba", "png", route="decode")
    write("png_rgba.samples", bytes(c for p in rgb for c in p))
    expect_render("png_rgba", w, h, rgb)

    iw, ih = 9, 7
    ipix = rgb_pixels(iw, ih)
    data, _ = png_file(iw, ih, 8, 2, adam7(iw, ih, 3, lambda x, y: bytes(ipix[y * iw + x])),
                       interlace=1)
    write("png_interlaced.png", data)
    case("png_interlaced", "png", route="decode", w=iw, h=ih)
    write("png_interlaced.samples", bytes(c for p in ipix for c in p))
    expect_render("png_interlaced", iw, ih, ipix)

    # 16-bit gray with 12 significant bits: decoded to the high bytes, not shifted.
    gray16 = [bytes(b"".join(struct.pack(">H", (v << 8) | 0x30) for v in gray[y * w:(y + 1) * w]))
              for y in range(h)]
    data, _ = png_file(w, h, 16, 0, gray16, sbit=bytes([12]))
    write("png_gray16_sbit.png", data)
    case("png_gray16_sbit", "png", route="decode")
    write("png_gray16_sbit.samples", bytes(gray))
    expect_render("png_gray16_sbit", w, h, gray_to_rgb(gray))

    # Gray key of an 8-bit file; with "ignoremask" none (tested by the C++ side).
    data, z = png_file(w, h, 8, 0, [bytes(gray[y * w:(y + 1) * w]) for y in range(h)],
                       extra=[(b"tRNS", struct.pack(">H", gray[0]))])
    write("png_gray_key.png", data)
    write("png_gray_key.raw0", z)
    case("png_gray_key", "png")

    # A palette whose alphas are all 128 or more has no colour key.
    data, z = png_file(w, h, 2, 3, rows,
                       extra=[(b"PLTE", bytes(c for p in pal for c in p)),
                              (b"tRNS", bytes([255, 128, 200]))])
    write("png_palette_opaque.png", data)
    write("png_palette_opaque.raw0", z)
    case("png_palette_opaque", "png")
    expect_render("png_palette_opaque", w, h, [pal[i] for row in idx for i in row])

    # Decoded data that libpng stops on, after the rows are allocated.
    data, _ = png_file(iw, ih, 8, 2, adam7(iw, ih, 3, lambda x, y: bytes(ipix[y * iw + x])),
                       interlace=1)
    at = data.index(b"IDAT") + 8
    write("png_bad_data.png", data[:at] + bytes(b ^ 0x5A for b in data[at:at + 20]) + data[at + 20:])
    case("png_bad_data", "png", result="fail")

    # Broken: a CRC error in the data, a short file.
    data, _ = png_file(w, h, 8, 0, [bytes(gray[y * w:(y + 1) * w]) for y in range(h)])
    write("png_cut.png", data[:len(data) - 30])
    case("png_cut", "png", result="fail")


# ---------------------------------------------------------------- GIF

def gif_lzw(indexes, min_size=8):
    """GIF LZW codes, packed least significant bit first into sub-blocks."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    table = {bytes([i]): i for i in range(clear)}
    nxt = end + 1
    codes = [(clear, width)]
    cur = b""
    for v in indexes:
        cand = cur + bytes([v])
        if cand in table:
            cur = cand
            continue
        codes.append((table[cur], width))
        if nxt < 4096:
            table[cand] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        else:
            codes.append((clear, width))
            table = {bytes([i]): i for i in range(clear)}
            nxt = end + 1
            width = min_size + 1
        cur = bytes([v])
    if cur:
        codes.append((table[cur], width))
    codes.append((end, width))
    acc = n = 0
    data = bytearray()
    for c, wd in codes:
        acc |= c << n
        n += wd
        while n >= 8:
            data.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        data.append(acc & 255)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif_file(w, h, palette, indexes, transparent=None, interlace=False, min_size=8):
    size_bits = max(0, (len(palette) - 1).bit_length() - 1)
    entries = 2 << size_bits
    pal = bytes(c for p in palette for c in p).ljust(entries * 3, b"\0")
    out = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | size_bits, 0, 0) + pal
    if transparent is not None:
        out += b"!\xf9\x04" + bytes([1, 0, 0, transparent]) + b"\0"
    out += b"," + struct.pack("<HHHHB", 0, 0, w, h, 0x40 if interlace else 0)
    out += gif_lzw(indexes, min_size) + b";"
    return out


def gif_decode_lzw_pdf_equivalent(indexes):
    return bytes(indexes)


def gif_cases():
    pal = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 0), (10, 20, 30), (200, 100, 50),
           (90, 90, 90), (255, 255, 255)]
    idx = [(x * 3 + y) % 8 for y in range(4) for x in range(4)]
    write("gif_small.gif", gif_file(4, 4, pal, idx))
    case("gif_small", "gif")
    write("gif_small.samples", bytes(idx))
    expect_render("gif_small", 4, 4, [pal[i] for i in idx])
    # Enough distinct strings to pass every code width and a full table.
    big = [(x * 7 + y * 13 + (x * y) % 11) % 256 for y in range(90) for x in range(97)]
    bpal = [((i * 37) & 255, (i * 91) & 255, (i * 53) & 255) for i in range(256)]
    write("gif_big.gif", gif_file(97, 90, bpal, big))
    case("gif_big", "gif", w=97, h=90)
    write("gif_big.samples", bytes(big))
    expect_render("gif_big", 97, 90, [bpal[i] for i in big])
    write("gif_key.gif", gif_file(4, 4, pal, idx, transparent=5))
    case("gif_key", "gif")
    write("gif_interlaced.gif", gif_file(4, 4, pal, idx, interlace=True))
    case("gif_interlaced", "gif", result="fail")
    write("gif_code4.gif", gif_file(4, 4, pal, idx, min_size=4))
    case("gif_code4", "gif", result="fail")
    # No colour table at all: the two-entry palette is black.
    whole = gif_file(4, 4, pal, idx)
    write("gif_no_table.gif", whole[:10] + b"\0" + whole[11:13] + whole[13 + 3 * len(pal):])
    case("gif_no_table", "gif")
    write("gif_no_table.samples", bytes(idx))


# ---------------------------------------------------------------- JPEG

def jpeg_cases():
    w, h = 4, 4
    for name, args in [("jpeg_rgb", []), ("jpeg_gray", ["-grayscale"]),
                       ("jpeg_progressive", ["-progressive"])]:
        run("cjpeg", "-quality", "95", *args, "-outfile", path(name + ".jpg"), path("src_rgb.ppm"))
        with open(path(name + ".jpg"), "rb") as f:
            write(name + ".raw0", f.read())
        subprocess.run(["djpeg", "-pnm", "-outfile", path(name + ".pnm"), path(name + ".jpg")],
                       check=True)
        with open(path(name + ".pnm"), "rb") as f:
            pnm = f.read()
        body = pnm.split(b"\n", 3)[3]
        pix = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)] if pnm[1:2] == b"6" else \
            [(v, v, v) for v in body]
        expect_render(name, w, h, pix, tol=3)
        case(name, "jpeg")
    # Start of image after 768 bytes of junk; before it is fine.
    with open(path("jpeg_rgb.jpg"), "rb") as f:
        jpg = f.read()
    write("jpeg_late_soi.jpg", b"\0" * 769 + jpg)
    case("jpeg_late_soi", "jpeg", result="fail")
    write("jpeg_junk_soi.jpg", b"\0" * 700 + jpg)
    write("jpeg_junk_soi.raw0", jpg)
    case("jpeg_junk_soi", "jpeg")


def hostile_cases():
    """Headers that ask for far more memory than their files hold."""
    write("tiff_huge.tif", tiff_file(1000000, 1000000, [b"\0" * 64],
                                     {258: (3, [8, 8, 8]), 259: (3, [1]), 262: (3, [2]),
                                      277: (3, [3]), 278: (4, [1000000])}))
    case("tiff_huge", "tiff", result="fail")
    write("tiff_huge_cmyk.tif", tiff_file(60000, 60000, [b"\0" * 64],
                                          {258: (3, [8, 8, 8, 8]), 259: (3, [1]), 262: (3, [5]),
                                           277: (3, [4]), 278: (4, [60000])}))
    case("tiff_huge_cmyk", "tiff", result="fail")
    data = tiff_file(4, 4, [b"\x80" * 40], {258: (3, [8]), 259: (3, [5]), 262: (3, [1]),
                                           277: (3, [1]), 278: (4, [4])})
    # The strip's byte count patched far beyond the file's end.
    at = data.index(struct.pack("<HHI", 279, 4, 1))
    data = data[:at + 8] + struct.pack("<I", 1 << 30) + data[at + 12:]
    write("tiff_counts_beyond.tif", data)
    case("tiff_counts_beyond", "tiff", result="fail")
    write("tiff_rows_one_strip.tif", tiff_rows_one_strip())
    case("tiff_rows_one_strip", "tiff", result="fail")
    # Two strips of two rows; the second has no bytes.
    write("tiff_empty_strip.tif", tiff_file(4, 4, [zlib.compress(bytes(8)), b""],
                                            {258: (3, [8]), 259: (3, [8]), 262: (3, [1]),
                                             277: (3, [1]), 278: (4, [2])}))
    case("tiff_empty_strip", "tiff", result="fail")
    for name, ctype, interlace in [("png_huge_rgba", 6, 0), ("png_huge_interlaced", 0, 1)]:
        ihdr = struct.pack(">IIBBBBB", 1000000, 1000000, 8, ctype, 0, 0, interlace)
        z = zlib.compress(b"\0" * 4096)
        write(name + ".png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", z) +
              chunk(b"IEND", b""))
        case(name, "png", result="fail")
    pal = [(i, i, i) for i in range(256)]
    idx = [(x * 7 + y * 3) % 256 for y in range(64) for x in range(64)]
    whole = gif_file(64, 64, pal, idx)
    write("gif_cut.gif", whole[:len(whole) // 2])
    case("gif_cut", "gif", result="fail")
    # A full table followed by a code other than clear.
    codes = [(256, 9)] + [(i % 256, 0) for i in range(4100)]
    acc = n = 0
    body = bytearray()
    width, nxt = 9, 257
    for c, _ in codes:
        acc |= c << n
        n += width
        while n >= 8:
            body.append(acc & 255)
            acc >>= 8
            n -= 8
        if c == 256:
            width, nxt = 9, 257
            continue
        if nxt < 4096:
            nxt += 1
        if nxt == (1 << width) and width < 12:
            width += 1
    blocks = b"".join(bytes([len(body[i:i + 255])]) + body[i:i + 255] for i in range(0, len(body), 255))
    head = gif_file(64, 64, pal, [0])
    head = head[:head.index(b",") + 10]
    write("gif_full_table.gif", head + b"\x08" + blocks + b"\0;")
    case("gif_full_table", "gif", result="fail")


if __name__ == "__main__":
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    tiff_cases()
    hostile_cases()
    png_cases()
    gif_cases()
    jpeg_cases()
    with open(path("cases.txt"), "w") as f:
        f.write("\n".join(LINES) + "\n")
