#!/usr/bin/env python3
"""Writes PDF files whose object graphs test the walks over references: page
trees, name trees, outlines, optional content, actions and the objects a page
copy collects. Hostile shapes (chains as long as the file, nodes naming
themselves, trees whose two kids a level are the same two nodes) beside valid
files of the same shapes.

    make_walk_files.py FOLDER [--small | --scale S] [NAME...]

--small writes short chains and shallow trees (seeds for the fuzzers); the
full sizes are what the release tests open; --scale S divides the chains'
lengths and the flat tree's pages by S (the sanitizer build's copies), and
makes each node of the page-tree chains weigh S nodes, so that those chains
outgrow the object cache as the full ones do. Given names, only those files."""
import os
import sys


class Pdf:
    """Numbered objects with a cross-reference table, or without one (the
    reader then rebuilds it by scanning)."""

    def __init__(self):
        self.bodies = {}
        self.next = 1

    def reserve(self):
        self.next += 1
        return self.next - 1

    def add(self, body):
        num = self.reserve()
        self.bodies[num] = body
        return num

    def set(self, num, body):
        self.bodies[num] = body

    def build(self, table=True):
        out = [b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"]
        size = len(out[0])
        offsets = {}
        for num in sorted(self.bodies):
            offsets[num] = size
            body = self.bodies[num]
            if isinstance(body, str):
                body = body.encode("latin-1")
            chunk = b"%d 0 obj\n%s\nendobj\n" % (num, body)
            out.append(chunk)
            size += len(chunk)
        count = max(self.bodies) + 1
        trailer = b"trailer\n<< /Size %d /Root 1 0 R >>\n" % count
        if not table:
            out.append(trailer + b"startxref\n0\n%%EOF\n")
            return b"".join(out)
        rows = [b"xref\n0 %d\n0000000000 65535 f \n" % count]
        for num in range(1, count):
            rows.append(b"%010d 00000 n \n" % offsets[num] if num in offsets
                        else b"0000000000 65535 f \n")
        out += rows
        out.append(trailer + b"startxref\n%d\n%%%%EOF\n" % size)
        return b"".join(out)


def ref(num):
    return "%d 0 R" % num


# What the reader holds for a page-tree node of a chain, as the object cache
# estimates it, and for each one-element array "[0]".
NODE_BYTES = 750
PAD_BYTES = 208


def weight(scale):
    """Entries that make a chain node weigh in the object cache what scale
    nodes weigh: a chain scale times shorter then outgrows the cache's bound
    as the full chain does, and is parsed again past it."""
    if scale <= 1:
        return ""
    return "/Pad [%s] " % ("[0]" * round((scale - 1) * NODE_BYTES / PAD_BYTES))


def fresh(catalog_extra="", page_extra="", resources=""):
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_extra)
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
            "/Resources << %s >> %s >>" % (resources, page_extra))
    data = b"0 0 1 rg 10 10 50 50 re f"
    pdf.add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data))
    return pdf


def page_chain(links, count, scale=1):
    """links single-kid Pages nodes above one page; each node's Count is count,
    and it weighs what scale nodes weigh."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    first = 2
    pad = weight(scale)
    for i in range(links):
        num = first + i
        parent = "" if i == 0 else "/Parent %s " % ref(num - 1)
        pdf.add("<< /Type /Pages %s/Count %d %s/Kids [%s] >>" % (parent, count, pad, ref(num + 1)))
    pdf.add("<< /Type /Page /Parent %s /MediaBox [0 0 200 100] >>" % ref(first + links - 1))
    return pdf


def deep_tree(levels, root_count):
    """levels nested Pages nodes, each with a page of its own beside the next
    node, the deepest with two pages: levels + 1 pages, page k (1-based) is
    100 + k points wide."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    nodes = [pdf.reserve() for _ in range(levels)]
    pages = [pdf.reserve() for _ in range(levels + 1)]
    for i, node in enumerate(nodes):
        parent = "/Parent %s " % ref(nodes[i - 1]) if i else ""
        count = levels + 1 - i if i or root_count is None else root_count
        if i + 1 < levels:
            kids = "%s %s" % (ref(pages[i]), ref(nodes[i + 1]))
        else:
            kids = "%s %s" % (ref(pages[i]), ref(pages[i + 1]))
        pdf.set(node, "<< /Type /Pages %s/Count %d /Kids [%s] >>" % (parent, count, kids))
    for k, page in enumerate(pages):
        parent = nodes[min(k, levels - 1)]
        pdf.set(page, "<< /Type /Page /Parent %s /MediaBox [0 0 %d 100] >>"
                % (ref(parent), 101 + k))
    return pdf


def page_tree_same_two_kids(levels):
    """A page tree whose two kids a level are the same two nodes, above two
    pages 101 and 102 points wide; the root counts 0 pages."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(None)
    top = same_two_kids(pdf, levels, lambda p, i: "<< /Type /Page /MediaBox [0 0 %d 100] >>"
                        % (101 + i))
    pdf.set(2, "<< /Type /Pages /Count 0 /Kids %s >>"
            % pdf.bodies.pop(top).split("/Kids ")[1].rsplit(" >>", 1)[0])
    return pdf


def flat_tree(pages):
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join(ref(3 + k) for k in range(pages))
    pdf.add("<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, kids))
    for k in range(pages):
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d 100] >>" % (101 + k))
    return pdf


def file_spec(pdf, name):
    data = b"attached " + name.encode()
    stream = pdf.add(b"<< /Type /EmbeddedFile /Length %d >>\nstream\n%s\nendstream"
                     % (len(data), data))
    return "<< /Type /Filespec /F (%s) /EF << /F %s >> >>" % (name, ref(stream))


def same_two_kids(pdf, levels, leaf):
    """A tree with two kids a level whose kids are the same two nodes at every
    level: 2^levels paths over 2 * levels nodes. leaf(pdf, i) gives the body of
    the deepest nodes. Returns the root's number."""
    below = None
    for level in range(levels, 0, -1):
        if below is None:
            pair = [pdf.add(leaf(pdf, i)) for i in range(2)]
        else:
            kids = "/Kids [%s %s]" % (ref(below[0]), ref(below[1]))
            pair = [pdf.add("<< %s >>" % kids) for _ in range(2)]
        below = pair
    return pdf.add("<< /Kids [%s %s] >>" % (ref(below[0]), ref(below[1])))


def binary_name_tree(pdf, levels, prefix):
    """A name tree with distinct nodes: 2^levels leaves of one entry each, in
    name order."""
    counter = [0]

    def node(level):
        if level == levels:
            name = "%s%05d" % (prefix, counter[0])
            counter[0] += 1
            return pdf.add("<< /Names [(%s) %s] >>" % (name, file_spec(pdf, name)))
        left = node(level + 1)
        right = node(level + 1)
        return pdf.add("<< /Kids [%s %s] >>" % (ref(left), ref(right)))

    return node(0)


def with_embedded(tree_root_body_maker):
    pdf = Pdf()
    pdf.add(None)
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>")
    root = tree_root_body_maker(pdf)
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles %s >> >>" % ref(root))
    return pdf


def outline_chain(items, nested):
    """items outline entries, one after another through Next, or each the
    only child of the one before (nested)."""
    pdf = fresh("/Outlines 5 0 R")
    pdf.add(None)
    first = pdf.next
    for i in range(items):
        num = first + i
        link = ref(num + 1) if i + 1 < items else None
        if nested:
            kids = "/First %s /Last %s /Count 1 " % (link, link) if link else ""
            pdf.add("<< /Title (Level %d) /Parent %s %s>>" % (i, ref(num - 1 if i else 5), kids))
        else:
            nxt = "/Next %s " % link if link else ""
            pdf.add("<< /Title (Item %d) /Parent 5 0 R %s>>" % (i, nxt))
    last = first if nested else first + items - 1
    pdf.set(5, "<< /Type /Outlines /First %s /Last %s /Count %d >>"
            % (ref(first), ref(last), 1 if nested else items))
    return pdf


def outline_ring(items):
    pdf = fresh("/Outlines 5 0 R")
    pdf.add("<< /First 6 0 R /Last %s >>" % ref(6 + items))  # Last is never reached
    for i in range(items):
        pdf.add("<< /Title (Ring %d) /Next %s >>" % (i, ref(6 + (i + 1) % items)))
    return pdf


def object_chain(pdf, links, body):
    """links objects, each naming the next through body % next; returns the first."""
    first = pdf.next
    for i in range(links):
        nxt = first + i + 1
        pdf.add(body % (ref(nxt) if i + 1 < links else "null"))
    return first


def copy_chain(links):
    pdf = fresh(resources="/Properties << /P 5 0 R >>")
    object_chain(pdf, links, "<< /Type /Link /N %s >>")
    return pdf


def nested_arrays(depth):
    """Arrays nested depth deep, in the page and in an object it names."""
    nest = "[" * depth + "1" + "]" * depth
    pdf = fresh(resources="/Properties << /P 5 0 R >>", page_extra="/Deep " + nest)
    pdf.add(nest)
    return pdf


def optional_content(links, levels):
    """An optional-content group 5; a membership whose expression is a chain
    of links Not arrays, one whose expression doubles levels times over the
    same two arrays, and a display order of the same shape."""
    pdf = Pdf()
    pdf.add(None)
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.add(None)
    content = b"/OC /Chain BDC 0 0 1 rg 10 10 50 50 re f EMC /OC /Doubled BDC 1 0 0 rg 0 0 5 5 re f EMC"
    pdf.add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    group = pdf.add("<< /Type /OCG /Name (Layer) >>")
    chain = object_chain(pdf, links, "[/Not %s]")
    pdf.set(chain + links - 1, "[/Not %s]" % ref(group))
    chain_md = pdf.add("<< /Type /OCMD /VE %s >>" % ref(chain))

    def doubling(op, leaf):
        below = leaf
        for _ in range(levels):
            below = ref(pdf.add("[%s%s %s]" % (op, below, below)))
        return below

    doubled_md = pdf.add("<< /Type /OCMD /VE %s >>" % doubling("/And ", ref(group)))
    order = doubling("", ref(group))
    pdf.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
            "/Resources << /Properties << /Chain %s /Doubled %s >> >> >>"
            % (ref(chain_md), ref(doubled_md)))
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [%s] "
            "/D << /Order %s >> >> >>" % (ref(group), order))
    return pdf


def action_chain(links):
    """A chain of actions through Next from the catalog's open action and
    from an outline entry."""
    pdf = fresh("/OpenAction 5 0 R /Outlines 6 0 R")
    pdf.add(None)
    pdf.add("<< /First 7 0 R /Last 7 0 R /Count 1 >>")
    pdf.add("<< /Title (Act) /Parent 6 0 R /A 5 0 R >>")
    first = object_chain(pdf, links, "<< /S /Named /N /NextPage /Next %s >>")
    pdf.set(5, "<< /S /Named /N /FirstPage /Next %s >>" % ref(first))
    return pdf


def parent_cycle():
    """A page without boxes or resources of its own whose Parent chain comes
    back on itself, and a Kids array naming its own node."""
    pdf = Pdf()
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add("<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 /Parent 4 0 R >>")
    pdf.add("<< /Type /Page /Parent 4 0 R >>")
    pdf.add("<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R /Count 1 >>")
    return pdf


def two_kid_dag_trees(levels):
    """Destination and page-label trees with the same two kids a level."""
    pdf = fresh()
    pdf.bodies.pop(1)
    dests = same_two_kids(pdf, levels, lambda p, i: "<< /Names [(d%d) [3 0 R /Fit]] >>" % i)
    labels = same_two_kids(pdf, levels, lambda p, i: "<< /Nums [%d << /S /D >>] >>" % i)
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests %s >> /PageLabels %s >>"
            % (ref(dests), ref(labels)))
    return pdf


def files(small, scale=1):
    """Makers of the files by name."""
    links = 200 if small else 100000 // scale
    levels = 8 if small else 30
    return {
        # Chains that outgrow the object cache at every scale.
        "pages_chain_count0": lambda: page_chain(links, 0, scale).build(),
        "pages_chain_count1": lambda: page_chain(links, 1, scale).build(),
        "pages_chain_count0_rebuilt": lambda: page_chain(links, 0, scale).build(table=False),
        "pages_chain_count1_rebuilt": lambda: page_chain(links, 1, scale).build(table=False),
        "pages_parent_cycle": lambda: parent_cycle().build(),
        "pages_same_two_kids": lambda: page_tree_same_two_kids(levels).build(),
        "pages_same_two_kids_rebuilt": lambda: page_tree_same_two_kids(levels).build(table=False),
        "embedded_self_twice": lambda: with_embedded(
            lambda pdf: pdf.add("<< /Kids [%s %s] >>" % (ref(pdf.next), ref(pdf.next)))).build(),
        "embedded_same_two_kids": lambda: with_embedded(
            lambda pdf: same_two_kids(pdf, levels, lambda p, i: "<< /Names [(leaf%d) %s] >>"
                                      % (i, file_spec(p, "leaf%d" % i)))).build(),
        "dests_labels_same_two_kids": lambda: two_kid_dag_trees(levels).build(),
        "outline_next_chain": lambda: outline_chain(links, False).build(),
        "outline_first_nesting": lambda: outline_chain(links, True).build(),
        "outline_ring": lambda: outline_ring(5).build(),
        "copy_reference_chain": lambda: copy_chain(links).build(),
        "copy_nested_arrays": lambda: nested_arrays(links).build(),
        "optional_content_nesting": lambda: optional_content(links, levels).build(),
        "action_next_chain": lambda: action_chain(links).build(),
        # Valid files of the same shapes.
        "valid_deep_tree": lambda: deep_tree(20, None).build(),
        "valid_deep_tree_count0": lambda: deep_tree(20, 0).build(),
        "valid_deep_tree_rebuilt": lambda: deep_tree(20, None).build(table=False),
        "valid_flat_tree": lambda: flat_tree(100 if small else 10000 // scale).build(),
        "valid_name_tree": lambda: with_embedded(
            lambda pdf: binary_name_tree(pdf, 4 if small else 10, "f")).build(),
        "valid_outline": lambda: outline_chain(100, False).build(),
    }


def main():
    folder = sys.argv[1]
    args = sys.argv[2:]
    small = "--small" in args
    scale = 1
    if "--scale" in args:
        at = args.index("--scale")
        scale = int(args[at + 1])
        del args[at:at + 2]
    wanted = [a for a in args if a != "--small"]
    os.makedirs(folder, exist_ok=True)
    makers = files(small, scale)
    for name in wanted or makers:
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(makers[name]())


if __name__ == "__main__":
    main()
