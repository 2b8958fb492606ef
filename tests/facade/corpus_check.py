#!/usr/bin/env python3
"""Runs the split, merge and delete jobs over a corpus of real-world shapes of
PDF file and checks every output with qpdf and mutool.

The corpus is made here, in a temporary folder: files written by Ghostscript
and by mutool, their variants made with qpdf and mutool (object streams,
linearized, every kind of encryption, uncompressed, garbage-collected) and
hand-made files with the damage and oddities that real files carry (garbage
around the file, wrong offsets and lengths, missing keywords, updates,
hybrid tables, cycles in the page tree, odd file names).

For each file the jobs (through sheaf_jobs, which calls the document facade
as the application does) must find the reference's page count, write files
that qpdf --check finds clean, whose pages carry the text of the source pages
they were made from (mutool's text extraction), and leave the source's bytes
unchanged.

    corpus_check.py SHEAF_JOBS [--keep FOLDER] [--shard K/N] [-v]

--shard K/N runs the jobs on the K-th of every N files of the corpus (from
0), so that the corpus is checked by N runs side by side; each makes the
whole corpus, which takes a fraction of a second.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

JOBS = sys.argv[1]
failures = []


def option(name):
    """The value after name on the command line, or None."""
    at = sys.argv.index(name) if name in sys.argv else -1
    return sys.argv[at + 1] if 0 < at < len(sys.argv) - 1 else None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def tool(args):
    done = run(args)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed:\n{done.stderr.decode(errors='replace')}")


# --------------------------------------------------------------------------
# Hand-made files.


class Pdf:
    """Numbered objects written with a cross-reference table, a
    cross-reference stream or both (hybrid), with damage on request."""

    def __init__(self):
        self.objects = {}
        self.gens = {}
        self.trailer = b""

    def add(self, num, body):
        self.objects[num] = body if isinstance(body, bytes) else body.encode("latin-1")

    def stream(self, num, dict_entries, data, length=None):
        if isinstance(data, str):
            data = data.encode("latin-1")
        length = str(len(data)) if length is None else length
        self.add(num, f"<< {dict_entries} /Length {length} >>\nstream\n".encode() + data +
                 b"\nendstream")

    def build(self, eol=b"\n", endobj=True, xref="table", shift=0, first_entry=0,
              object_stream=(), trailer_extra=b""):
        """xref: "table", "stream" or "hybrid" (object_stream's objects in an
        object stream that only a cross-reference stream named by /XRefStm
        describes). shift moves every table offset; first_entry 1 starts the
        table at object 1 (a common writer fault)."""
        out = bytearray(b"%PDF-1.5" + eol + b"%\xe2\xe3\xcf\xd3" + eol)
        offsets = {}
        size = max(self.objects) + 1
        packed = [n for n in sorted(self.objects) if n in object_stream]
        for num in sorted(self.objects):
            if num in packed:
                continue
            offsets[num] = len(out)
            out += f"{num} {self.gens.get(num, 0)} obj".encode() + eol + self.objects[num] + eol
            if endobj:
                out += b"endobj" + eol
        stm = {}
        if packed:
            header, body = b"", b""
            for i, num in enumerate(packed):
                header += f"{num} {len(body)} ".encode()
                body += self.objects[num] + b"\n"
                stm[num] = i
            data = zlib.compress(header + body)
            offsets[size] = len(out)
            out += (f"{size} 0 obj\n<< /Type /ObjStm /N {len(packed)} /First {len(header)} "
                    f"/Filter /FlateDecode /Length {len(data)} >>\nstream\n").encode()
            out += data + b"\nendstream\nendobj\n"
            size += 1
        entry_end = b"\r\n" if eol == b"\r\n" else b" " + eol
        if xref in ("stream", "hybrid"):
            xrefnum = size
            size += 1
            stream_at = offsets[xrefnum] = len(out)
            rows = bytearray()
            for num in range(size):
                if num in stm:
                    rows += bytes([2]) + (xrefnum - 1).to_bytes(4, "big") + stm[num].to_bytes(
                        2, "big")
                elif num in offsets:
                    rows += bytes([1]) + offsets[num].to_bytes(4, "big") + bytes(2)
                else:
                    rows += bytes([0, 0, 0, 0, 0, 0xFF, 0xFF])
            data = zlib.compress(bytes(rows))
            out += (f"{xrefnum} 0 obj\n<< /Type /XRef /W [1 4 2] /Size {size} "
                    f"/Filter /FlateDecode /Length {len(data)} ").encode()
            out += self.trailer + trailer_extra + b" >>\nstream\n" + data
            out += b"\nendstream\nendobj\n"
            if xref == "stream":
                out += f"startxref\n{stream_at}\n%%EOF\n".encode()
                return bytes(out)
            trailer_extra += f" /XRefStm {stream_at}".encode()
        # In a hybrid file the table marks the packed objects free; only
        # readers of the stream find them.
        table_at = len(out)
        out += b"xref" + eol + f"{first_entry} {size - first_entry}".encode() + eol
        for num in range(first_entry, size):
            if num in offsets:
                out += f"{offsets[num] + shift:010d} {self.gens.get(num, 0):05d} n".encode()
                out += entry_end
            else:
                out += f"0000000000 {65535 if num == 0 else 0:05d} f".encode() + entry_end
        out += b"trailer" + eol + f"<< /Size {size} ".encode() + self.trailer + trailer_extra
        out += b" >>" + eol + b"startxref" + eol + str(table_at).encode() + eol + b"%%EOF" + eol
        return bytes(out)


def hand_made(pages=6, first=1):
    """A page tree two levels deep whose nodes pass down the resources, media
    box, crop box and rotation; each page shows "Hand page N"."""
    pdf = Pdf()
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    half = (pages + 1) // 2
    groups = [list(range(half)), list(range(half, pages))]
    kids = []
    num = 10
    for g, members in enumerate(groups):
        node = num
        num += 1
        page_refs = []
        for k in members:
            content, page = num, num + 1
            num += 2
            text = f"BT /F1 20 Tf 40 {300 + 10 * k} Td (Hand page {first + k}) Tj ET"
            pdf.stream(content, "", text)
            extra = " /Rotate 90" if k == 1 else ""
            pdf.add(page, f"<< /Type /Page /Parent {node} 0 R /Contents {content} 0 R{extra} >>")
            page_refs.append(f"{page} 0 R")
        attrs = " /Rotate 180" if g == 1 else ""
        pdf.add(node, f"<< /Type /Pages /Parent 2 0 R /Kids [{' '.join(page_refs)}] "
                      f"/Count {len(members)}{attrs} >>")
        kids.append(f"{node} 0 R")
    pdf.add(2, f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} "
               "/MediaBox [0 0 400 500] /CropBox [0 0 380 480] "
               "/Resources << /Font << /F1 3 0 R >> >> >>")
    pdf.add(4, "<< /Title (Hand made) /Producer (corpus) >>")
    pdf.trailer = b"/Root 1 0 R /Info 4 0 R"
    return pdf


def rich(pages=5):
    """Pages with links between them and to the web, a form field, an
    outline, named destinations, page labels, an open action, a structure
    tree, a title in UTF-16 with characters beyond Latin-1, objects of
    generation 1, a content array with a missing part, shared resources and
    an image; references that lead nowhere."""
    pdf = Pdf()
    page_num = [20 + 2 * k for k in range(pages)]
    content_num = [21 + 2 * k for k in range(pages)]
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R /PageMode /UseOutlines "
               f"/OpenAction [{page_num[2]} 0 R /Fit] /PageLabels << /Nums [0 << /S /r >> 2 "
               "<< /S /D /P (A-) >>] >> /Names << /Dests << /Names [(third) "
               f"[{page_num[2]} 0 R /XYZ 0 0 0]] >> >> /AcroForm << /Fields [7 0 R] >> "
               "/StructTreeRoot 9 0 R /MarkInfo << /Marked true >> /Lang (en) >>")
    pdf.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pdf.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0]))
    pdf.add(5, f"<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>")
    pdf.add(6, f"<< /Title (Second) /Parent 5 0 R /Dest [{page_num[1]} 0 R /Fit] >>")
    pdf.add(7, f"<< /FT /Tx /T (name) /V (value) /Rect [10 10 110 30] /Subtype /Widget "
               f"/P {page_num[1]} 0 R /DA (/Helv 0 Tf 0 g) >>")
    pdf.add(9, f"<< /Type /StructTreeRoot /K 10 0 R /ParentTree << /Nums [0 [10 0 R]] >> >>")
    pdf.add(10, f"<< /Type /StructElem /S /P /P 9 0 R /Pg {page_num[0]} 0 R /K 0 >>")
    pdf.add(11, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /URI "
                "/URI (https://example.org/) >> >>")
    pdf.add(8, "<< /Title <FEFF004300680061007000740065007200204E2D6587002003A9> "
               "/Author (J\\366rg \\(test\\)) /Subject (Links and forms) >>")
    kids = []
    for k in range(pages):
        text = f"BT /F1 18 Tf 40 300 Td (Rich page {k + 1}) Tj ET q 20 0 0 20 200 200 cm /Im0 Do Q"
        if k == 0:
            text = "/P << /MCID 0 >> BDC " + text + " EMC"
        pdf.stream(content_num[k], "", text)
        annots = [f"11 0 R"]
        if k < pages - 1:
            annots.append(f"<< /Type /Annot /Subtype /Link /Rect [0 60 50 110] /Border [0 0 1] "
                          f"/Dest [{page_num[k + 1]} 0 R /XYZ null null null] >>")
        if k == 1:
            annots.append("7 0 R")
        contents = f"{content_num[k]} 0 R"
        if k == 3:
            contents = f"[{content_num[k]} 0 R 99 0 R]"
        extra = " /StructParents 0" if k == 0 else ""
        pdf.add(page_num[k], f"<< /Type /Page /Parent 2 0 R /Contents {contents} "
                             f"/Annots [{' '.join(annots)}]{extra} /Resources 12 0 R >>")
        kids.append(f"{page_num[k]} 0 R")
    pdf.add(12, "<< /Font << /F1 3 0 R >> /XObject << /Im0 4 0 R >> /ProcSet [/PDF /Text] >>")
    pdf.add(2, f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} "
               "/MediaBox [0 0 400 400] >>")
    pdf.trailer = b"/Root 1 0 R /Info 8 0 R /ID [<0123456789abcdef0123456789abcdef> " \
                  b"<0123456789abcdef0123456789abcdef>]"
    return pdf


def incremental_update(base, objects, prev_override=None, root=b"1 0 R", size=None):
    """Appends an update section replacing objects ({num: body})."""
    m = re.findall(rb"startxref\s+(\d+)", base)
    prev = int(m[-1]) if prev_override in (None, "self") else prev_override
    out = bytearray(base)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    for num, body in objects.items():
        offsets[num] = len(out)
        out += f"{num} 0 obj\n".encode() + body + b"\nendobj\n"
    at = len(out)
    if prev_override == "self":
        prev = at
    out += b"xref\n"
    for num in sorted(offsets):
        out += f"{num} 1\n{offsets[num]:010d} 00000 n \n".encode()
    size = size or max(offsets) + 1
    sizes = re.findall(rb"/Size (\d+)", base)
    if sizes:
        size = max(size, int(sizes[-1]))
    out += f"trailer\n<< /Size {size} /Root ".encode() + root + f" /Prev {prev} >>\n".encode()
    out += f"startxref\n{at}\n%%EOF\n".encode()
    return bytes(out)


# --------------------------------------------------------------------------
# Oracles.


def page_texts(files):
    """{(path, password): [page text without white space] or None} and
    {(path, password): [title, author, subject] or None}, all read by one
    mutool process."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_texts.js")
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        for path, password in files:
            f.write(f"{path}\t{password or ''}\n")
    done = run(["mutool", "run", script, f.name])
    os.unlink(f.name)
    lines = done.stdout.decode("utf-8", errors="replace").splitlines()
    if len(lines) != len(files):
        sys.exit(f"mutool run gave {len(lines)} lines for {len(files)} files:\n"
                 f"{done.stderr.decode(errors='replace')[:2000]}")
    texts, infos = {}, {}
    for key, line in zip(files, lines):
        read = json.loads(line)
        if read is None:
            # mutool's script interface fails some deep page trees that its
            # text output reads.
            args = ["mutool", "draw", "-F", "txt", "-o", "-"] + (["-p", key[1]] if key[1] else [])
            drawn = run(args + [key[0]])
            if drawn.returncode == 0:
                pages = drawn.stdout.decode("utf-8", errors="replace").split("\f")[:-1]
                read = {"pages": pages, "info": None}
        texts[key] = None if read is None else [re.sub(r"\s+", "", p) for p in read["pages"]]
        infos[key] = None if read is None else read["info"]
    return texts, infos


def qpdf_check(path, password=None):
    done = run(["qpdf", "--check", f"--password={password or ''}", path])
    if done.returncode != 0:
        return (done.stdout + done.stderr).decode(errors="replace").strip()
    return ""


def encryption(path, password):
    """The lines of qpdf's account of the file's protection that the delete
    job keeps (not the key, which it may choose anew)."""
    done = run(["qpdf", "--show-encryption", f"--password={password or ''}", path])
    lines = done.stdout.decode(errors="replace").splitlines()
    return [line for line in lines if re.match(r"(R =|P =|User password|File is not|stream|"
                                                r"string|file)", line)]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# --------------------------------------------------------------------------
# Jobs and checks.


def jobs(*args):
    done = run([JOBS, *args])
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(
        errors="replace")


# Sources whose stream data qpdf --check finds damaged.
DAMAGED_DATA = {"content with broken Flate data"}


class FileRun:
    """The jobs run on one source file; the text comparisons wait for one
    mutool run over every output."""

    def __init__(self, work, label, path, reference, password, merge_with):
        self.label, self.path, self.reference, self.password = label, path, reference, password
        # Outputs go to folders with spaces and characters beyond ASCII.
        self.out = os.path.join(work, "out ü文件 " + hashlib.sha1(label.encode()).hexdigest()[:12])
        self.merge_with = merge_with
        self.failures = []
        # (label, output path, password, [(reference path, page index)])
        self.outputs = []

    def fail(self, message):
        self.failures.append(f"{self.label}: {message}")

    def job(self, what, *args):
        code, log, err = jobs(*args)
        if code != 0:
            self.fail(f"{what} failed: {(err or log)[:300]}")
        return log

    def expect(self, what, path, pages, password=None, reference=None):
        if not os.path.exists(path):
            self.fail(f"{what}: no output {os.path.basename(path)}")
            return
        problems = qpdf_check(path, password)
        # Stream data damaged in the source stay so in the copy, which takes
        # them byte for byte.
        if problems and self.label in DAMAGED_DATA:
            problems = "\n".join(line for line in problems.splitlines()
                                 if line.startswith("WARNING") and
                                 "output may still be valid" not in line)
        if problems:
            self.fail(f"{what}: qpdf --check on {os.path.basename(path)}:\n{problems[:600]}")
        self.outputs.append((f"{self.label} {what}", path, password,
                             [(reference or self.reference, p) for p in pages],
                             what != "merge"))

    def run(self, count):
        """count: the reference's page count."""
        before = digest(self.path)
        pw = [self.password] if self.password else []
        os.makedirs(self.out, exist_ok=True)
        # Every job in one run of the driver; its first line is the split
        # job's opening of the source.
        log = self.job("jobs", "all", self.path, self.out, self.merge_with, *pw)
        m = re.search(r"open (-?\d+) pages (\d+)", log)
        if not m or int(m.group(2)) != count:
            self.fail(f"open gave {log.strip()[:300]} (want {count} pages)")
            return self
        for k in range((count + 3) // 4):
            self.expect("split", os.path.join(self.out, f"part_{k + 1:04d}.pdf"),
                        range(4 * k, min(4 * k + 4, count)))
        picked = [count, 1] if count > 1 else [1]
        self.expect("pick", os.path.join(self.out, "picked.pdf"), [p - 1 for p in picked])
        if count > 1:
            self.expect("delete", os.path.join(self.out, "deleted.pdf"), range(1, count))
        if not self.password:
            self.expect("merge", os.path.join(self.out, "merged.pdf"), range(count))
            self.outputs[-1][3].append((self.merge_with, 0))
            self.outputs[-1][3].append((self.reference, count - 1))
        if self.password or self.label.startswith(("RC4", "AES", "gs", "non-ASCII")):
            self.overwrite(count)
        if digest(self.path) != before:
            self.fail("the source changed")
        return self

    def overwrite(self, count):
        """Deletes page 1 of a copy over itself, as the delete job does: the
        result keeps the protection."""
        copy = os.path.join(self.out, "overwrite.pdf")
        shutil.copyfile(self.path, copy)
        self.job("overwrite", "delete", copy, copy, "1", "1", *([self.password] if self.password
                                                                 else []))
        self.expect("overwrite", copy, range(1, count), self.password)
        kept = encryption(self.path, self.password)
        if kept and encryption(copy, self.password) != kept:
            self.fail(f"overwritten file has other protection: {encryption(copy, self.password)}")


# --------------------------------------------------------------------------
# The corpus.


POSTSCRIPT = b"""%!PS
/Helvetica findfont 24 scalefont setfont
1 1 7 { /n exch def
  72 700 moveto (Marker page ) show n 10 string cvs show
  0.5 setgray 72 72 n 20 mul 100 rectfill 0 setgray
  /Times-Roman findfont 12 scalefont setfont
  72 650 moveto (Second font line ) show n 3 string cvs show
  /Helvetica findfont 24 scalefont setfont
  showpage } for
"""


def tool_made(work):
    """(name, path) of files made by Ghostscript and mutool."""
    ps = os.path.join(work, "pages.ps")
    with open(ps, "wb") as f:
        f.write(POSTSCRIPT)
    gs = os.path.join(work, "gs.pdf")
    tool(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={gs}", ps])
    pages = []
    for k in range(1, 5):
        page = os.path.join(work, f"page{k}.txt")
        with open(page, "w") as f:
            f.write("%%MediaBox 0 0 300 400\n%%Font F1 Times-Roman\n")
            if k == 3:
                f.write("%%Rotate 270\n")
            f.write(f"BT /F1 16 Tf 30 300 Td (Created page {k}) Tj ET\n")
        pages.append(page)
    created = os.path.join(work, "created.pdf")
    tool(["mutool", "create", "-o", created, *pages])
    return gs, created


def corpus(work):
    """Yields (label, path, reference path, password)."""
    gs, created = tool_made(work)
    hand = os.path.join(work, "hand.pdf")
    base = hand_made()
    with open(hand, "wb") as f:
        f.write(base.build())

    def path(name):
        return os.path.join(work, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)
        return path(name)

    with open(path("rich.pdf"), "wb") as f:
        f.write(rich().build())
    for name in ("gs", "created", "hand", "rich"):
        yield name, path(name + ".pdf"), path(name + ".pdf"), None

    qpdf_variants = [
        ("object streams", ["--object-streams=generate"]),
        ("linearized", ["--linearize"]),
        ("qdf", ["--qdf", "--object-streams=disable"]),
        ("uncompressed", ["--stream-data=uncompress", "--object-streams=preserve"]),
        ("linearized object streams", ["--linearize", "--object-streams=generate"]),
    ]
    for source in (gs, hand, path("rich.pdf")):
        for name, args in qpdf_variants[:3] if source != gs else qpdf_variants:
            out = path(f"{os.path.basename(source)[:-4]}-{name.replace(' ', '_')}.pdf")
            tool(["qpdf", *args, source, out])
            yield f"{os.path.basename(source)} {name}", out, source, None

    encryptions = [
        ("RC4 40", ["40"], []),
        ("RC4 128", ["128", "--use-aes=n"], []),
        ("AES-128", ["128", "--use-aes=y"], []),
        ("AES-256", ["256"], []),
        ("AES-128 object streams", ["128", "--use-aes=y"], ["--object-streams=generate"]),
        ("AES-256 linearized", ["256"], ["--linearize"]),
        ("AES-256 revision 5", ["256", "--force-R5"], []),
        ("AES-128 clear metadata", ["128", "--use-aes=y", "--cleartext-metadata"], []),
    ]
    for name, args, others in encryptions:
        # Files protected without an open password have their own tests.
        for user in ("secret",) + (("",) if name.startswith("AES-256") else ()):
            out = path(f"enc-{name.replace(' ', '_')}-{user or 'open'}.pdf")
            tool(["qpdf", "--allow-weak-crypto", *others, "--encrypt", user, "owner", *args, "--",
                  gs, out])
            yield f"{name} user password '{user}'", out, gs, user or None

    for name, args in [("clean -gggg", ["-gggg"]), ("clean -d", ["-d"]), ("clean -l", ["-l"]),
                       ("clean -a", ["-a"])]:
        out = path(f"mutool{args[0]}.pdf")
        tool(["mutool", "clean", *args, gs, out])
        yield f"mutool {name}", out, gs, None
    merged = path("mutool-merge.pdf")
    tool(["mutool", "merge", "-o", merged, created, gs, "2-3", hand])
    yield "mutool merge", merged, merged, None
    qmerged = path("qpdf-pages.pdf")
    tool(["qpdf", "--empty", "--pages", hand, "3,1", gs, "z-1", created, "--", qmerged])
    yield "qpdf --pages", qmerged, qmerged, None

    # Hand-made damage.
    plain = base.build()
    qdf = open(path("hand-qdf.pdf"), "rb").read()
    yield "leading garbage", write("lead.pdf", b"GARBAGE\x00\xff" * 60 + plain), hand, None
    yield "trailing garbage", write("trail.pdf", plain + b"\x00" * 300 + b"<html>junk</html>\n"
                                    * 20), hand, None
    at = plain.rfind(b"startxref\n") + len(b"startxref\n")
    yield "wrong startxref", write("startxref.pdf", plain[:at] + b"123" + plain[
        plain.index(b"\n", at):]), hand, None
    yield "table offsets shifted", write("shifted.pdf", base.build(shift=7)), hand, None
    # One object moved by an editor that did not mend the table.
    moved = hand_made()
    moved_bytes = moved.build()
    at = moved_bytes.index(b"\nxref")
    entries = moved_bytes[at:].split(b"\n")
    entries[3 + 15] = b"%010d" % (int(entries[3 + 15][:10]) + 5) + entries[3 + 15][10:]
    yield "one object away from its offset", write("moved.pdf", moved_bytes[:at] + b"\n".join(
        entries)), hand, None
    yield "table starting at object 1", write("first1.pdf", base.build(first_entry=1)), hand, None
    yield "no endobj", write("noendobj.pdf", base.build(endobj=False)), hand, None
    yield "CR line ends", write("cr.pdf", base.build(eol=b"\r")), hand, None
    yield "CRLF line ends", write("crlf.pdf", base.build(eol=b"\r\n")), hand, None
    yield "cross-reference stream", write("xrefstm.pdf", base.build(xref="stream")), hand, None
    yield "object stream, stream table", write("objstm.pdf", base.build(
        xref="stream", object_stream=(1, 2, 3, 10, 12, 14))), hand, None
    yield "hybrid", write("hybrid.pdf", base.build(
        xref="hybrid", object_stream=(3, 10, 12, 14))), hand, None
    cut = plain[:plain.rfind(b"xref")]
    yield "no table at all", write("notable.pdf", cut), hand, None
    yield "truncated in the table", write("cut.pdf", plain[:plain.rfind(b"trailer") - 5]), hand, None

    # Downloads cut short inside a page's content: the pages before it stay.
    for page, kept in ((6, 5), (3, 2)):
        at = plain.index(f"(Hand page {page})".encode()) + 5
        first = path(f"hand-first-{kept}.pdf")
        tool(["qpdf", "--empty", "--pages", hand, f"1-{kept}", "--", first])
        yield f"cut inside page {page}", write(f"cut-{page}.pdf", plain[:at]), first, None

    def with_length(value):
        """Every content stream's /Length replaced by value(real length)."""
        def edit(m):
            return b"/Length " + value(int(m.group(1))).encode() + b" >>\nstream"
        return re.sub(rb"/Length (\d+) >>\nstream", edit, plain)
    yield "lengths too short", write("short.pdf", with_length(lambda n: str(n - 9))), hand, None
    yield "lengths too long", write("long.pdf", with_length(lambda n: str(n + 40))), hand, None
    yield "lengths negative", write("negative.pdf", with_length(lambda n: "-5")), hand, None
    yield "lengths of missing objects", write("dangling.pdf", with_length(
        lambda n: "999 0 R")), hand, None
    yield "indirect lengths (qdf)", path("hand-qdf.pdf"), hand, None
    # qdf keeps indirect lengths in objects after their streams: damaged so
    # that the table must be rebuilt before they can be found.
    at = qdf.rfind(b"startxref\n") + len(b"startxref\n")
    yield "indirect lengths after a rebuild", write("qdf-rebuilt.pdf", qdf[:at] + b"7" + qdf[
        qdf.index(b"\n", at):]), hand, None

    revised = incremental_update(plain, {
        13: b"<< /Length 38 >>\nstream\nBT /F1 20 Tf 40 300 Td (Revised) Tj ET\nendstream"})
    yield "incremental update", write("update.pdf", revised), write("update-ref.pdf", revised), \
        None
    twice = incremental_update(revised, {4: b"<< /Title (Second revision) >>"})
    yield "two updates", write("update2.pdf", twice), path("update-ref.pdf"), None
    loop = incremental_update(plain, {4: b"<< /Title (Loop) >>"}, prev_override="self")
    yield "Prev pointing at itself", write("prevloop.pdf", loop), hand, None
    lin = open(path("hand-linearized.pdf"), "rb").read()
    yield "linearized with an update", write("lin-update.pdf", incremental_update(
        lin, {100: b"<< /Title (Updated) >>"}, root=re.search(
            rb"/Root (\d+ \d+ R)", lin).group(1))), hand, None

    packed = open(path("gs-object_streams.pdf"), "rb").read()
    root = re.search(rb"/Root (\d+ \d+ R)", packed).group(1)
    yield "classic update over a cross-reference stream", write("stream-update.pdf", incremental_update(
        packed, {900: b"<< /Title (Updated) >>"}, root=root)), gs, None

    cycle = hand_made()
    cycle.add(11, cycle.objects[11].replace(b"/Kids [", b"/Kids [2 0 R 11 0 R "))
    yield "Kids cycle", write("cycle.pdf", cycle.build()), hand, None
    wrong_count = hand_made()
    wrong_count.add(2, wrong_count.objects[2].replace(b"/Count 6", b"/Count 60"))
    yield "wrong Count", write("count.pdf", wrong_count.build()), hand, None
    no_type = hand_made()
    no_type.add(13, no_type.objects[13].replace(b"/Type /Page ", b""))
    yield "page without Type", write("notype.pdf", no_type.build()), hand, None

    deep = Pdf()
    deep.add(1, "<< /Type /Catalog /Pages 100 0 R >>")
    deep.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    # A chain of 60 nodes (mutool reads little deeper), each with a page and the
    # next node as kids.
    levels = 60
    for level in range(levels):
        node, page, content = 100 + level, 1000 + level, 2000 + level
        kids = f"{page} 0 R" + (f" {node + 1} 0 R" if level + 1 < levels else "")
        parent = f" /Parent {node - 1} 0 R" if level else ""
        deep.add(node, f"<< /Type /Pages{parent} /Kids [{kids}] /Count {levels - level} >>")
        deep.stream(content, "", f"BT /F1 20 Tf 40 300 Td (Deep page {level + 1}) Tj ET")
        deep.add(page, f"<< /Type /Page /Parent {node} 0 R /Contents {content} 0 R "
                       "/MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>")
    deep.trailer = b"/Root 1 0 R"
    yield "page tree 60 levels deep", write("deep.pdf", deep.build()), path("deep.pdf"), None

    bare = hand_made()
    # Page 2 without content or resources of its own, page 3 with null ones.
    bare.add(14, b"<< /Type /Page /Parent 10 0 R >>")
    bare.add(16, b"<< /Type /Page /Parent 10 0 R /Contents 15 0 R /Resources null >>")
    yield "pages without contents or with null resources", write("bare.pdf", bare.build()), path(
        "bare.pdf"), None

    odd = hand_made()
    # Kids naming a missing object, null, a number and the catalog.
    odd.add(10, odd.objects[10].replace(b"/Kids [", b"/Kids [77 0 R null 5 1 0 R "))
    yield "Kids with missing objects, null, a number and the catalog", write(
        "oddkids.pdf", odd.build()), hand, None
    gens = hand_made()
    # Page 1 and its content become generation 3 in their headers, the
    # table and every reference.
    for num in (12, 13):
        gens.gens[num] = 3
        for other in gens.objects:
            gens.objects[other] = re.sub(rf"\b{num} 0 R".encode(), f"{num} 3 R".encode(),
                                         gens.objects[other])
    yield "objects of generation 3", write("gens.pdf", gens.build()), hand, None
    yield "header version 2.0 after a BOM and blank lines", write(
        "bom.pdf", b"\xef\xbb\xbf\r\n\n" + plain.replace(b"%PDF-1.5", b"%PDF-2.0", 1)), hand, None
    yield "table lines of 19 bytes", write("short-lines.pdf", base.build().replace(
        b" n \n", b" n\n").replace(b" f \n", b" f\n")), hand, None
    yield "trailer Size too small", write("size.pdf", plain.replace(
        b"/Size 24", b"/Size 3")), hand, None
    twice = plain + b"14 0 obj\n<< /Type /Page /Parent 10 0 R /Contents 13 0 R >>\nendobj\n"
    yield "object defined again behind the end", write("twice.pdf", twice), hand, None
    bad_flate = hand_made()
    bad_flate.stream(15, "/Filter /FlateDecode", zlib.compress(
        b"BT /F1 20 Tf 40 320 Td (Hand page 3) Tj ET")[:-9])
    yield "content with broken Flate data", write("badflate.pdf", bad_flate.build()), path(
        "badflate.pdf"), None

    # A wrong startxref in files whose objects lie in object streams, behind
    # cross-reference streams, or are encrypted: the rebuild must find them.
    def wrong_startxref(data):
        at = data.rfind(b"startxref") + len(b"startxref\n")
        return data[:at] + b"17" + data[data.index(b"\n", at):]
    for name, reference, password in [
            ("gs-object_streams.pdf", gs, None), ("objstm.pdf", hand, None),
            ("xrefstm.pdf", hand, None), ("hybrid.pdf", hand, None),
            ("enc-RC4_128-secret.pdf", gs, "secret"),
            ("enc-AES-128_object_streams-secret.pdf", gs, "secret"),
            ("enc-AES-256-open.pdf", gs, None)]:
        damaged = write("broken-" + name, wrong_startxref(open(path(name), "rb").read()))
        yield f"{name} with a wrong startxref", damaged, reference, password

    # Odd file names.
    long_name = "Ünïcødé Ωmega 文件 " + "ø" * 60 + ".pdf"
    shutil.copyfile(hand, path(long_name))
    yield "non-ASCII long name", path(long_name), hand, None
    spaced = path("quote's & space #1 (copy).pdf")
    shutil.copyfile(gs, spaced)
    yield "name with quotes and #", spaced, gs, None


def main():
    started = time.monotonic()
    keep = option("--keep")
    shard, shards = map(int, (option("--shard") or "0/1").split("/"))
    work = keep or tempfile.mkdtemp(prefix="sheaf-corpus-")
    os.makedirs(work, exist_ok=True)
    try:
        made = list(corpus(work))
        files = made[shard::shards]
        print(f"corpus of {len(made)} files made in {time.monotonic() - started:.1f} s; "
              f"shard {shard} of {shards} runs {len(files)}")
        if not files:
            sys.exit("no files in the shard")
        created = os.path.join(work, "created.pdf")
        references = sorted({reference for _, _, reference, _ in files} | {created})
        texts, _ = page_texts([(r, None) for r in references])
        unread = [r for r in references if texts[(r, None)] is None]
        if unread:
            sys.exit(f"mutool cannot read the references {unread}")
        runs = [FileRun(work, label, path, reference, password, created)
                for label, path, reference, password in files]
        # Each run starts a process at a time; CTest gives each shard that many.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            list(pool.map(lambda r: r.run(len(texts[(r.reference, None)])), runs))
        outputs = [o for r in runs for o in r.outputs]
        print(f"jobs run by {time.monotonic() - started:.1f} s")
        sources = {(r.path, r.password): r for r in runs}
        got, infos = page_texts(list(sources) +
                                [(path, password) for _, path, password, _, _ in outputs])
        for r in runs:
            failures.extend(r.failures)
        for (label, path, password, pages, keeps_info), r in zip(
                outputs, [r for r in runs for _ in r.outputs]):
            want = [texts[(reference, None)][p] for reference, p in pages]
            have = got[(path, password)]
            if have != want:
                failures.append(f"{label}: {os.path.basename(path)} has texts "
                                f"{have and have[:4]}, want {want[:4]}")
            # Split and delete outputs carry the source's information.
            source_info = infos[(r.path, r.password)]
            if keeps_info and source_info and infos[(path, password)] != source_info:
                failures.append(f"{label}: {os.path.basename(path)} has information "
                                f"{infos[(path, password)]}, the source {source_info}")
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f if "-v" in sys.argv else f.splitlines()[0][:200])
    print(f"{len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
