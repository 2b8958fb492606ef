#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_filters into a folder.

Each seed is the six header bytes fuzz_filters.cpp reads (filters, predictor,
early change, colours, bits, columns) followed by valid stream data for them.
"""
import base64
import os
import random
import sys
import zlib

FLATE, LZW, A85, HEX, RL, NONE = range(6)
PREDICTORS = [1, 2, 10, 11, 12, 13, 14, 15]


def header(first, second=NONE, predictor=1, early=1, colours=1, bits=8, columns=1):
    return bytes([first + 5 * second, PREDICTORS.index(predictor) | early << 3,
                  colours, bits, columns & 0xFF, columns >> 8])


def lzw(data, early=1):
    """A dictionary LZW encoder with 9- to 12-bit codes and clear codes."""
    out, acc, nbits = bytearray(), 0, 0
    since_clear = 0

    def emit(code):
        nonlocal acc, nbits, since_clear
        reach = 258 + max(0, since_clear - 1) + early
        width = 9 if reach < 512 else 10 if reach < 1024 else 11 if reach < 2048 else 12
        acc = acc << width | code
        nbits += width
        while nbits >= 8:
            out.append(acc >> (nbits - 8) & 0xFF)
            nbits -= 8
        since_clear += 1

    emit(256)
    since_clear = 0
    table, next_code, current = {}, 258, b""
    for b in data:
        extended = current + bytes([b])
        if not current or extended in table:
            current = extended
            continue
        emit(current[0] if len(current) == 1 else table[current])
        if next_code < 4094:
            table[extended] = next_code
            next_code += 1
        else:
            emit(256)
            since_clear, table, next_code = 0, {}, 258
        current = bytes([b])
    if current:
        emit(current[0] if len(current) == 1 else table[current])
    emit(257)
    if nbits:
        out.append(acc << (8 - nbits) & 0xFF)
    return bytes(out)


def png_rows(rng, row_len, rows):
    return b"".join(bytes([r % 5]) + bytes(rng.randrange(256) for _ in range(row_len))
                    for r in range(rows))


def run_length(data):
    out = bytearray()
    for i in range(0, len(data), 100):
        chunk = data[i:i + 100]
        out += bytes([len(chunk) - 1]) + chunk
    return bytes(out + b"\xfd!\x80")


def main(folder):
    rng = random.Random(7)
    text = b"".join(rng.choice([b"split ", b"merge ", b"trim ", b"page ", b"\n"])
                    for _ in range(3000))
    seeds = {
        "flate": header(FLATE) + zlib.compress(text),
        "flate_fixed": header(FLATE) + zlib.compress(text[:300], 1),
        "flate_stored": header(FLATE) + zlib.compress(text[:2000], 0),
        "flate_png": header(FLATE, predictor=12, colours=3, bits=8, columns=5)
        + zlib.compress(png_rows(rng, 15, 20)),
        "flate_png16": header(FLATE, predictor=15, colours=2, bits=16, columns=3)
        + zlib.compress(png_rows(rng, 12, 10)),
        "flate_tiff1": header(FLATE, predictor=2, colours=1, bits=1, columns=21)
        + zlib.compress(bytes(rng.randrange(256) for _ in range(60))),
        "lzw": header(LZW) + lzw(text),
        "lzw_early0": header(LZW, early=0) + lzw(text, early=0),
        "lzw_png": header(LZW, predictor=10, colours=1, bits=4, columns=9)
        + lzw(png_rows(rng, 5, 30)),
        "a85": header(A85) + base64.a85encode(text[:500], wrapcol=64) + b"~>",
        "a85_flate": header(A85, FLATE) + base64.a85encode(zlib.compress(text)) + b"~>",
        "hex_lzw": header(HEX, LZW) + lzw(text[:400]).hex().encode() + b">",
        "run_length": header(RL) + run_length(text[:700]),
    }
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
