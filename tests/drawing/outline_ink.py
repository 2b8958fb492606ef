#!/usr/bin/env python3
"""Where text ink lies as a viewer draws it: the glyph outlines of the
installed faces (fontTools), placed where mutool's trace puts each glyph.

  outline_ink.py pages PDF [NAME=FONTFILE ...]
      For every page, "page LEFT TOP RIGHT BOTTOM WIDTH HEIGHT": the extent of
      its text's outlines in the page as displayed (points, y downwards from
      the top-left corner), and the displayed page's size; "page none" for a
      page without text. A font is found by its name in the trace: the
      standard fonts are the URW faces that viewers draw them with, others
      are given as NAME=FONTFILE. Glyphs are taken by name, else by Unicode
      value.
  outline_ink.py glyphs FONTFILE SIZE CHAR:ANGLE ...
      For each, "LEFT BOTTOM RIGHT TOP": the extent of the character's
      outline at SIZE points, its origin at 0 0, turned by ANGLE degrees
      counter-clockwise (y upwards).
"""
import math
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont

URW = "/usr/share/fonts/opentype/urw-base35/"
STANDARD = {
    "Times-Roman": "NimbusRoman-Regular", "Times-Bold": "NimbusRoman-Bold",
    "Times-Italic": "NimbusRoman-Italic", "Times-BoldItalic": "NimbusRoman-BoldItalic",
    "Helvetica": "NimbusSans-Regular", "Helvetica-Bold": "NimbusSans-Bold",
    "Helvetica-Oblique": "NimbusSans-Italic", "Helvetica-BoldOblique": "NimbusSans-BoldItalic",
    "Courier": "NimbusMonoPS-Regular", "Courier-Bold": "NimbusMonoPS-Bold",
    "Courier-Oblique": "NimbusMonoPS-Italic", "Courier-BoldOblique": "NimbusMonoPS-BoldItalic",
}
STEPS = 32


class Face:
    def __init__(self, path):
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.upm = self.font["head"].unitsPerEm
        self.points = {}

    def outline(self, name, unicode_value):
        """The outline's points in em, curves cut into STEPS chords each."""
        if name not in self.glyphs:
            name = self.cmap.get(unicode_value)
        if name is None:
            return []
        if name not in self.points:
            pen = DecomposingRecordingPen(self.glyphs)
            self.glyphs[name].draw(pen)
            out, current = [], None
            for op, args in pen.value:
                if op in ("moveTo", "lineTo"):
                    current = args[0]
                    out.append(current)
                elif op == "curveTo":
                    p0, (p1, p2, p3) = current, args
                    for i in range(1, STEPS + 1):
                        t = i / STEPS
                        u = 1 - t
                        out.append(tuple(u ** 3 * a + 3 * u * u * t * b + 3 * u * t * t * c +
                                         t ** 3 * d for a, b, c, d in zip(p0, p1, p2, p3)))
                    current = p3
                elif op == "qCurveTo":
                    points = [current] + list(args)
                    if args[-1] is None:
                        # A contour of off-curve points only: it starts and
                        # ends midway between its last and first.
                        start = _mid(args[-2], args[0])
                        points = [start] + list(args[:-1]) + [start]
                    for k in range(1, len(points) - 1):
                        a = points[0] if k == 1 else _mid(points[k - 1], points[k])
                        c = points[-1] if k == len(points) - 2 else _mid(points[k], points[k + 1])
                        b = points[k]
                        for i in range(1, STEPS + 1):
                            t = i / STEPS
                            u = 1 - t
                            out.append(tuple(u * u * p + 2 * u * t * q + t * t * r
                                             for p, q, r in zip(a, b, c)))
                    current = points[-1]
            self.points[name] = [(x / self.upm, y / self.upm) for x, y in out]
        return self.points[name]


def _mid(a, b):
    return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)


def number(text):
    return float(text)


def pages(pdf, given):
    faces = {}

    def face(name):
        if name not in faces:
            path = given.get(name) or (URW + STANDARD[name] + ".otf" if name in STANDARD else None)
            if path is None:
                sys.exit("outline_ink: no face for font %s" % name)
            faces[name] = Face(path)
        return faces[name]

    trace = subprocess.run(["mutool", "trace", pdf], check=True, capture_output=True).stdout
    for page in ElementTree.fromstring(trace).iter("page"):
        box = [number(v) for v in page.get("mediabox").split()]
        extent = [math.inf, math.inf, -math.inf, -math.inf]
        for text in page.iter():
            if not text.tag.endswith("_text"):
                continue
            a, b, c, d, e, f = [number(v) for v in text.get("transform").split()]
            for span in text.iter("span"):
                ta, tb, tc, td = [number(v) for v in span.get("trm").split()]
                outlines = face(span.get("font"))
                for g in span.iter("g"):
                    gx, gy = number(g.get("x")), number(g.get("y"))
                    unicode_value = ord(g.get("unicode")) if g.get("unicode") else None
                    for x, y in outlines.outline(g.get("glyph"), unicode_value):
                        u, v = gx + ta * x + tc * y, gy + tb * x + td * y
                        px, py = a * u + c * v + e - box[0], b * u + d * v + f - box[1]
                        extent = [min(extent[0], px), min(extent[1], py),
                                  max(extent[2], px), max(extent[3], py)]
        if extent[0] > extent[2]:
            print("page none")
        else:
            print("page %.4f %.4f %.4f %.4f %.4f %.4f" % (*extent, box[2] - box[0],
                                                         box[3] - box[1]))


def glyphs(path, size, cases):
    outlines = Face(path)
    for case in cases:
        char, angle = case.rsplit(":", 1)
        r = math.radians(float(angle))
        cos, sin = math.cos(r), math.sin(r)
        points = [(size * (x * cos - y * sin), size * (x * sin + y * cos))
                  for x, y in outlines.outline(None, ord(char))]
        print("%.4f %.4f %.4f %.4f" % (min(p[0] for p in points), min(p[1] for p in points),
                                       max(p[0] for p in points), max(p[1] for p in points)))


def main():
    if sys.argv[1] == "pages":
        pages(sys.argv[2], dict(arg.split("=", 1) for arg in sys.argv[3:]))
    else:
        glyphs(sys.argv[2], float(sys.argv[3]), sys.argv[4:])


if __name__ == "__main__":
    main()
