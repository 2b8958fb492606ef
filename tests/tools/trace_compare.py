#!/usr/bin/env python3
"""Reduces a TraceDevice trace and `mutool trace` output to one comparable list.

Each entry is (operation, matrix, rgb, box, origin):
  operation  fill, eofill, stroke, clip, eoclip, clipstroke, text, cliptext
             (characters that only clip), clipstroketext (characters whose
             stroked outlines clip) or tiles (a tiling pattern a device tiles
             itself, matrix from pattern space to device space; what the
             cell paints is not listed);
  matrix     the CTM, six numbers rounded to 3 decimals;
  rgb        the colour painted (fill colour, stroke colour for strokes), each
             component rounded to 2 decimals; None for clips;
  box        the path's device-space bounding box rounded to 1 decimal, None
             for text;
  origin     a glyph's device-space origin (the pen position less the
             glyph's origin offset) rounded to 1 decimal, None for paths.
CMYK colours in mutool's output become RGB as (1 - min(1, c + k), ...), so
only colours on which that agrees with the engine's conversion compare equal.

With --full each entry also carries the colour in its own space (family and
components, None for clips) and, for strokes, the line parameters (width,
cap, join, miter limit, dash array, dash phase); calibrated and ICC-based
spaces count as the device space of their component count.

Usage: trace_compare.py [--full] OURS MUTOOL  (exit 0 when the lists are equal)
"""

import sys
import xml.etree.ElementTree as ET

OUR_OPS = {
    "paintFill": "fill",
    "paintEvenOddFill": "eofill",
    "paintStroke": "stroke",
    "applyClip": "clip",
    "applyEvenOddClip": "eoclip",
    "applyStrokeClip": "clipstroke",
    "paintChar": "text",
    "paintTiles": "tiles",
}
# Rendering modes of characters that paint nothing and only clip.
CLIP_TEXT_MODES = {"7": "cliptext", "7s": "clipstroketext"}


def _concat(a, b):
    """a then b, for matrices [a b c d e f]."""
    return (a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5])


def _r(values, places):
    return tuple(round(float(v), places) + 0.0 for v in values)


def _fields(line):
    out = {}
    for word in line.split(" ")[1:]:
        if "=" in word:
            key, value = word.split("=", 1)
            out.setdefault(key, value)
    return out


def _box(points):
    if not points:
        return (0.0, 0.0, 0.0, 0.0)
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return _r((min(xs), min(ys), max(xs), max(ys)), 1)


def reduce_ours(lines):
    """Entries of a TraceDevice trace (one call per line)."""
    out = []
    for line in lines:
        op = line.split(" ", 1)[0]
        if op not in OUR_OPS:
            continue
        kind = OUR_OPS[op]
        f = _fields(line)
        matrix = _r(f["ctm"].split(","), 3)
        rgb = None
        if kind == "text" and f.get("mode") in CLIP_TEXT_MODES:
            kind = CLIP_TEXT_MODES[f["mode"]]
        if kind == "tiles":
            pattern = [float(v) for v in f["matrix"].split(",")]
            ctm = [float(v) for v in f["ctm"].split(",")]
            out.append((kind, _r(_concat(pattern, ctm), 3), None, None, None))
            continue
        if kind in ("fill", "eofill", "text"):
            rgb = _r(f["fill"].split(","), 2)
        elif kind == "stroke":
            rgb = _r(f["stroke"].split(","), 2)
        if kind in ("text", "cliptext", "clipstroketext"):
            # The glyph stands at the pen position less its origin offset
            # (non-zero in vertical writing), which is what mutool prints.
            x, y = (float(v) for v in f["at"].split(","))
            ox, oy = (float(v) for v in f["origin"].split(","))
            ctm = [float(v) for v in f["ctm"].split(",")]
            out.append((kind, matrix, rgb, None, _r(_apply(ctm, x - ox, y - oy), 1)))
            continue
        path = line.split(" path=", 1)[1]
        points = []
        for word in path.split(" "):
            if "," in word:
                x, y = word.split(",")
                points.append((float(x), float(y)))
        out.append((kind, matrix, rgb, _box(points), None))
    return out


def _apply(m, x, y):
    return (x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5])


def _mutool_rgb(element):
    space = element.get("colorspace", "")
    values = [float(v) for v in element.get("color", "").split()]
    if space == "DeviceGray" and len(values) == 1:
        rgb = values * 3
    elif space == "DeviceRGB" and len(values) == 3:
        rgb = values
    elif space == "DeviceCMYK" and len(values) == 4:
        c, m, y, k = values
        rgb = [1 - min(1, c + k), 1 - min(1, m + k), 1 - min(1, y + k)]
    else:
        raise ValueError("colour space not reduced: " + space)
    return _r(rgb, 2)


TEXT_KINDS = {"fill_text": "text", "clip_text": "cliptext", "clip_stroke_text": "clipstroketext"}


def _elements(text):
    """The elements of a `mutool trace` document in order, without what lies
    inside a tile: the cell's content is drawn once there, where a device
    that tiles itself never shows it."""
    out = []

    def walk(element):
        out.append(element)
        if element.tag != "tile":
            for child in element:
                walk(child)

    walk(ET.fromstring(text))
    return out


def reduce_mutool(text, rgb_known=True):
    """Entries of `mutool trace` output for one or more pages; with rgb_known
    false a colour space without an RGB reduction gives None."""
    kinds = {
        ("fill_path", "nonzero"): "fill",
        ("fill_path", "eofill"): "eofill",
        ("stroke_path", None): "stroke",
        ("clip_path", "nonzero"): "clip",
        ("clip_path", "eofill"): "eoclip",
        ("clip_stroke_path", None): "clipstroke",
    }
    out = []
    for element in _elements(text):
        tag = element.tag
        if tag in ("fill_path", "clip_path"):
            kind = kinds[(tag, element.get("winding"))]
        elif tag in ("stroke_path", "clip_stroke_path"):
            kind = kinds[(tag, None)]
        elif tag in TEXT_KINDS:
            kind = TEXT_KINDS[tag]
        elif tag == "tile":
            m = [float(v) for v in element.get("transform").split()]
            out.append(("tiles", _r(m, 3), None, None, None))
            continue
        else:
            continue
        m = [float(v) for v in element.get("transform").split()]
        matrix = _r(m, 3)
        rgb = None
        if kind in ("fill", "eofill", "stroke", "text"):
            try:
                rgb = _mutool_rgb(element)
            except ValueError:
                if rgb_known:
                    raise
        if kind in ("text", "cliptext", "clipstroketext"):
            for glyph in element.iter("g"):
                origin = _apply(m, float(glyph.get("x")), float(glyph.get("y")))
                out.append((kind, matrix, rgb, None, _r(origin, 1)))
            continue
        points = []
        for step in element:
            for key in ("", "1", "2", "3"):
                if step.get("x" + key) is not None:
                    points.append(_apply(m, float(step.get("x" + key)), float(step.get("y" + key))))
        out.append((kind, matrix, rgb, _box(points), None))
    return out


_FAMILY = {"CalGray": "DeviceGray", "CalRGB": "DeviceRGB"}
_BY_COUNT = {1: "DeviceGray", 3: "DeviceRGB", 4: "DeviceCMYK"}


def _our_colour(text):
    family, _, comps = text.partition(":")
    values = [float(v) for v in comps.split(",")] if comps else []
    family = _FAMILY.get(family, family)
    if family == "ICCBased":
        family = _BY_COUNT.get(len(values), family)
    return (family, _r(values, 3))


def _mutool_colour(element):
    space = element.get("colorspace", "")
    values = [float(v) for v in element.get("color", "").split()]
    family = space.split("(", 1)[0]
    if family == "Indexed":
        values = [round(v * 255) for v in values]
    elif family == "ICCBased":
        family = _BY_COUNT.get(len(values), family)
    return (family, _r(values, 3))


def reduce_ours_full(lines):
    out = []
    entries = iter(reduce_ours(lines))
    for line in lines:
        op = line.split(" ", 1)[0]
        if op not in OUR_OPS:
            continue
        entry = next(entries)
        f = _fields(line)
        kind = entry[0]
        colour = line_params = None
        if kind == "stroke":
            colour = _our_colour(f["scs"])
            dash, phase = f["dash"].split("@")
            dash = dash.strip("[]")
            line_params = (round(float(f["lw"]), 3), int(f["lc"]), int(f["lj"]),
                           round(float(f["ml"]), 3),
                           _r(dash.split(",") if dash else [], 3), round(float(phase), 3))
        elif kind in ("fill", "eofill", "text"):
            colour = _our_colour(f["fcs"])
        out.append(entry[:2] + (None,) + entry[3:] + (colour, line_params))
    return out


def reduce_mutool_full(text):
    out = []
    entries = iter(reduce_mutool(text, rgb_known=False))
    for element in _elements(text):
        tag = element.tag
        if tag not in ("fill_path", "clip_path", "stroke_path", "clip_stroke_path", "tile") and \
                tag not in TEXT_KINDS:
            continue
        count = len(list(element.iter("g"))) if tag in TEXT_KINDS else 1
        for _ in range(count):
            entry = next(entries)
            colour = line_params = None
            if tag == "stroke_path":
                colour = _mutool_colour(element)
                dash = element.get("dash", "").split()
                line_params = (round(float(element.get("linewidth")), 3),
                               int(element.get("linecap").split(",")[0]),
                               int(element.get("linejoin")),
                               round(float(element.get("miterlimit")), 3),
                               _r(dash, 3), round(float(element.get("dash_phase", "0")), 3))
            elif tag in ("fill_path", "fill_text"):
                colour = _mutool_colour(element)
            out.append(entry[:2] + (None,) + entry[3:] + (colour, line_params))
    return out


def main(argv):
    full = len(argv) > 1 and argv[1] == "--full"
    if full:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        lines = f.read().splitlines()
        ours = reduce_ours_full(lines) if full else reduce_ours(lines)
    with open(argv[2]) as f:
        text = f.read()
        theirs = reduce_mutool_full(text) if full else reduce_mutool(text)
    if ours == theirs:
        return 0
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else None
        b = theirs[i] if i < len(theirs) else None
        if a != b:
            print("entry %d differs:\n  ours   %s\n  mutool %s" % (i, a, b))
            break
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
