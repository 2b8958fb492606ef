#!/usr/bin/env python3
"""Writes mesh shadings of types 4 to 7 into a folder: NAME.obj holds the
shading stream object, NAME.expect what reading it must give:
  vertex x y c0 .. cn-1
  triangle i j k
  patch x[0][0] y[0][0] x[0][1] y[0][1] .. x[3][3] y[3][3] then the colours
        col00, col01, col11, col10 (n components each)
Free-form flags, lattice rows, Coons inner points and the edge sharing of
patch flags follow the standard's definitions."""
import os
import random
import sys


class Bits:
    def __init__(self):
        self.data, self.acc, self.count = bytearray(), 0, 0

    def put(self, value, width):
        self.acc = (self.acc << width) | value
        self.count += width
        while self.count >= 8:
            self.count -= 8
            self.data.append((self.acc >> self.count) & 0xFF)
        self.acc &= (1 << self.count) - 1

    def flush(self):
        if self.count:
            self.put(0, 8 - self.count)


class Mesh:
    def __init__(self, kind, coord_bits, comp_bits, flag_bits, decode, extra=""):
        self.kind, self.coord_bits, self.comp_bits, self.flag_bits = kind, coord_bits, comp_bits, flag_bits
        self.decode, self.extra = decode, extra
        self.bits = Bits()
        self.ncomp = (len(decode) - 4) // 2

    def coord(self, v, axis):
        lo, hi = self.decode[2 * axis], self.decode[2 * axis + 1]
        return lo + (hi - lo) / (2 ** self.coord_bits - 1) * v

    def comp(self, v, k):
        lo, hi = self.decode[4 + 2 * k], self.decode[5 + 2 * k]
        return lo + (hi - lo) / (2 ** self.comp_bits - 1) * v

    def put_point(self, p):
        self.bits.put(p[0], self.coord_bits)
        self.bits.put(p[1], self.coord_bits)

    def put_color(self, c):
        for v in c:
            self.bits.put(v, self.comp_bits)

    def obj(self):
        entries = "/ShadingType %d /ColorSpace /DeviceRGB /BitsPerCoordinate %d /BitsPerComponent %d" % (
            self.kind, self.coord_bits, self.comp_bits)
        if self.flag_bits:
            entries += " /BitsPerFlag %d" % self.flag_bits
        entries += " /Decode [%s] %s" % (" ".join(repr(v) for v in self.decode), self.extra)
        data = bytes(self.bits.data)
        return b"<< %s /Length %d >>\nstream\n" % (entries.encode(), len(data)) + data + b"\nendstream"


def triangle_mesh(rng, kind, coord_bits, comp_bits, flag_bits, flags, per_row=0, cut=0):
    """Vertices with random fields; for type 4 the flags drive the triangles."""
    decode = [0, float(2 ** coord_bits - 1), -5, 5, 0, 1, 0, 1, 0.25, 0.75]
    mesh = Mesh(kind, coord_bits, comp_bits, flag_bits, decode,
                "/VerticesPerRow %d" % per_row if kind == 5 else "")
    lines, vertices = [], []
    count = len(flags) if kind == 4 else per_row * 2 + 1
    for i in range(count):
        p = (rng.randrange(2 ** coord_bits), rng.randrange(2 ** coord_bits))
        c = [rng.randrange(2 ** comp_bits) for _ in range(3)]
        if kind == 4:
            mesh.bits.put(flags[i], flag_bits)
        mesh.put_point(p)
        mesh.put_color(c)
        mesh.bits.flush()
        vertices.append((mesh.coord(p[0], 0), mesh.coord(p[1], 1)) + tuple(mesh.comp(v, k) for k, v in enumerate(c)))
    if cut:
        # The last vertex is incomplete and dropped.
        mesh.bits.data = mesh.bits.data[:-cut]
        vertices.pop()
    for v in vertices:
        lines.append("vertex " + " ".join(repr(x) for x in v))
    triangles = []
    if kind == 4:
        # Flag 0 starts a triangle with the next two vertices; flag 1 shares
        # the previous triangle's edge vb-vc, flag 2 its edge va-vc.
        i = 0
        while i < len(vertices):
            if not triangles or flags[i] == 0:
                if i + 2 >= len(vertices):
                    break
                triangles.append((i, i + 1, i + 2))
                i += 3
            else:
                a, b, c = triangles[-1]
                triangles.append((b, c, i) if flags[i] == 1 else (a, c, i))
                i += 1
    else:
        rows = len(vertices) // per_row
        for r in range(rows - 1):
            for j in range(per_row - 1):
                k = r * per_row + j
                triangles += [(k, k + 1, k + per_row), (k + 1, k + per_row, k + per_row + 1)]
    lines += ["triangle %d %d %d" % t for t in triangles]
    return mesh.obj(), lines


BOUNDARY = [(0, 0), (0, 1), (0, 2), (0, 3), (1, 3), (2, 3), (3, 3), (3, 2), (3, 1), (3, 0), (2, 0), (1, 0)]
INNER = [(1, 1), (1, 2), (2, 2), (2, 1)]


def coons_inner(p):
    """The standard's tensor-product control points of a Coons patch."""
    p[1][1] = (-4 * p[0][0] + 6 * (p[0][1] + p[1][0]) - 2 * (p[0][3] + p[3][0])
               + 3 * (p[3][1] + p[1][3]) - p[3][3]) / 9
    p[1][2] = (-4 * p[0][3] + 6 * (p[0][2] + p[1][3]) - 2 * (p[0][0] + p[3][3])
               + 3 * (p[3][2] + p[1][0]) - p[3][0]) / 9
    p[2][1] = (-4 * p[3][0] + 6 * (p[3][1] + p[2][0]) - 2 * (p[3][3] + p[0][0])
               + 3 * (p[0][1] + p[2][3]) - p[0][3]) / 9
    p[2][2] = (-4 * p[3][3] + 6 * (p[3][2] + p[2][3]) - 2 * (p[3][0] + p[0][3])
               + 3 * (p[0][2] + p[2][0]) - p[0][0]) / 9


def patch_mesh(rng, kind, coord_bits, flags, square=False, cut=0):
    decode = [-1, 1, 0, 10, 0, 1, 0, 1, 0, 1]
    mesh = Mesh(kind, coord_bits, 8, 8, decode)
    top = 2 ** coord_bits - 1
    patches = []
    for n, flag in enumerate(flags):
        mesh.bits.put(flag, 8)
        count = (12 if flag == 0 else 8) + (4 if kind == 7 else 0)
        if square and n == 0:
            # A unit square with straight edges, in field values.
            third = top // 3
            raw = [(0, 0), (0, third), (0, 2 * third), (0, 3 * third), (third, 3 * third),
                   (2 * third, 3 * third), (3 * third, 3 * third), (3 * third, 2 * third),
                   (3 * third, third), (3 * third, 0), (2 * third, 0), (third, 0)][:count]
        else:
            raw = [(rng.randrange(top + 1), rng.randrange(top + 1)) for _ in range(count)]
        colors = [[rng.randrange(256) for _ in range(3)] for _ in range(4 if flag == 0 else 2)]
        for p in raw:
            mesh.put_point(p)
        for c in colors:
            mesh.put_color(c)
        mesh.bits.flush()
        points = [(mesh.coord(p[0], 0), mesh.coord(p[1], 1)) for p in raw]
        cols = [[mesh.comp(v, k) for k, v in enumerate(c)] for c in colors]
        if flag > 3 or (flag and not patches):
            continue
        x = [[0.0] * 4 for _ in range(4)]
        y = [[0.0] * 4 for _ in range(4)]
        if flag == 0:
            order = BOUNDARY
            corner = {"00": cols[0], "01": cols[1], "11": cols[2], "10": cols[3]}
        else:
            px, py, pc = patches[-1]
            start = {1: 3, 2: 6, 3: 9}[flag]
            for i in range(4):
                src = BOUNDARY[(start + i) % 12]
                x[0][i], y[0][i] = px[src[0]][src[1]], py[src[0]][src[1]]
            ring = ["00", "01", "11", "10"]
            corner = {"00": pc[ring[flag % 4]], "01": pc[ring[(flag + 1) % 4]], "11": cols[0],
                      "10": cols[1]}
            order = BOUNDARY[4:]
        if kind == 7:
            order = order + INNER
        for (i, j), (vx, vy) in zip(order, points):
            x[i][j], y[i][j] = vx, vy
        if kind == 6:
            coons_inner(x)
            coons_inner(y)
        patches.append((x, y, corner))
    if cut:
        mesh.bits.data = mesh.bits.data[:-cut]
        patches.pop()
    lines = []
    for x, y, corner in patches:
        values = [v for i in range(4) for j in range(4) for v in (x[i][j], y[i][j])]
        values += [v for key in ("00", "01", "11", "10") for v in corner[key]]
        lines.append("patch " + " ".join(repr(v) for v in values))
    return mesh.obj(), lines


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(4567)
    cases = {
        "free-form flags": triangle_mesh(rng, 4, 16, 8, 8, [0, 0, 0, 1, 2, 1, 0, 2, 2, 0, 0, 0, 1]),
        "free-form narrow fields": triangle_mesh(rng, 4, 8, 4, 2, [0, 1, 1, 1, 2, 0, 0, 0], cut=1),
        "free-form 32-bit": triangle_mesh(rng, 4, 32, 16, 4, [0, 0, 0, 2, 1]),
        "lattice 7 vertices 3 per row": triangle_mesh(rng, 5, 12, 12, 0, [], per_row=3),
        "lattice 24-bit": triangle_mesh(rng, 5, 24, 2, 0, [], per_row=4, cut=2),
        "coons unit square and shared edges": patch_mesh(rng, 6, 16, [0, 1, 2, 3, 5, 2], square=True),
        "coons leading flag and cut": patch_mesh(rng, 6, 8, [2, 0, 3, 1], cut=3),
        "tensor shared edges": patch_mesh(rng, 7, 12, [0, 2, 1, 3, 0]),
    }
    for name, (obj, lines) in cases.items():
        base = os.path.join(folder, name.replace(" ", "_"))
        with open(base + ".obj", "wb") as f:
            f.write(obj)
        with open(base + ".expect", "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
