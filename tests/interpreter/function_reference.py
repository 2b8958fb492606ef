#!/usr/bin/env python3
"""Reference evaluation of PDF functions from the PDF standard's formulas
(sampled, exponential, stitching and calculator functions), compared with
what sheaf_function_eval prints for the same functions read from a PDF file.

Usage: function_reference.py path/to/sheaf_function_eval
The module's FUNCTIONS table also seeds the colour fuzzer."""
import math
import os
import random
import re
import subprocess
import sys
import tempfile


def clip(x, lo, hi):
    return min(max(x, lo), hi)


def interpolate(x, xmin, xmax, ymin, ymax):
    return ymin + (x - xmin) * (ymax - ymin) / (xmax - xmin)


def numbers(values):
    return " ".join(repr(v) for v in values)


class Function:
    num = None

    def clip_range(self, out):
        if self.range is None:
            return out
        return [clip(v, self.range[2 * i], self.range[2 * i + 1]) for i, v in enumerate(out)]

    def entries(self):
        text = "/Domain [%s]" % numbers(self.domain)
        if self.range is not None:
            text += " /Range [%s]" % numbers(self.range)
        return text

    def children(self):
        return []

    @property
    def inputs(self):
        return len(self.domain) // 2


class Sampled(Function):
    def __init__(self, domain, range_, size, bps, samples, encode=None, decode=None):
        self.domain, self.range, self.size, self.bps = domain, range_, size, bps
        self.samples, self.encode, self.decode = samples, encode, decode

    def pdf(self):
        text = "/FunctionType 0 %s /Size [%s] /BitsPerSample %d" % (
            self.entries(), numbers(self.size), self.bps)
        if self.encode:
            text += " /Encode [%s]" % numbers(self.encode)
        if self.decode:
            text += " /Decode [%s]" % numbers(self.decode)
        bits, acc, data = 0, 0, bytearray()
        for s in self.samples:
            acc = (acc << self.bps) | s
            bits += self.bps
            while bits >= 8:
                data.append((acc >> (bits - 8)) & 0xFF)
                bits -= 8
        if bits:
            data.append((acc << (8 - bits)) & 0xFF)
        return text, bytes(data)

    def evaluate(self, xs):
        m, n = len(self.size), len(self.range) // 2
        encode = self.encode or [v for s in self.size for v in (0, s - 1)]
        decode = self.decode or self.range
        e, lows = [], []
        for j, x in enumerate(xs):
            x = clip(x, self.domain[2 * j], self.domain[2 * j + 1])
            ej = interpolate(x, self.domain[2 * j], self.domain[2 * j + 1], encode[2 * j],
                             encode[2 * j + 1])
            ej = clip(ej, 0, self.size[j] - 1)
            low = min(int(math.floor(ej)), self.size[j] - 2) if self.size[j] > 1 else 0
            e.append(ej)
            lows.append(low)
        out = []
        top = 2 ** self.bps - 1
        for k in range(n):
            total = 0.0
            for corner in range(2 ** m):
                weight, index, stride = 1.0, 0, 1
                for j in range(m):
                    t = e[j] - lows[j]
                    up = (corner >> j) & 1
                    if self.size[j] == 1 and up:
                        weight = 0.0
                    weight *= t if up else 1 - t
                    index += (lows[j] + up) * stride
                    stride *= self.size[j]
                if weight:
                    total += weight * self.samples[index * n + k]
            out.append(interpolate(total, 0, top, decode[2 * k], decode[2 * k + 1]))
        return self.clip_range(out)


class Exponential(Function):
    def __init__(self, domain, n, c0=None, c1=None, range_=None):
        self.domain, self.n, self.c0, self.c1, self.range = domain, n, c0, c1, range_

    def pdf(self):
        text = "/FunctionType 2 %s /N %r" % (self.entries(), self.n)
        if self.c0 is not None:
            text += " /C0 [%s]" % numbers(self.c0)
        if self.c1 is not None:
            text += " /C1 [%s]" % numbers(self.c1)
        return text, None

    def evaluate(self, xs):
        x = clip(xs[0], self.domain[0], self.domain[1])
        c0 = self.c0 if self.c0 is not None else [0.0]
        c1 = self.c1 if self.c1 is not None else [1.0]
        return self.clip_range([a + x ** self.n * (b - a) for a, b in zip(c0, c1)])


class Stitching(Function):
    def __init__(self, domain, functions, bounds, encode, range_=None):
        self.domain, self.functions, self.bounds, self.encode = domain, functions, bounds, encode
        self.range = range_

    def children(self):
        return self.functions

    def pdf(self):
        refs = " ".join("%d 0 R" % f.num for f in self.functions)
        return "/FunctionType 3 %s /Functions [%s] /Bounds [%s] /Encode [%s]" % (
            self.entries(), refs, numbers(self.bounds), numbers(self.encode)), None

    def evaluate(self, xs):
        x = clip(xs[0], self.domain[0], self.domain[1])
        edges = [self.domain[0]] + self.bounds + [self.domain[1]]
        k = len(self.functions)
        i = k - 1
        for j in range(k):
            if x < edges[j + 1]:
                i = j
                break
        t = interpolate(x, edges[i], edges[i + 1], self.encode[2 * i], self.encode[2 * i + 1])
        return self.clip_range(self.functions[i].evaluate([t]))


class Calculator(Function):
    def __init__(self, domain, range_, code):
        self.domain, self.range, self.code = domain, range_, code

    def pdf(self):
        return "/FunctionType 4 %s" % self.entries(), self.code.encode()

    def evaluate(self, xs):
        code = re.sub(r"%[^\r\n]*", "", self.code)
        tokens = code.replace("{", " { ").replace("}", " } ").split()
        program, rest = parse_block(tokens[1:])
        stack = [float(clip(x, self.domain[2 * j], self.domain[2 * j + 1]))
                 for j, x in enumerate(xs)]
        run(program, stack)
        out = [float(v) if not isinstance(v, bool) else 0.0 for v in stack[-(len(self.range) // 2):]]
        exact = [isinstance(v, int) and not isinstance(v, bool) for v in stack[-len(out):]]
        clipped = self.clip_range(out)
        return [int(v) if e else v for v, e in zip(clipped, exact)]


def parse_block(tokens):
    """A block's items up to its closing brace: numbers, operator names and
    nested blocks (lists); returns the items and the tokens after it."""
    items = []
    while tokens:
        token, tokens = tokens[0], tokens[1:]
        if token == "}":
            return items, tokens
        if token == "{":
            block, tokens = parse_block(tokens)
            items.append(block)
        elif token[0] in "0123456789.-":
            items.append(float(token) if "." in token else int(token))
        else:
            items.append(token)
    raise ValueError("unterminated block")


def to_int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def run(items, st):
    """Runs a block as the PostScript operators of the calculator define."""
    def num(v):
        return float(v)

    def both_int():
        return all(isinstance(v, int) and not isinstance(v, bool) for v in st[-2:])

    i = 0
    while i < len(items):
        item = items[i]
        i += 1
        if isinstance(item, (int, float)):
            st.append(item)
            continue
        if isinstance(item, list):
            if items[i] == "if":
                if st.pop():
                    run(item, st)
                i += 1
            else:
                else_block = items[i]
                if st.pop():
                    run(item, st)
                else:
                    run(else_block, st)
                i += 2
            continue
        op = item
        if op in ("add", "sub", "mul"):
            b, a = st.pop(), st.pop()
            ints = isinstance(a, int) and isinstance(b, int)
            r = a + b if op == "add" else a - b if op == "sub" else a * b
            st.append(r if ints else float(r))
        elif op == "div":
            b, a = st.pop(), st.pop()
            st.append(num(a) / num(b))
        elif op in ("idiv", "mod"):
            b, a = st.pop(), st.pop()
            q = abs(a) // abs(b) * (1 if (a >= 0) == (b >= 0) else -1)
            st.append(q if op == "idiv" else a - q * b)
        elif op in ("abs", "neg"):
            a = st.pop()
            st.append(abs(a) if op == "abs" else -a)
        elif op in ("ceiling", "floor", "round", "truncate"):
            a = st.pop()
            if isinstance(a, int):
                st.append(a)
            else:
                st.append(float({"ceiling": math.ceil, "floor": math.floor,
                                 "round": lambda v: math.floor(v + 0.5),
                                 "truncate": math.trunc}[op](a)))
        elif op == "sqrt":
            st.append(math.sqrt(num(st.pop())))
        elif op in ("sin", "cos"):
            a = math.radians(num(st.pop()))
            st.append(math.sin(a) if op == "sin" else math.cos(a))
        elif op == "atan":
            den, n = st.pop(), st.pop()
            angle = math.degrees(math.atan2(num(n), num(den)))
            st.append(angle + 360 if angle < 0 else angle)
        elif op == "exp":
            e, b = st.pop(), st.pop()
            st.append(num(b) ** num(e))
        elif op == "ln":
            st.append(math.log(num(st.pop())))
        elif op == "log":
            st.append(math.log10(num(st.pop())))
        elif op == "cvi":
            st.append(int(math.trunc(st.pop())))
        elif op == "cvr":
            st.append(float(st.pop()))
        elif op in ("eq", "ne", "gt", "ge", "lt", "le"):
            b, a = st.pop(), st.pop()
            r = {"eq": a == b, "ne": a != b, "gt": a > b, "ge": a >= b, "lt": a < b,
                 "le": a <= b}[op]
            st.append(bool(r))
        elif op in ("and", "or", "xor"):
            ints = both_int()
            b, a = st.pop(), st.pop()
            r = a & b if op == "and" else a | b if op == "or" else a ^ b
            st.append(r if ints else bool(r))
        elif op == "not":
            a = st.pop()
            st.append(not a if isinstance(a, bool) else ~a)
        elif op == "bitshift":
            s, a = st.pop(), st.pop()
            v = a & 0xFFFFFFFF
            st.append(to_int32(v << s if s >= 0 else v >> -s))
        elif op == "true":
            st.append(True)
        elif op == "false":
            st.append(False)
        elif op == "dup":
            st.append(st[-1])
        elif op == "exch":
            st[-1], st[-2] = st[-2], st[-1]
        elif op == "pop":
            st.pop()
        elif op == "copy":
            n = st.pop()
            if n:
                st.extend(st[-n:])
        elif op == "index":
            n = st.pop()
            st.append(st[-1 - n])
        elif op == "roll":
            j, n = st.pop(), st.pop()
            window = st[-n:]
            j %= n
            st[-n:] = window[n - j:] + window[:n - j]
        else:
            raise ValueError("unknown operator " + op)


# ---------------------------------------------------------------------------
# The table of functions

E1 = Exponential([0, 1], 2, [0], [1])
E3 = Exponential([0, 1], 1)
E_DOWN = Exponential([0, 1], 1, [1], [0])
S_SMALL = Sampled([0, 1], [0, 1], [5], 8, [0, 64, 255, 128, 32])
C_STEP = Calculator([0, 1], [0, 1], "{ dup 0.5 lt { 2 mul } { 0.5 mul 0.25 add } ifelse }")
T1 = Stitching([0, 1], [E1, E3, E_DOWN], [0.3, 0.6], [0, 1, 1, 0, 0, 1])

FUNCTIONS = {
    "sampled 1-in 8-bit": S_SMALL,
    "sampled 2-in 3-out 16-bit reversed encode": Sampled(
        [0, 1, -1, 1], [0, 1, -1, 1, 0, 2], [3, 4], 16,
        [(i * 7919) % 65536 for i in range(3 * 4 * 3)], encode=[0, 2, 3, 0],
        decode=[0, 1, -1, 1, 0, 4]),
    "sampled 4-bit encode decode clipped": Sampled(
        [0, 10], [-1, 1, 0, 2], [7], 4, [(i * 5) % 16 for i in range(14)], encode=[1, 5],
        decode=[-1.5, 1.5, 0, 2]),
    "sampled 3-in 12-bit": Sampled([0, 1, 0, 1, 0, 1], [0, 1], [2, 3, 2], 12,
                                   [(i * 1237) % 4096 for i in range(12)]),
    "sampled 1-bit": Sampled([0, 1], [0, 1], [9], 1, [1, 0, 1, 1, 0, 0, 1, 0, 1]),
    "sampled 2-bit size 1 input": Sampled([0, 1, 0, 1], [0, 1], [1, 4], 2, [3, 1, 2, 0]),
    "sampled 24-bit": Sampled([-2, 2], [0, 1], [3], 24, [0, 0x800000, 0xFFFFFF]),
    "sampled 32-bit 2-out": Sampled([0, 1], [0, 1, 0, 1], [4], 32,
                                    [0, 0xFFFFFFFF, 0x40000000, 0x80000000, 0xC0000000, 0x10,
                                     0xFFFFFFFF, 0]),
    "exponential square": E1,
    "exponential root 3-out with range": Exponential([0, 4], 0.5, [0.2, 0.4, 1], [1, 0, 0.5],
                                                     [0, 1, 0, 1, 0, 0.8]),
    "exponential default c0 c1": E3,
    "exponential cube over negatives": Exponential([-2, 2], 3, [1, 0], [2, -1]),
    "stitching three pieces": T1,
    "stitching nested reversed": Stitching(
        [-1, 2], [T1, S_SMALL, C_STEP], [0, 1.5], [1, 0, 0, 1, 0.2, 0.9], [0, 0.9]),
    "calculator trigonometry and if": Calculator(
        [0, 1], [-1, 1, -1, 1], "{ 360 mul dup sin exch cos dup 0.5 lt { 0.25 add } if }"),
    "calculator integer division": Calculator(
        [0, 1], [-100, 100, -100, 100], "{ 10 mul cvi dup 3 idiv exch 3 mod }"),
    "calculator atan": Calculator([-1, 1, -1, 1], [0, 360, -2, 2],
                                  "{ 2 copy atan 3 1 roll add }"),
    "calculator bitwise": Calculator(
        [0, 1], [-1000, 1000] * 5,
        "{ 100 mul cvi dup 5 and exch dup 3 or exch dup 6 xor exch dup not exch 2 bitshift }"),
    "calculator right shift": Calculator([0, 1], [0, 100], "{ 100 mul cvi -2 bitshift }"),
    "calculator booleans": Calculator(
        [0, 1], [0, 10] * 3,
        "{ dup 0.5 gt { 1 } { 0 } ifelse exch dup 0.25 lt exch dup 0.75 ge 3 -1 roll or"
        " exch 0.5 le and true xor false or { 2 } { 3 } ifelse"
        " dup 2 eq exch dup 3 ne 3 -1 roll and { 7 } { 8 } ifelse }"),
    "calculator powers and roots": Calculator(
        [0.5, 4, 0.5, 4], [-100, 100] * 3,
        "{ 2 copy exp 3 1 roll 2 copy div 3 1 roll exch sub abs sqrt }"),
    "calculator logarithms and rounding": Calculator(
        [0.5, 2], [-10, 10] * 7,
        "{ dup neg abs ln exch dup 1 add log exch dup floor exch dup ceiling exch"
        " dup round exch dup truncate exch cvr 2 index pop }"),
    "calculator integer arithmetic": Calculator(
        [0, 1], [-10000, 10000] * 3, "{ 1000 mul cvi dup 7 mul exch 13 sub dup abs exch neg }"),
    "calculator integer rounding": Calculator(
        [0, 1], [-100, 100] * 2,
        "{ 10 mul cvi dup ceiling exch floor add dup round exch truncate 3 mul sub"
        " dup 2.5 cvr mul }"),
    "calculator comment and nesting": Calculator(
        [0, 1], [0, 1], "{ % a comment\n dup 0.5 ge { dup 0.75 ge { pop 1 } { pop 0.5 } ifelse }"
                        " { pop 0 } ifelse }"),
}

# Functions the tool must refuse (exit 2), and one at the input limit it must take.
REFUSED = {
    "domain of 33 inputs": "<< /FunctionType 2 /Domain [%s] /N 1 >>" % " ".join(["0 1"] * 33),
    "sampled without range": "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>",
    "stitching with a two-input function": "<< /FunctionType 3 /Domain [0 1] /Functions"
                                           " [<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>]"
                                           " /Bounds [] /Encode [0 1] >>",
    "unknown type": "<< /FunctionType 1 /Domain [0 1] >>",
}


def grid(func):
    m = func.inputs
    per_input = []
    for j in range(m):
        lo, hi = func.domain[2 * j], func.domain[2 * j + 1]
        w = hi - lo
        values = [lo - 0.5 * w, lo, hi, hi + 0.5 * w]
        rng = random.Random(27 + j)
        count = 6 if m == 1 else 2
        values += [lo + w * rng.random() for _ in range(count)] + [lo + w / 2]
        per_input.append(values)
    points = [[]]
    for values in per_input:
        points = [p + [v] for p in points for v in values]
    return points


# ---------------------------------------------------------------------------
# The PDF file

def write_pdf(path, functions, extra):
    """Writes every function (sub-functions first) and the extra objects;
    sets each function's num and returns the numbers of the extra objects."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]

    def add(func):
        if func.num is not None:
            return
        for child in func.children():
            add(child)
        text, data = func.pdf()
        if data is None:
            bodies.append(("<< %s >>" % text).encode())
        else:
            bodies.append(("<< %s /Length %d >>\nstream\n" % (text, len(data))).encode() + data +
                          b"\nendstream")
        func.num = len(bodies)

    for func in functions:
        add(func)
    extra_nums = []
    for body in extra:
        bodies.append(body.encode())
        extra_nums.append(len(bodies))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(bodies, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)
    return extra_nums


def evaluate_with_tool(tool, path, num, xs):
    result = subprocess.run([tool, path, str(num)] + ["%.17g" % x for x in xs],
                            capture_output=True, text=True)
    return result.returncode, [float(line) for line in result.stdout.split()]


def main():
    tool = sys.argv[1]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "functions.pdf")
        refused = write_pdf(path, FUNCTIONS.values(), REFUSED.values())
        for name, func in FUNCTIONS.items():
            points = grid(func)
            status, got = evaluate_with_tool(tool, path, func.num, [x for p in points for x in p])
            n = len(got) // len(points) if status == 0 else 0
            for i, xs in enumerate(points):
                expected = func.evaluate(xs)
                mine = got[i * n:(i + 1) * n]
                ok = status == 0 and len(mine) == len(expected) and all(
                    g == e if isinstance(e, int) else abs(g - e) <= 1e-6
                    for g, e in zip(mine, expected))
                if ok:
                    passed += 1
                else:
                    failed += 1
                    print("FAILED %s at %s: expected %s, got %s (exit %d)" %
                          (name, xs, expected, mine, status))
        for (name, _), num in zip(REFUSED.items(), refused):
            status, _ = evaluate_with_tool(tool, path, num, [0.5])
            if status == 2:
                passed += 1
            else:
                failed += 1
                print("FAILED %s: exit %d, expected 2 (refused)" % (name, status))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
