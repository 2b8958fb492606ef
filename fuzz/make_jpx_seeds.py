#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_jpx into a folder: the decoding fixtures made
with opj_compress (tests/codecs/jpx), the hostile headers of the test
codestream writer, all but those that decode a legal but huge image, and,
where opj_compress is installed, the encoder features the tests make with it
(precincts, layers, code-block styles, packed headers, palette)."""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "codecs")
sys.path.insert(0, TESTS)
sys.dont_write_bytecode = True

import make_jpx_features  # noqa: E402
import make_jpx_hostile  # noqa: E402


def main(folder):
    os.makedirs(folder, exist_ok=True)
    fixtures = os.path.join(TESTS, "jpx")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith((".j2k", ".jp2")):
            shutil.copy(os.path.join(fixtures, name), os.path.join(folder, name))
    for name, data, expect, _ in make_jpx_hostile.cases():
        if expect != "memory":
            with open(os.path.join(folder, "hostile_" + name), "wb") as f:
                f.write(data)
    if shutil.which("opj_compress"):
        features = os.path.join(folder, "features")
        make_jpx_features.main(features)
        for name in sorted(os.listdir(features)):
            if name.endswith((".j2k", ".jp2")):
                shutil.move(os.path.join(features, name), os.path.join(folder, "feature_" + name))
        shutil.rmtree(features)


if __name__ == "__main__":
    main(sys.argv[1])
