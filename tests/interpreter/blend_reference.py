#!/usr/bin/env python3
"""The blend functions in Python, in integer arithmetic truncating toward
zero, against sheaf_blend_eval: every 8-bit source and backdrop for the
separable modes, a fixed random sample of RGB pairs for the others.

Usage: blend_reference.py SHEAF_BLEND_EVAL"""

import math
import random
import subprocess
import sys


def div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def soft_light(s, b):
    if s < 128:
        return b - div((255 - 2 * s) * (255 - b) * b, 65025)
    d = int(math.sqrt(255.0 * b)) if b >= 64 else div(b * (div((16 * b - 3060) * b, 255) + 1020), 255)
    return b + div((2 * s - 255) * (d - b), 255)


def colour_burn(s, b):
    if s == 0:
        return 0
    x = div((255 - b) * 255, s)
    return 0 if x >= 255 else 255 - x


SEPARABLE = {
    1: lambda s, b: div(s * b, 255),
    2: lambda s, b: s + b - div(s * b, 255),
    3: lambda s, b: div(2 * s * b, 255) if b < 128 else 255 + div(2 * (s - 255) * (255 - b), 255),
    4: min,
    5: max,
    6: lambda s, b: 255 if s == 255 else min(255, div(b * 255, 255 - s)),
    7: colour_burn,
    8: lambda s, b: div(2 * b * s, 255) if s < 128 else 255 + div(2 * (b - 255) * (255 - s), 255),
    9: soft_light,
    10: lambda s, b: abs(s - b),
    11: lambda s, b: s + b - div(2 * s * b, 255),
}


def lum(c):
    return int(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2])


def sat(c):
    return max(c) - min(c)


def clip_colour(c):
    l, n, x = lum(c), min(c), max(c)
    if n < 0:
        return [l + div((v - l) * l, l - n) if l > n else 0 for v in c]
    if x > 255:
        return [l + div((v - l) * (255 - l), x - l) if x > l else 255 for v in c]
    return c


def set_lum(c, l):
    d = l - lum(c)
    return clip_colour([v + d for v in c])


def set_sat(c, s):
    order = sorted(range(3), key=lambda i: c[i])
    mn, mid, mx = order
    out = list(c)
    if c[mx] > c[mn]:
        out[mid] = div((c[mid] - c[mn]) * s, c[mx] - c[mn])
        out[mx] = s
    else:
        out[mid] = out[mx] = 0
    out[mn] = 0
    return out


NON_SEPARABLE = {
    12: lambda s, b: set_lum(set_sat(s, sat(b)), lum(b)),
    13: lambda s, b: set_lum(set_sat(b, sat(s)), lum(b)),
    14: lambda s, b: set_lum(s, lum(b)),
    15: lambda s, b: set_lum(b, lum(s)),
}


def expected(mode, cmode, s, b):
    ncomp = 3 if cmode in (2, 3) else 1
    if mode in SEPARABLE:
        out = [SEPARABLE[mode](s[i], b[i]) for i in range(ncomp)] + [0] * (3 - ncomp)
    elif cmode in (0, 1):
        out = [b[0], 0, 0]
    else:
        out = NON_SEPARABLE[mode](s, b)
    return bytes(max(0, min(255, v)) for v in out)


def main(tool):
    records = []
    for mode in SEPARABLE:
        for s in range(256):
            for b in range(256):
                records.append((mode, 1, s, 0, 0, b, 0, 0))
    rng = random.Random(28)
    for mode in list(SEPARABLE) + list(NON_SEPARABLE):
        for _ in range(2000):
            cmode = rng.choice([0, 1, 2, 3, 2, 3])
            records.append((mode, cmode) + tuple(rng.randint(0, 255) for _ in range(6)))
    # Greys and extremes, where the clip divides by the distance to luminosity.
    for mode in NON_SEPARABLE:
        for s in ((0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255), (128, 128, 128)):
            for b in ((0, 0, 0), (255, 255, 255), (0, 255, 0), (1, 1, 1), (254, 254, 254)):
                records.append((mode, 2) + s + b)
    data = b"".join(bytes(r) for r in records)
    got = subprocess.run([tool], input=data, capture_output=True, check=True).stdout
    failed = 0
    for i, r in enumerate(records):
        want = expected(r[0], r[1], r[2:5], r[5:8])
        if got[3 * i:3 * i + 3] != want:
            failed += 1
            if failed <= 10:
                print("mode %d colour mode %d source %s backdrop %s: got %s want %s"
                      % (r[0], r[1], r[2:5], r[5:8], list(got[3 * i:3 * i + 3]), list(want)))
    print("%d passed, %d failed" % (len(records) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
