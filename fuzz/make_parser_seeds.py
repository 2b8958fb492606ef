#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_object_parser into a folder: object syntax
of every kind, streams with right and wrong lengths, and inline images."""
import os
import sys

SEEDS = {
    "tokens": b"1 -2 +3 4.5 -.5 1.5-3 4294967297 true false null /Name /A#42 /A#4 /A#"
              b" (lit (nested) \\n\\053\\0533\\q \\\r\n) <4 1 4> <<>> [] { } ) > word %c\n",
    "dict": b"<< /Type /Page /Kids [1 0 R 2 0 R] /Box [0 0 612.5 -792] /S (x) /N null"
            b" /D << /Deep [[[/A]]] >> >>",
    "references": b"[1 0 R 2 0 3 R 1 0] 7 0 obj << /A 1 0 R >> endobj",
    "bad keys": b"<< /A 1 5 (x) /B ) /C 3 >> << /K",
    "nested": b"[" * 600 + b"<<" * 300,
    "nested past the limit": b"<< /A " * 5000 + b"(x)" + b">>" * 5000 + b" [" * 3000 +
                             b"]" * 3000 + b" 7",
    "stream": b"<< /Length 5 >>\nstream\nhello\nendstream\nendobj",
    "stream short length": b"<< /Length 2 >>\nstream\r\nhello world\r\nendstream endobj (next)",
    "stream long length": b"<< /Length 900 >>\nstream\nhello\nendstream",
    "stream negative length": b"<< /Length -4 >>\nstream\nhello\nendstream",
    "stream no end": b"<< /Length 3 /Filter /FlateDecode >>\nstream\nabcdef" + b"z" * 100,
    "stream filters": b"<< /Length 11 /Filter [/ASCIIHexDecode /RunLengthDecode] >>\nstream\n"
                      b"02414243 80>\nendstream",
    "inline image": b"BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\xff\x10\x20 EI Q",
    "long tokens": b"/" + b"n" * 300 + b" " + b"c" * 300 + b" (" + b"s" * 300 + b")",
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name.replace(" ", "_")), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
