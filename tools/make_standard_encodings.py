#!/usr/bin/env python3
"""Generates the base encodings of simple fonts and the standard-font alias
table of the content interpreter.

The four encodings are the PDF standard's Annex D tables (StandardEncoding,
MacRomanEncoding, WinAnsiEncoding, MacExpertEncoding). They are read from
Ghostscript's encoding vectors (Debian libgs10-common) and set right where
those follow the PostScript vectors instead of Annex D: WinAnsi's unused codes
127, 129, 141, 143, 144 and 157 are unused in Annex D (Ghostscript shows them
as bullets). A few Annex D facts are checked so that any other drift stops
the script.

The alias table maps alternative spellings of the 14 standard fonts (the
names themselves, installed-font family names with style suffixes) to the
standard names; 65 entries in byte order.

Output (committed): interpreter/standard_encodings.cpp

Usage: tools/make_standard_encodings.py [GS_INIT_DIR]
"""

import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "interpreter", "standard_encodings.cpp")

ALIASES = {
    "Courier": ["Courier", "CourierNew", "CourierNewPSMT"],
    "Courier-Bold": ["Courier,Bold", "Courier-Bold", "CourierNew,Bold", "CourierNew-Bold",
                     "CourierNewPS-BoldMT"],
    "Courier-BoldOblique": ["Courier,BoldItalic", "Courier-BoldOblique", "CourierNew,BoldItalic",
                            "CourierNew-BoldItalic", "CourierNewPS-BoldItalicMT", "Courier-BoldItalic"],
    "Courier-Oblique": ["Courier,Italic", "Courier-Oblique", "CourierNew,Italic",
                        "CourierNew-Italic", "CourierNewPS-ItalicMT", "Courier-Italic"],
    "Helvetica": ["Arial", "ArialMT", "Helvetica"],
    "Helvetica-Bold": ["Arial,Bold", "Arial-Bold", "Arial-BoldMT", "Helvetica,Bold",
                       "Helvetica-Bold"],
    "Helvetica-BoldOblique": ["Arial,BoldItalic", "Arial-BoldItalic", "Arial-BoldItalicMT",
                              "Helvetica,BoldItalic", "Helvetica-BoldOblique", "Helvetica-BoldItalic"],
    "Helvetica-Oblique": ["Arial,Italic", "Arial-Italic", "Arial-ItalicMT", "Helvetica,Italic",
                          "Helvetica-Oblique", "Helvetica-Italic"],
    "Symbol": ["Symbol", "Symbol,Bold", "Symbol,BoldItalic", "Symbol,Italic"],
    "Times-Bold": ["Times-Bold", "TimesNewRoman,Bold", "TimesNewRoman-Bold",
                   "TimesNewRomanPS-Bold", "TimesNewRomanPS-BoldMT"],
    "Times-BoldItalic": ["Times-BoldItalic", "TimesNewRoman,BoldItalic",
                         "TimesNewRoman-BoldItalic", "TimesNewRomanPS-BoldItalic",
                         "TimesNewRomanPS-BoldItalicMT"],
    "Times-Italic": ["Times-Italic", "TimesNewRoman,Italic", "TimesNewRoman-Italic",
                     "TimesNewRomanPS-Italic", "TimesNewRomanPS-ItalicMT"],
    "Times-Roman": ["Times", "Times-Roman", "TimesNewRoman", "TimesNewRomanPS", "TimesNewRomanPSMT"],
    "ZapfDingbats": ["ZapfDingbats"],
}


def read_vector(path, name, known):
    """The 256 names of a Ghostscript encoding vector file, with references
    to vectors already read expanded."""
    text = open(path, encoding="latin-1").read()
    text = re.sub(r"%[^\n]*", "", text)
    body = text[text.index("/" + name) + len(name) + 1:]
    tokens = body.split()
    out = []
    i = 0
    while len(out) < 256:
        t = tokens[i]
        if t.startswith("/"):
            out.append(t[1:])
            i += 1
        elif t in known and tokens[i + 3] == "getinterval":
            start, count = int(tokens[i + 1]), int(tokens[i + 2])
            out.extend(known[t][start:start + count])
            i += 6  # name start count getinterval aload pop
        else:
            raise SystemExit("%s: unexpected token %r" % (path, t))
    return [None if n == ".notdef" else n for n in out]


def main():
    init = sys.argv[1] if len(sys.argv) > 1 else sorted(
        glob.glob("/usr/share/ghostscript/*/Resource/Init"))[-1]
    known = {}
    known["StandardEncoding"] = read_vector(os.path.join(init, "gs_std_e.ps"),
                                            "StandardEncoding", known)
    known["ISOLatin1Encoding"] = read_vector(os.path.join(init, "gs_il1_e.ps"),
                                             "ISOLatin1Encoding", known)
    known["WinAnsiEncoding"] = read_vector(os.path.join(init, "gs_wan_e.ps"),
                                           "WinAnsiEncoding", known)
    known["MacRomanEncoding"] = read_vector(os.path.join(init, "gs_mro_e.ps"),
                                            "MacRomanEncoding", known)
    known["MacExpertEncoding"] = read_vector(os.path.join(init, "gs_mex_e.ps"),
                                             "MacExpertEncoding", known)
    win = known["WinAnsiEncoding"]
    for code in (127, 129, 141, 143, 144, 157):
        assert win[code] == "bullet", code
        win[code] = None
    # Annex D facts.
    std, mac, mex = (known[k] for k in ("StandardEncoding", "MacRomanEncoding",
                                        "MacExpertEncoding"))
    checks = [
        (std, 0o47, "quoteright"), (std, 0o140, "quoteleft"), (std, 0o251, "quotesingle"),
        (win, 0o47, "quotesingle"), (win, 0o140, "grave"), (win, 0o200, "Euro"),
        (win, 0o225, "bullet"), (win, 0o240, "space"), (win, 0o255, "hyphen"),
        (win, 0o237, "Ydieresis"), (win, 0o21, None),
        (mac, 0o312, "space"), (mac, 0o333, "currency"), (mac, 0o255, None),
        (mac, 0o360, None), (mac, 0o47, "quotesingle"),
        (mex, 0o40, "space"), (mex, 0o41, "exclamsmall"),
    ]
    for table, code, name in checks:
        if table[code] != name:
            raise SystemExit("code %o is %r, not %r" % (code, table[code], name))
    aliases = sorted((alt, std_name) for std_name, alts in ALIASES.items() for alt in alts)
    aliases.sort(key=lambda p: p[0].encode())
    if len(aliases) != 65 or len({a for a, _ in aliases}) != 65:
        raise SystemExit("the alias table needs 65 distinct names, has %d" % len(aliases))

    def table(name, names):
        lines = ["const char* const %s[256] = {" % name]
        for row in range(0, 256, 4):
            cells = ", ".join("nullptr" if n is None else '"%s"' % n for n in names[row:row + 4])
            lines.append("    %s,  // %d" % (cells, row))
        lines.append("};")
        return "\n".join(lines)

    out = [
        "// Generated by tools/make_standard_encodings.py; do not edit.",
        "// The PDF standard's Annex D base encodings and the standard-font aliases.",
        '#include "interpreter/standard_encodings.h"',
        "",
        table("pdfStandardEncoding", std), "",
        table("macRomanEncoding", mac), "",
        table("winAnsiEncoding", win), "",
        table("macExpertEncoding", mex), "",
        "const StandardFontAlias standardFontAliases[kStandardFontAliasCount] = {",
    ]
    out += ['    {"%s", "%s"},' % pair for pair in aliases]
    out += ["};", ""]
    with open(OUT, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
