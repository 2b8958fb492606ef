#!/usr/bin/env python3
"""Writes the line-predictor cases of test_line_predictor.cpp into a folder.

Each case is NAME.rows (the predicted rows), NAME.z (the same rows
zlib-compressed, as a Flate stream carries them), NAME.out (the decoded rows) and NAME.params ("predictor colours
bits columns qpdf", where qpdf is 1 when qpdf can decode the case too). The
rows are random; the decoded rows come from the straightforward reference
decoders below, which work on whole rows and big integers, and which
test_line_predictor.cpp checks against qpdf where qpdf can decode the case.
"""
import os
import random
import sys
import zlib


def png_row(tag, raw, prev, bpp):
    out = bytearray(len(raw))
    for i, c in enumerate(raw):
        left = out[i - bpp] if i >= bpp else 0
        up = prev[i]
        up_left = prev[i - bpp] if i >= bpp else 0
        if tag == 1:
            v = left
        elif tag == 2:
            v = up
        elif tag == 3:
            v = (left + up) // 2
        elif tag == 4:
            p = left + up - up_left
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
            v = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
        else:
            v = 0
        out[i] = (c + v) & 0xFF
    return out


def tiff_row(row, colours, bits, columns):
    total = len(row) * 8
    value = int.from_bytes(row, "big")
    mask = (1 << bits) - 1
    sums = [0] * colours
    result = value
    for j in range(columns * colours):
        shift = total - (j + 1) * bits
        k = j % colours
        sums[k] = (sums[k] + ((value >> shift) & mask)) & mask
        result = (result & ~(mask << shift)) | (sums[k] << shift)
    return bytearray(result.to_bytes(len(row), "big"))


def make_case(rng, predictor, colours, bits, columns, rows, cut=None, tags=range(5)):
    """Random predicted rows; cut keeps that many bytes of the last row."""
    bpp = (colours * bits + 7) // 8
    row_len = (columns * colours * bits + 7) // 8
    stream = bytearray()
    decoded = bytearray()
    prev = bytearray(row_len)
    for r in range(rows):
        tag = rng.choice(list(tags)) if predictor >= 10 else None
        raw = bytearray(rng.randrange(256) for _ in range(row_len))
        last = r == rows - 1
        if last and cut is not None:
            raw = raw[:cut]
        if tag is not None:
            stream.append(tag)
        stream += raw
        if last and cut == 0:
            break  # a row without a single byte is not delivered
        # Missing bytes of a cut row keep the values of the row before.
        full = raw + prev[len(raw):]
        row = png_row(tag, full, prev, bpp) if tag is not None else bytearray(full)
        row[len(raw):] = prev[len(raw):]
        if predictor == 2:
            row = tiff_row(row, colours, bits, columns)
        decoded += row
        prev = row
    return bytes(stream), bytes(decoded)


def main(folder):
    rng = random.Random(2084)
    os.makedirs(folder, exist_ok=True)
    # name, predictor, colours, bits, columns, rows, extra arguments
    cases = [
        ("png_rgb8", 15, 3, 8, 5, 12, {}),
        ("png_gray1", 10, 1, 1, 13, 10, {}),
        ("png_gray2", 11, 1, 2, 7, 10, {}),
        ("png_cmyk4", 12, 4, 4, 3, 10, {}),
        ("png_rgba16", 13, 4, 16, 3, 10, {}),
        ("png_gray16", 14, 1, 16, 9, 10, {}),
        ("png_pairs3", 15, 2, 3, 11, 10, {}),
        ("png_rgb5", 15, 3, 5, 6, 10, {}),
        ("png_gray12", 15, 1, 12, 5, 10, {}),
        ("png_32colours", 15, 32, 16, 2, 6, {}),
        ("png_unknown_tags_copy", 15, 3, 8, 4, 8, {"tags": [0, 5, 7, 255]}),
        ("png_paeth_ties", 15, 1, 8, 64, 64, {"tags": [4]}),
        ("png_cut_row", 15, 3, 8, 5, 4, {"cut": 7}),
        ("png_cut_to_tag", 15, 1, 8, 6, 3, {"cut": 0}),
        ("tiff_gray1", 2, 1, 1, 24, 6, {}),
        ("tiff_gray1_pad", 2, 1, 1, 21, 6, {}),
        ("tiff_gray2", 2, 1, 2, 12, 6, {}),
        ("tiff_rgb4", 2, 3, 4, 6, 6, {}),
        ("tiff_rgb4_pad", 2, 3, 4, 5, 6, {}),
        ("tiff_rgb8", 2, 3, 8, 7, 6, {}),
        ("tiff_gray16", 2, 1, 16, 6, 6, {}),
        ("tiff_cmyk16", 2, 4, 16, 3, 6, {}),
        ("tiff_pairs3", 2, 2, 3, 5, 6, {}),
        ("tiff_rgb12", 2, 3, 12, 3, 6, {}),
        ("tiff_cut_row", 2, 3, 8, 5, 3, {"cut": 4}),
        ("predictor_3_copies", 3, 1, 8, 4, 4, {}),
    ]
    for name, predictor, colours, bits, columns, rows, extra in cases:
        stream, decoded = make_case(rng, predictor, colours, bits, columns, rows, **extra)
        # qpdf clears the bits after the last sample of a TIFF row; here they
        # keep their input values, so only whole-byte rows are compared.
        aligned = predictor != 2 or columns * colours * bits % 8 == 0
        known_tags = max(extra.get("tags", [0])) <= 4
        qpdf = int(bits in (1, 2, 4, 8, 16) and predictor != 3 and "cut" not in extra and
                   known_tags and aligned)
        write(folder, name, stream, decoded, (predictor, colours, bits, columns, qpdf))
    # Parameters that drop the predictor: the rows pass through as they are.
    raw = bytes(rng.randrange(256) for _ in range(40))
    for name, params in [("too_many_colours", (15, 33, 8, 1)), ("bits_17", (15, 1, 17, 4)),
                         ("no_columns", (15, 1, 8, 0)), ("negative_colours", (2, -3, 8, 4)),
                         ("columns_overflow", (15, 1, 8, 0x7FFFFFFF)),
                         ("row_too_long", (15, 4, 16, 0x7FFFFFF8 // 64 + 1))]:
        write(folder, name, raw, raw, params + (0,))


def write(folder, name, stream, decoded, params):
    with open(os.path.join(folder, name + ".rows"), "wb") as f:
        f.write(stream)
    with open(os.path.join(folder, name + ".z"), "wb") as f:
        f.write(zlib.compress(stream))
    with open(os.path.join(folder, name + ".out"), "wb") as f:
        f.write(decoded)
    with open(os.path.join(folder, name + ".params"), "w") as f:
        f.write(" ".join(str(p) for p in params) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
