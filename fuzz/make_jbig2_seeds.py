#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_jbig2 into a folder: the decoding fixtures
(tests/codecs/jbig2), the edge cases and hostile streams of the test encoder
and the streams the fuzzer found that cost the most, each as a 2-byte globals
length, the globals and the page stream."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "codecs")
sys.path.insert(0, TESTS)
sys.dont_write_bytecode = True

import make_jbig2_cases  # noqa: E402


def seed(globals_data, page):
    return len(globals_data).to_bytes(2, "big") + globals_data + page


def main(folder):
    os.makedirs(folder, exist_ok=True)
    fixtures = os.path.join(TESTS, "jbig2")
    for name in sorted(os.listdir(fixtures)):
        if not name.endswith(".jb2"):
            continue
        base = os.path.join(fixtures, name[:-4])
        glob = open(base + ".glob", "rb").read() if os.path.exists(base + ".glob") else b""
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed(glob, open(base + ".jb2", "rb").read()))
    hostile = make_jbig2_cases.hostile_cases() + make_jbig2_cases.budget_cases()
    cases = make_jbig2_cases.edge_cases() + make_jbig2_cases.FAR + \
        make_jbig2_cases.budget_shapes() + hostile + make_jbig2_cases.memory_cases()
    for name, stream, glob, _ in cases:
        with open(os.path.join(folder, "case_" + name), "wb") as f:
            f.write(seed(glob or b"", stream))


if __name__ == "__main__":
    main(sys.argv[1])
