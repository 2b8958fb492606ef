#!/usr/bin/env python3
"""Writes the Flate decoder cases of test_flate_decoder.cpp into a folder.

Each case is NAME.in (the stream data) and NAME.out (the bytes the decoder must
deliver). Well-formed streams come from Python's zlib and are checked against
zlib.decompress; truncated ones against zlib's streaming decompressor, which
also delivers every complete symbol before the cut. Streams zlib refuses are
built bit by bit here; their expected output is stated beside them.
"""
import os
import random
import sys
import zlib


class BitWriter:
    """Deflate bit order: fields least significant bit first, Huffman codes
    most significant bit first."""

    def __init__(self):
        self.acc = 0
        self.count = 0
        self.out = bytearray()

    def put(self, value, bits):
        self.acc |= value << self.count
        self.count += bits
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def code(self, code, length):
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def align(self):
        if self.count % 8:
            self.put(0, 8 - self.count % 8)

    def data(self):
        self.align()
        return bytes(self.out)


def fixed_code(symbol):
    if symbol < 144:
        return 0x30 + symbol, 8
    if symbol < 256:
        return 0x190 + symbol - 144, 9
    if symbol < 280:
        return symbol - 256, 7
    return 0xC0 + symbol - 280, 8


def canonical_codes(lengths):
    """The code of every symbol of a length list, as RFC 1951 section 3.2.2."""
    max_len = max(lengths)
    bl_count = [0] * (max_len + 1)
    for length in lengths:
        if length:
            bl_count[length] += 1
    next_code = [0] * (max_len + 2)
    code = 0
    for bits in range(1, max_len + 1):
        code = (code + bl_count[bits - 1]) << 1
        next_code[bits] = code
    codes = {}
    for symbol, length in enumerate(lengths):
        if length:
            codes[symbol] = (next_code[length], length)
            next_code[length] += 1
    return codes


def wrap(deflate, payload=None):
    """A zlib header, and the Adler-32 trailer when the payload is known."""
    trailer = zlib.adler32(payload).to_bytes(4, "big") if payload is not None else b""
    return b"\x78\x9c" + deflate + trailer


def stored_block(w, data, final):
    w.put(1 if final else 0, 1)
    w.put(0, 2)
    w.align()
    w.put(len(data), 16)
    w.put(len(data) ^ 0xFFFF, 16)
    for b in data:
        w.put(b, 8)


def compress(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
    args = dict(zdict=zdict) if zdict is not None else {}
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy, **args)
    return c.compress(data) + c.flush()


def literal_block(message, overrun=False):
    """A final dynamic block of literals that sends all 19 code-length code
    lengths and repeats lengths with code 16. With overrun, the one distance
    length comes as a repeat of three, two past the last length."""
    cl_lengths = [4] * 19
    for s in (13, 14, 15, 16, 17, 18):
        cl_lengths[s] = 5
    cl_codes = canonical_codes(cl_lengths)
    lit_codes = canonical_codes([9] * 256 + [1])
    w = BitWriter()
    w.put(1, 1)
    w.put(2, 2)
    w.put(0, 5)  # HLIT 257
    w.put(0, 5)  # HDIST 1
    w.put(15, 4)  # HCLEN 19
    for s in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
        w.put(cl_lengths[s], 3)
    w.code(*cl_codes[9])
    for _ in range(42):
        w.code(*cl_codes[16])
        w.put(3, 2)  # 6 more
    w.code(*cl_codes[16])
    w.put(0, 2)  # 3 more: 256 lengths of 9 in all
    w.code(*cl_codes[1])  # end of block
    if overrun:
        w.code(*cl_codes[16])
        w.put(0, 2)
    else:
        w.code(*cl_codes[1])  # the one distance code
    for b in message:
        w.code(*lit_codes[b])
    w.code(*lit_codes[256])
    return w.data()


def block_type(stream):
    return (stream[2] >> 1) & 3


def text(rng, size):
    words = [b"page", b"split", b"merge", b"trim", b"object", b"stream", b"xref", b"font",
             b"\x00\x01\x02", b"%PDF-1.7", b"endobj", b"\xff\xfe"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + bytes([rng.randrange(256)])
    return bytes(out[:size])


def main(folder):
    rng = random.Random(1950)
    cases = {}

    def ok(name, stream, expected):
        assert zlib.decompress(stream) == expected, name
        cases[name] = (stream, expected)

    def refused(name, stream, expected):
        try:
            zlib.decompress(stream)
        except zlib.error:
            cases[name] = (stream, expected)
            return
        raise AssertionError(name + ": zlib accepts it")

    sample = text(rng, 20000)

    fixed = compress(sample[:5000], strategy=zlib.Z_FIXED)
    assert block_type(fixed) == 1
    ok("fixed", fixed, sample[:5000])

    dynamic = compress(sample)
    assert block_type(dynamic) == 2
    ok("dynamic", dynamic, sample)

    noise = bytes(rng.randrange(256) for _ in range(100000))
    stored = compress(noise, level=0)
    assert block_type(stored) == 0 and int.from_bytes(stored[3:5], "little") > 32768
    ok("stored_over_32k", stored, noise)

    # A sync flush ends with a stored block of length 0; the final block follows.
    c = zlib.compressobj(6)
    flushed = c.compress(sample[:3000]) + c.flush(zlib.Z_SYNC_FLUSH)
    assert flushed.endswith(b"\x00\x00\xff\xff")
    flushed += c.compress(sample[3000:6000]) + c.flush()
    ok("empty_stored_then_final", flushed, sample[:6000])

    # Long-range repeats walk the whole 32 KB window many times round.
    chunk = text(rng, 30000)
    far = bytearray()
    for i in range(10):
        far += chunk[i * 7:] + bytes([i])
    far = bytes(far)
    ok("window_wraps", compress(far), far)

    ok("empty", compress(b""), b"")
    ok("zeros_8m", compress(bytes(8 << 20)), bytes(8 << 20))
    ok("trailing_junk_ignored", compress(sample[:100]) + b"junk after the end", sample[:100])

    # One literal A, then length 10 at distance 1.
    w = BitWriter()
    w.put(1, 1)
    w.put(1, 2)
    w.code(*fixed_code(ord("A")))
    w.code(*fixed_code(264))  # length 10
    w.code(0, 5)  # distance 1
    w.code(*fixed_code(256))
    ok("distance_1_length_10", wrap(w.data(), b"A" * 11), b"A" * 11)

    # A dynamic block that sends all 19 code-length code lengths (HCLEN 15),
    # repeats lengths with code 16, and holds only literals.
    message = b"Nineteen code length codes"
    ok("hclen_19", wrap(literal_block(message), message), message)
    # Truncations keep every symbol decoded before the cut.
    cut = dynamic[: len(dynamic) * 3 // 5]
    d = zlib.decompressobj()
    prefix = d.decompress(cut)
    assert 0 < len(prefix) < len(sample) and sample.startswith(prefix)
    cases["truncated_dynamic"] = (cut, prefix)
    cut = stored[:50001]
    prefix = zlib.decompressobj().decompress(cut)
    assert len(prefix) == 50001 - 2 - 5 and noise.startswith(prefix)
    cases["truncated_stored"] = (cut, prefix)

    # Headers that give no data at all.
    refused("preset_dictionary", compress(sample[:500], zdict=b"page split merge"), b"")
    refused("bad_check", b"\x78\x9d" + dynamic[2:], b"")
    refused("bad_method", b"\x79\x9b" + dynamic[2:], b"")  # 0x799b is a multiple of 31
    cases["header_only"] = (b"\x78\x9c", b"")
    cases["no_input"] = (b"", b"")

    # 30 and 31 distance codes refuse the block before anything is decoded.
    for hdist in (30, 31):
        patched = bytearray(dynamic)
        patched[3] = (patched[3] & 0xE0) | hdist
        refused("hdist_%d" % hdist, bytes(patched), b"")

    # Length codes 286 and 287 mean 258 here; zlib refuses them.
    for symbol in (286, 287):
        w = BitWriter()
        w.put(1, 1)
        w.put(1, 2)
        w.code(*fixed_code(ord("a")))
        w.code(*fixed_code(symbol))
        w.code(0, 5)
        w.code(*fixed_code(256))
        refused("length_code_%d" % symbol, wrap(w.data()), b"a" * 259)

    # Distance codes 30 and 31 end the data after what came before.
    for dcode in (30, 31):
        w = BitWriter()
        w.put(1, 1)
        w.put(1, 2)
        w.code(*fixed_code(ord("x")))
        w.code(*fixed_code(ord("y")))
        w.code(*fixed_code(257))
        w.code(dcode, 5)
        w.code(*fixed_code(256))
        refused("distance_code_%d" % dcode, wrap(w.data()), b"xy")

    # A code-length repeat that runs past the last length refuses the block,
    # although the lengths before it would make a good block; the stored
    # block before it stays.
    w = BitWriter()
    stored_block(w, b"ok", final=False)
    refused("repeat_past_end", wrap(w.data() + literal_block(message, overrun=True)), b"ok")

    # A distance reaching back before the first byte copies zeros, on every
    # reading: the run of b after it turns the whole ring over.
    w = BitWriter()
    w.put(1, 1)
    w.put(1, 2)
    w.code(*fixed_code(ord("a")))
    w.code(*fixed_code(257))  # length 3
    w.code(4, 5)
    w.put(0, 1)  # distance 5
    w.code(*fixed_code(ord("b")))
    for _ in range(130):
        w.code(*fixed_code(285))  # length 258
        w.code(0, 5)  # distance 1
    w.code(*fixed_code(256))
    refused("distance_before_start", wrap(w.data()), b"a\0\0\0" + b"b" * (1 + 258 * 130))

    # Block type 3 ends the data after the blocks before it.
    w = BitWriter()
    stored_block(w, b"fine", final=False)
    w.put(1, 1)
    w.put(3, 2)
    refused("block_type_3", wrap(w.data()), b"fine")

    os.makedirs(folder, exist_ok=True)
    for name, (stream, expected) in cases.items():
        with open(os.path.join(folder, name + ".in"), "wb") as f:
            f.write(stream)
        with open(os.path.join(folder, name + ".out"), "wb") as f:
            f.write(expected)


if __name__ == "__main__":
    main(sys.argv[1])
