#!/usr/bin/env python3
"""Expected RGB of Lab and DeviceCMYK colours, transcribed from the engine's
prescribed conversions (not from any renderer). One case per line:
  lab L a b whiteX whiteY whiteZ r g b
  cmyk c m y k r g b
with r, g, b in 0..1."""
import itertools
import math

# XYZ to linear RGB, and the RGB of the 16 corners of the CMYK hypercube in
# c m y k bit order (c the highest bit).
M = [[3.240449, -1.537136, -0.498531],
     [-0.969265, 1.876011, 0.041556],
     [0.055643, -0.204026, 1.057229]]
CORNERS = [
    (1, 1, 1), (0.1373, 0.1216, 0.1255), (1, 0.949, 0), (0.1098, 0.102, 0),
    (0.9255, 0, 0.549), (0.1412, 0, 0), (0.9294, 0.1098, 0.1412), (0.1333, 0, 0),
    (0, 0.6784, 0.9373), (0, 0.0588, 0.1412), (0, 0.651, 0.3137), (0, 0.0745, 0),
    (0.1804, 0.1922, 0.5725), (0, 0, 0.0078), (0.2118, 0.2119, 0.2235), (0, 0, 0)]


def lab_to_rgb(L, a, b, white):
    def f(x):
        return x ** 3 if x >= 6 / 29 else (x - 4 / 29) * 108 / 841
    t = (L + 16) / 116
    xyz = (f(t + a / 500) * white[0], f(t) * white[1], f(t - b / 200) * white[2])
    out = []
    for row in M:
        k = 1 / sum(m * w for m, w in zip(row, white))
        v = k * sum(m * x for m, x in zip(row, xyz))
        out.append(math.sqrt(min(max(v, 0), 1)))
    return out


def cmyk_to_rgb(c, m, y, k):
    rgb = [0.0, 0.0, 0.0]
    for corner, value in enumerate(CORNERS):
        weight = 1.0
        for bit, x in zip((8, 4, 2, 1), (c, m, y, k)):
            weight *= x if corner & bit else 1 - x
        for j in range(3):
            rgb[j] += weight * value[j]
    return [min(max(v, 0), 1) for v in rgb]


def main():
    whites = [(1, 1, 1), (0.9505, 1, 1.089), (0.9642, 1, 0.8249)]
    for white, L, a, b in itertools.product(whites, (0, 8, 25, 50, 75, 100), (-100, -30, 0, 40, 100),
                                            (-100, -20, 0, 60, 100)):
        print("lab %r %r %r %r %r %r %.9f %.9f %.9f" % ((L, a, b) + white + tuple(lab_to_rgb(L, a, b, white))))
    for cmyk in itertools.product((0, 0.2, 0.5, 0.8, 1), repeat=4):
        print("cmyk %r %r %r %r %.9f %.9f %.9f" % (cmyk + tuple(cmyk_to_rgb(*cmyk))))


if __name__ == "__main__":
    main()
