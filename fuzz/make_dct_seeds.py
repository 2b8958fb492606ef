#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_dct_decoder into a folder: the JPEG files of
the DCT decoder tests (cjpeg codings and their damaged variants), each behind
the header byte fuzz_dct_decoder.cpp reads."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
import make_dct_cases  # noqa: E402


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as cases:
        make_dct_cases.main(cases)
        for i, name in enumerate(sorted(f for f in os.listdir(cases) if f.endswith(".jpg"))):
            data = open(os.path.join(cases, name), "rb").read()
            open(os.path.join(folder, name), "wb").write(bytes([i % 3]) + data)
            # A cut copy: progressive data end early, baseline rows stop.
            open(os.path.join(folder, "cut_" + name), "wb").write(bytes([0]) + data[:len(data) * 2 // 3])


if __name__ == "__main__":
    main(sys.argv[1])
