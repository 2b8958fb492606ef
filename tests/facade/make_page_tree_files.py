#!/usr/bin/env python3
"""Writes PDF files whose page trees test what reading and copying pages costs:
page counts far above the pages a file holds, warnings of many causes, trees
thousands of levels deep, loops far down a tree, beside valid files of the
same shapes (a deep tree inheriting its attributes from many levels).

    make_page_tree_files.py FOLDER [--scale S] [NAME...]

--scale divides the sizes of the large shapes (the sanitizer build opens
smaller copies that reach the same code: the chains' nodes weigh as many
times more, to outgrow the object cache as the full chains do). Each file is FOLDER/NAME.pdf; a
file with pages to check has FOLDER/NAME.expected beside it, one line per
page: "media crop rotate font", boxes as x1,y1,x2,y2 and font the resource
name the page's text is shown with (and shows)."""
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_walk_files import Pdf, ref, weight  # noqa: E402


def stream(data, extra=""):
    return b"<< /Length %d %s >>\nstream\n%s\nendstream" % (len(data), extra.encode(), data)


def text_page(pdf, font):
    """A content stream that shows the font's resource name in that font."""
    return pdf.add(stream(b"BT /%s 24 Tf 20 20 Td (%s) Tj ET" % (font.encode(), font.encode())))


def free_entries(entries, rows):
    """One page under a root whose Count is 10 below the entries of a
    cross-reference stream that frees all but the document's own objects (and
    object 5, which the older section has in use): some kilobytes of file
    naming millions of entries. rows "alike" gives every free entry the same
    fields; "linked" makes each name the next, as a free list does, and the
    file grows with them; "alternating" frees every other number from 5 on
    and has the others in use, in an object stream that is not there."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count %d >>" % (entries - 10))
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>")
    pdf.add(stream(b"0 0 1 rg 10 10 50 50 re f"))
    pdf.add("(freed by the newer section)")
    objects = pdf.build(table=False)
    objects = objects[:objects.rindex(b"trailer")]
    offsets = {n: objects.index(b"\n%d 0 obj\n" % n) + 1 for n in range(1, 6)}
    out, size = [objects], len(objects)
    rows_of_base = b"\0\0\0\0\0\xff" + b"".join(b"\1" + offsets[n].to_bytes(4, "big") + b"\0"
                                               for n in range(1, 6))
    older = size
    out.append(b"6 0 obj\n" + stream(zlib.compress(rows_of_base, 9),
                                     "/Type /XRef /Size 6 /W [1 4 1] /Root 1 0 R "
                                     "/Filter /FlateDecode") + b"\nendobj\n")
    size += len(out[-1])
    level = 9
    if rows == "linked":
        widths = "[1 3 1]"
        freed = b"".join(b"\0" + ((n + 1) % entries).to_bytes(3, "big") + b"\1"
                         for n in range(5, entries))
        # The higher levels take seconds over a free list's counting.
        level = 1
    elif rows == "alternating":
        widths = "[1 3 1]"
        pair = b"\0\0\0\0\0" + b"\2\0\0\0\0"
        freed = (pair * ((entries - 5) // 2 + 1))[:5 * (entries - 5)]
    else:
        widths = "[1 0 1]"
        freed = b"\0\0" * (entries - 5)
    out.append(b"7 0 obj\n" + stream(zlib.compress(freed, level),
                                     "/Type /XRef /Size %d /Index [5 %d] /W %s /Prev %d "
                                     "/Root 1 0 R /Filter /FlateDecode"
                                     % (entries, entries - 5, widths, older)) + b"\nendobj\n")
    out.append(b"startxref\n%d\n%%%%EOF\n" % size)
    return b"".join(out)


def warnings_of_many_causes(bad_kids, bad_pages):
    """bad_kids kids that are no page (numbers, nulls, missing objects),
    bad_pages pages whose Contents is a number, one good page and a Count one
    above them: the last page cannot be had."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    root = pdf.reserve()
    strays = ["7", "null", "999 0 R"]
    kids = [strays[k % 3] for k in range(bad_kids)]
    for _ in range(bad_pages):
        kids.append(ref(pdf.add("<< /Type /Page /Parent 2 0 R /Contents 7 >>")))
    kids.append(ref(pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>")))
    pdf.set(root, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), bad_pages + 2))
    return pdf.build()


def chain(links, loop, scale):
    """links single-kid nodes of Count 1 above one page, or, with loop, the
    deepest naming the root again instead; each node weighs what scale nodes
    weigh, so that the chain outgrows the object cache at every scale."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    pad = weight(scale)
    for i in range(links):
        num = 2 + i
        parent = "/Parent %s " % ref(num - 1) if i else ""
        kid = 2 if loop and i + 1 == links else num + 1
        pdf.add("<< /Type /Pages %s/Count 1 %s/Kids [%s] >>" % (parent, pad, ref(kid)))
    if not loop:
        pdf.add("<< /Type /Page /Parent %s /MediaBox [0 0 200 100] >>" % ref(links + 1))
    return pdf.build()


def comb(levels, inherited, expected, shared_contents=False):
    """levels nested nodes, each with a page of its own before the next node,
    the deepest with two pages: levels + 1 pages. inherited(level) gives the
    entries a node sets for what is below it; the page at level k is 100 + k
    points wide unless its node's entries say otherwise. Lines for the
    .expected file are appended to expected. With shared_contents every page
    shows the same content stream."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    nodes = [pdf.reserve() for _ in range(levels)]
    fonts = {}
    shared = None
    state = {"media": None, "crop": None, "rotate": 0, "font": None}
    for level, node in enumerate(nodes):
        entries = inherited(level)
        parent = "/Parent %s " % ref(nodes[level - 1]) if level else ""
        own = ""
        for key, value in entries.items():
            state[key] = value
            if key == "font":
                if value not in fonts:
                    fonts[value] = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /%s >>"
                                           % ("Helvetica" if value == "F1" else "Courier"))
                own += "/Resources << /Font << /%s %s >> >> " % (value, ref(fonts[value]))
            elif key == "rotate":
                own += "/Rotate %d " % value
            else:
                own += "/%s [%s] " % ("MediaBox" if key == "media" else "CropBox",
                                       " ".join("%g" % v for v in value))
        pages = [level] if level + 1 < levels else [level, level + 1]
        page_nums = []
        for k in pages:
            media = state["media"] or (0, 0, 100 + k, 100)
            own_media = "" if state["media"] else "/MediaBox [0 0 %d 100] " % (100 + k)
            if not shared_contents:
                contents = text_page(pdf, state["font"])
            elif not shared:
                contents = shared = text_page(pdf, state["font"])
            page_nums.append(pdf.add("<< /Type /Page /Parent %s %s/Contents %s >>"
                                     % (ref(node), own_media, ref(contents))))
            crop = state["crop"] or media
            crop = (max(crop[0], media[0]), max(crop[1], media[1]),
                    min(crop[2], media[2]), min(crop[3], media[3]))
            expected.append("%s %s %d %s" % (",".join("%g" % v for v in media),
                                             ",".join("%g" % v for v in crop),
                                             state["rotate"], state["font"]))
        kids = [ref(p) for p in page_nums]
        if level + 1 < levels:
            kids.insert(1, ref(nodes[level + 1]))
        pdf.set(node, "<< /Type /Pages %s/Count %d %s/Kids [%s] >>"
                % (parent, levels + 1 - level, own, " ".join(kids)))
    return pdf.build()


WRONG_COUNTS = {"low": (3, 2), "high": (7, 4), "negative": (-5, -3), "zero": (0, 0),
                "real": ("5.0", "3.0")}


def wrong_count(place, wrong, expected):
    """Five pages, 101 to 105 points wide, showing P1 to P5 in fonts of
    those names, the middle three under node A:
    the root holds page 1, A and page 5 ("root", "inner"), or page 1 and node
    B, which holds A and page 5 ("nested"). The root's Count ("root") or A's
    ("inner", "nested") is wrong as WRONG_COUNTS says: below the pages, above
    them, negative, zero or a real number; every other Count is right."""
    root_count, a_count = WRONG_COUNTS[wrong]
    if place != "root":
        root_count = 5
    else:
        a_count = 3
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    root = pdf.reserve()
    b = pdf.reserve() if place == "nested" else None
    a = pdf.reserve()
    font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pages = []
    for k in range(5):
        parent = a if 1 <= k <= 3 else (b if b and k == 4 else root)
        name = "P%d" % (k + 1)
        pages.append(pdf.add("<< /Type /Page /Parent %s /MediaBox [0 0 %d 100] "
                             "/Resources << /Font << /%s %s >> >> /Contents %s >>"
                             % (ref(parent), 101 + k, name, ref(font),
                                ref(text_page(pdf, name)))))
        expected.append("0,0,%d,100 0,0,%d,100 0 %s" % (101 + k, 101 + k, name))
    pdf.set(a, "<< /Type /Pages /Parent %s /Count %s /Kids [%s] >>"
            % (ref(b or root), a_count, " ".join(ref(p) for p in pages[1:4])))
    if b:
        pdf.set(b, "<< /Type /Pages /Parent %s /Count 4 /Kids [%s %s] >>"
                % (ref(root), ref(a), ref(pages[4])))
        kids = [pages[0], b]
    else:
        kids = [pages[0], a, pages[4]]
    pdf.set(root, "<< /Type /Pages /Count %s /Kids [%s] >>"
            % (root_count, " ".join(ref(k) for k in kids)))
    return pdf.build()


def deep_inherited(levels):
    """Attributes set at levels spread over the whole depth, each kept by
    the levels below it until a deeper one changes it."""
    marks = {0: {"font": "F1", "media": (0, 0, 600, 800)},
             levels * 3 // 10: {"rotate": 90},
             levels * 4 // 10: {"media": (0, 0, 500, 700)},
             levels * 6 // 10: {"font": "F2"},
             levels * 8 // 10: {"rotate": 180, "crop": (10, 10, 400, 600)},
             levels - 1: {"rotate": 270}}
    return lambda level: marks.get(level, {})


def files(scale):
    links = 100000 // scale
    teeth = 20000 // scale
    makers = {
        # Hostile shapes.
        "free_entries_count": lambda e: free_entries(8000000 // scale, "alike"),
        "free_list_count": lambda e: free_entries(1000000 // scale, "linked"),
        "alternating_free_entries": lambda e: free_entries(8000000 // scale, "alternating"),
        "warnings_of_many_causes": lambda e: warnings_of_many_causes(60, 60),
        "deep_chain": lambda e: chain(links, False, scale),
        "deep_chain_loop": lambda e: chain(links, True, scale),
        "deep_comb": lambda e: comb(teeth, lambda level: {"font": "F1"} if level == 0 else {}, e,
                                  True),
        # Valid files of the same shapes.
        "valid_deep_inherited": lambda e: comb(1000, deep_inherited(1000), e),
    }
    for place in ("root", "inner", "nested"):
        for wrong in WRONG_COUNTS:
            makers["count_%s_%s" % (place, wrong)] = (
                lambda e, place=place, wrong=wrong: wrong_count(place, wrong, e))
    return makers


def main():
    folder = sys.argv[1]
    args = sys.argv[2:]
    scale = 1
    if "--scale" in args:
        at = args.index("--scale")
        scale = int(args[at + 1])
        del args[at:at + 2]
    os.makedirs(folder, exist_ok=True)
    makers = files(scale)
    for name in args or makers:
        expected = []
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(makers[name](expected))
        if expected:
            with open(os.path.join(folder, name + ".expected"), "w") as f:
                f.write("\n".join(expected) + "\n")


if __name__ == "__main__":
    main()
