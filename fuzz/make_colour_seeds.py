#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_colour into a folder: the first byte says
what follows (0 function, 1 colour space, 2 shading, 3 pattern), the rest is
the object's text. Functions come from the table of the function reference
test, meshes from the mesh script of the interpreter tests."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "interpreter")
sys.path.insert(0, TESTS)
import function_reference  # noqa: E402

COLOUR_SPACES = [
    b"/DeviceRGB", b"[/CalRGB << /Gamma [2.2 2.2 2.2] /Matrix [1 0 0 0 1 0 0 0 1] >>]",
    b"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", b"[/Lab << /WhitePoint [0 0 0] /Range [-5 5 -5 5] >>]",
    b"[/Indexed /DeviceRGB 2 <ff0000 10a0f0 8080>]", b"[/Indexed /Pattern 0 <00>]",
    b"[/Indexed [/Indexed /DeviceGray 1 <00ff>] 1 <0001>]",
    b"[/Separation /Cyan /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 /C1 [1 0 0 0] >>]",
    b"[/DeviceN [/Cyan /Black /None] /DeviceCMYK /Identity]", b"[/DeviceN [] /DeviceGray /Identity]",
    b"[/ICCBased << /N 3 /Range [0 1 0 1 0 1] /Length 0 >>\nstream\n\nendstream]",
    b"[/Pattern [/Indexed /DeviceRGB 0 <000000>]]",
]
SHADINGS = [
    b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Function /Identity >>",
    b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Extend [true false] /Background [1 0 0]"
    b" /Function [<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 2 >>"
    b" << /FunctionType 2 /Domain [0 1] /N 3 >>] >>",
    b"<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 0 1 1 2] /Function /Identity >>",
    b"<< /ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8"
    b" /VerticesPerRow 0 /Decode [0 1 0 1 0 1] /Length 6 >>\nstream\n\x01\x02\x03\x04\x05\x06\nendstream",
]
PATTERNS = [
    b"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << >>"
    b" /Length 4 >>\nstream\n0 g \nendstream",
    b"<< /PatternType 2 /Matrix [1 0 0 1 5 5] /Shading " + SHADINGS[1] + b" >>",
]


def function_text(func):
    """The function as one object; sub-functions of a stitching function inline."""
    if isinstance(func, function_reference.Stitching):
        inner = b" ".join(function_text(f) for f in func.functions)
        text = "/FunctionType 3 %s /Bounds [%s] /Encode [%s]" % (
            func.entries(), function_reference.numbers(func.bounds),
            function_reference.numbers(func.encode))
        return b"<< " + text.encode() + b" /Functions [" + inner + b"] >>"
    text, data = func.pdf()
    if data is None:
        return ("<< %s >>" % text).encode()
    return ("<< %s /Length %d >>\nstream\n" % (text, len(data))).encode() + data + b"\nendstream"


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    for name, func in function_reference.FUNCTIONS.items():
        seeds["function " + name] = b"\x00" + function_text(func)
    for i, text in enumerate(COLOUR_SPACES):
        seeds["space %d" % i] = b"\x01" + text
    for i, text in enumerate(SHADINGS):
        seeds["shading %d" % i] = b"\x02" + text
    for i, text in enumerate(PATTERNS):
        seeds["pattern %d" % i] = b"\x03" + text
    with tempfile.TemporaryDirectory() as meshes:
        subprocess.run([sys.executable, os.path.join(TESTS, "make_mesh_cases.py"), meshes], check=True)
        for name in sorted(os.listdir(meshes)):
            if name.endswith(".obj"):
                with open(os.path.join(meshes, name), "rb") as f:
                    seeds["mesh " + name[:-4]] = b"\x02" + f.read()
    for name, data in seeds.items():
        with open(os.path.join(folder, name.replace(" ", "_")), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
