#!/usr/bin/env python3
"""Draws the application's icons into app/icons/ as RGBA PNG files.

The artwork is made of simple shapes, drawn 4x4 supersampled for smooth
edges, so that every picture the program shows is our own and can be
redrawn from this script:

  application.png  128  the application icon: a fanned stack of sheets
  idle.png         136  the action button while idle: a green "go" arrow
  busy.png         137  the action button while a job runs: a red stop square
  password.png     139  the password dialog: a padlock
  about.png        140  the About picture: the sheets on a blue tile

Run it from anywhere: python3 tools/make_icons.py
"""

import math
import os
import struct
import zlib

SUPERSAMPLE = 4


class Canvas:
    """An RGBA picture that shapes are painted onto, back to front."""

    def __init__(self, size):
        self.size = size
        self.pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def paint(self, inside, colour):
        """Paints colour wherever inside(x, y) holds, x and y in 0..1."""
        n = self.size * SUPERSAMPLE
        for row in range(self.size):
            for col in range(self.size):
                hits = 0
                for sy in range(SUPERSAMPLE):
                    for sx in range(SUPERSAMPLE):
                        x = (col * SUPERSAMPLE + sx + 0.5) / n
                        y = (row * SUPERSAMPLE + sy + 0.5) / n
                        if inside(x, y):
                            hits += 1
                if hits:
                    self._blend(row, col, colour, hits / SUPERSAMPLE ** 2)

    def _blend(self, row, col, colour, coverage):
        r, g, b, a = self.pixels[row][col]
        cr, cg, cb = colour
        alpha = coverage
        out_a = alpha + a / 255 * (1 - alpha)
        if out_a == 0:
            return

        def mix(top, bottom):
            return round((top * alpha + bottom * (a / 255) * (1 - alpha)) / out_a)

        self.pixels[row][col] = (mix(cr, r), mix(cg, g), mix(cb, b), round(out_a * 255))

    def png(self):
        raw = b"".join(
            b"\x00" + bytes(channel for pixel in line for channel in pixel) for line in self.pixels
        )

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def ring(cx, cy, outer, inner):
    return lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= outer ** 2


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def rotated(shape, cx, cy, degrees):
    angle = math.radians(degrees)
    c, s = math.cos(angle), math.sin(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + dx * c + dy * s, cy - dx * s + dy * c)
    return inside


def sheet(canvas, x0, y0, x1, y1, degrees, lines):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    canvas.paint(rotated(rect(x0, y0, x1, y1), cx, cy, degrees), (58, 83, 128))
    canvas.paint(rotated(rect(x0 + 0.02, y0 + 0.02, x1 - 0.02, y1 - 0.02), cx, cy, degrees),
                 (250, 250, 246))
    if lines:
        step = (y1 - y0 - 0.16) / 5
        for i in range(5):
            top = y0 + 0.1 + i * step
            right = x1 - 0.08 if i != 4 else x0 + (x1 - x0) * 0.55
            canvas.paint(rotated(rect(x0 + 0.08, top, right, top + 0.025), cx, cy, degrees),
                         (120, 138, 170))


def sheets(canvas, inset=0.0):
    def scale(v):
        return inset + v * (1 - 2 * inset)
    sheet(canvas, scale(0.10), scale(0.14), scale(0.62), scale(0.86), -14, False)
    sheet(canvas, scale(0.22), scale(0.10), scale(0.74), scale(0.84), -2, False)
    sheet(canvas, scale(0.36), scale(0.12), scale(0.88), scale(0.88), 10, True)


def application_icon():
    canvas = Canvas(64)
    sheets(canvas)
    return canvas


def idle_icon():
    canvas = Canvas(32)
    canvas.paint(circle(0.5, 0.5, 0.47), (28, 110, 48))
    canvas.paint(circle(0.5, 0.5, 0.42), (52, 168, 83))
    canvas.paint(polygon([(0.22, 0.42), (0.52, 0.42), (0.52, 0.24), (0.80, 0.50),
                          (0.52, 0.76), (0.52, 0.58), (0.22, 0.58)]), (255, 255, 255))
    return canvas


def busy_icon():
    canvas = Canvas(32)
    canvas.paint(circle(0.5, 0.5, 0.47), (140, 24, 24))
    canvas.paint(circle(0.5, 0.5, 0.42), (214, 48, 49))
    canvas.paint(rounded_rect(0.31, 0.31, 0.69, 0.69, 0.04), (255, 255, 255))
    return canvas


def password_icon():
    canvas = Canvas(32)
    canvas.paint(ring(0.5, 0.40, 0.24, 0.15), (96, 96, 104))
    canvas.paint(rounded_rect(0.16, 0.42, 0.84, 0.92, 0.06), (150, 104, 16))
    canvas.paint(rounded_rect(0.19, 0.45, 0.81, 0.89, 0.05), (236, 178, 40))
    canvas.paint(circle(0.5, 0.62, 0.07), (90, 60, 10))
    canvas.paint(polygon([(0.46, 0.64), (0.54, 0.64), (0.56, 0.80), (0.44, 0.80)]), (90, 60, 10))
    return canvas


def about_picture():
    canvas = Canvas(96)
    canvas.paint(rounded_rect(0.02, 0.02, 0.98, 0.98, 0.12), (36, 82, 160))
    canvas.paint(rounded_rect(0.05, 0.05, 0.95, 0.95, 0.10), (70, 130, 210))
    sheets(canvas, inset=0.08)
    return canvas


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "icons")
    os.makedirs(folder, exist_ok=True)
    for name, draw in [("application", application_icon), ("idle", idle_icon),
                       ("busy", busy_icon), ("password", password_icon),
                       ("about", about_picture)]:
        with open(os.path.join(folder, name + ".png"), "wb") as out:
            out.write(draw().png())


if __name__ == "__main__":
    main()
