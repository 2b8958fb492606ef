// Cross-reference tables, streams and object streams read from files written
// in the test or by qpdf, with qpdf as the oracle for entries, objects and
// page counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "codecs/byte_source.h"
#include "crypto/md5.h"
#include "pdf/cross_ref_table.h"
#include "pdf/object_stream_reader.h"
#include "pdf/scoped_value.h"
#include "support/grow_string.h"
#include "support/mem.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/value_text.h"

using namespace testing_support;

namespace {

// A file opened the way the source document opens one: offsets count from
// the header marker, and a table that fails, or whose catalog cannot be
// read, is built again by scanning.
class OpenedFile {
public:
    // Opens the file, moves the source's start to the "%PDF-" marker, then builds the table with
    // the argument 0; the build with 1, which rebuilt() then reports, is the scanning one that the
    // class comment names and runs only when allowed.
    explicit OpenedFile(const std::string& path, bool allowRebuild = true) {
        // Throwing here means no later member ever runs on a null FILE*; the destructor is never
        // reached for a constructor that throws, so nothing closes a handle that was never opened.
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) throw std::runtime_error("cannot open " + path);
        // The source reads through file_, which this object keeps owning and closes itself in the
        // destructor, after the source is gone.
        source_ = std::make_unique<FileSource>(file_, 0, false, 0, nullptr);
        // This must come before the first build, because the table's offsets are taken as counting
        // from the header marker, not from byte 0 of the file.
        moveToHeader();
        xref_ = std::make_unique<CrossRefTable>(source_.get(), 0);
        // With allowRebuild false a test sees the first build as it is, failing or not. With it
        // true, both a failed table and a root that does not fetch as a dictionary trigger the
        // rebuild.
        if (allowRebuild && (!xref_->isOk() || !catalogIsDict())) {
            xref_ = std::make_unique<CrossRefTable>(source_.get(), 1);
            rebuilt_ = true;
        }
    }
    // The order is fixed: the table reads through the source and the source reads through the
    // handle, so each is destroyed before what it reads from.
    ~OpenedFile() {
        xref_.reset();
        source_.reset();
        std::fclose(file_);
    }

    CrossRefTable& xref() { return *xref_; }
    bool rebuilt() const { return rebuilt_; }

    // The object as PDF text, or "null".
    std::string show(int num, int gen = 0) {
        // The fetched value is turned into text and freed at once; the returned std::string holds
        // its own copy, so nothing of v outlives the call.
        PdfValue v;
        xref_->fetch(num, gen, &v);
        std::string text = value_text(v);
        v.free();
        return text;
    }

    // Pages found by walking the page tree from the catalog; -1 when there is
    // no catalog with a page tree.
    int pageCount() {
        // A failed table has no usable root, so -1 is returned before any fetch is tried.
        if (!xref_->isOk()) return -1;
        PdfValue catalog, pages;
        PdfRef root = xref_->getRoot();
        xref_->fetch(root.num, root.gen, &catalog);
        int count = -1;
        // Counting starts only when the root fetches as a dictionary and its Pages entry resolves
        // to a dictionary. Otherwise count stays -1, as for a catalog that is a number or has no
        // Pages.
        if (catalog.isDict() && catalog.u.dict->lookup("Pages", &pages)->isDict()) {
            // The set is shared by the whole walk, so a kid met twice, such as a loop back to an
            // ancestor, is counted and descended into only once.
            std::set<PdfDict*> seen;
            count = countLeaves(pages.u.dict, seen, 0);
        }
        pages.free();
        catalog.free();
        return count;
    }

private:
    void moveToHeader() {
        // Only the first 1024 bytes are searched: 600 bytes of junk and a newline put the marker
        // at 601 and are skipped, while a marker after 1024 is never found and the start stays at
        // 0.
        char head[1024];
        // The source is reset first so the block read begins at the file's first byte, whatever
        // was read before.
        source_->reset();
        int n = source_->readBlock(reinterpret_cast<unsigned char*>(head), sizeof head);
        // The bound i + 5 <= n keeps memcmp inside the bytes actually read, so a file shorter than
        // five bytes leaves the loop without comparing.
        for (int i = 0; i + 5 <= n; ++i) {
            if (std::memcmp(head + i, "%PDF-", 5) == 0) {
                source_->moveStart(i);
                break;
            }
        }
    }

    bool catalogIsDict() {
        PdfValue catalog;
        PdfRef root = xref_->getRoot();
        // A table whose root entry points at nothing, or at a non-dictionary, makes this false and
        // so leads the constructor to rebuild.
        bool ok = xref_->fetch(root.num, root.gen, &catalog)->isDict();
        catalog.free();
        return ok;
    }

    // Kids are resolved through the table by PdfArray::get.
    int countLeaves(PdfDict* node, std::set<PdfDict*>& seen, int depth) {
        // The walk gives up below depth 64 and counts nothing there, so a page tree nested deeper
        // than that, or a chain built to be endless, ends quickly.
        if (depth > 64) return 0;
        PdfValue kids;
        int count = 0;
        // A node with a Kids array is taken as an inner node and is never counted itself; only a
        // node without Kids counts, and only when its Type is Page.
        if (node->lookup("Kids", &kids)->isArray()) {
            for (int i = 0; i < kids.u.array->getLength(); ++i) {
                PdfValue kid;
                // A kid that is not a dictionary, or whose dictionary pointer is already in seen,
                // is skipped; repeats are caught only where the same dictionary pointer comes
                // back.
                if (kids.u.array->get(i, &kid)->isDict() && seen.insert(kid.u.dict).second)
                    count += countLeaves(kid.u.dict, seen, depth + 1);
                kid.free();
            }
        } else if (node->isType("Page")) {
            count = 1;
        }
        kids.free();
        return count;
    }

    // Owned and closed by the destructor; source_ reads the file through it.
    FILE* file_;
    std::unique_ptr<FileSource> source_;
    // Replaced by a second table when the constructor rebuilds; the first table is destroyed by
    // that assignment.
    std::unique_ptr<CrossRefTable> xref_;
    bool rebuilt_ = false;
};

std::string qpdf_out(const std::string& args) {
    std::string out;
    // qpdf's exit status is ignored here; a failing run shows up as missing or unexpected output
    // in the callers' checks.
    run_command("qpdf " + args, &out);
    return out;
}

int qpdf_pages(const std::string& path) {
    std::string out;
    // stderr is dropped so qpdf's warnings about a damaged file do not precede the count; atoi
    // gives 0 for output that does not start with a number.
    run_command("(qpdf --show-npages " + path + " 2>/dev/null)", &out);
    return std::atoi(out.c_str());
}

// Every in-use entry of our table against the lines of qpdf --show-xref.
void expect_entries_like_qpdf(OpenedFile& doc, const std::string& path) {
    std::istringstream lines(qpdf_out("--show-xref " + path));
    // Matches a line like "5/0: uncompressed; offset = 1234", capturing number, generation and
    // offset.
    std::regex file("(\\d+)/(\\d+): uncompressed; offset = (\\d+)");
    // Matches a line like "12/0: compressed; stream = 10, index = 2", capturing number,
    // generation, stream and index.
    std::regex stream("(\\d+)/(\\d+): compressed; stream = (\\d+), index = (\\d+)");
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Lines that match neither pattern, such as free entries or qpdf's other output, are
        // skipped and not counted.
        if (std::regex_match(line, m, file)) {
            CrossRefEntry e = doc.xref().getEntry(std::stoi(m[1]));
            EXPECT_EQ(e.type, CrossRefType::InFile) << line;
            EXPECT_EQ(e.gen, std::stoi(m[2])) << line;
            EXPECT_EQ(e.offset, std::stoll(m[3])) << line;
            ++checked;
        } else if (std::regex_match(line, m, stream)) {
            CrossRefEntry e = doc.xref().getEntry(std::stoi(m[1]));
            EXPECT_EQ(e.type, CrossRefType::Compressed) << line;
            // For a compressed entry our table keeps the object stream's number in offset and the
            // object's index in gen, so qpdf's stream is compared with offset and its index with
            // gen.
            EXPECT_EQ(e.offset, std::stoll(m[3])) << line;
            EXPECT_EQ(e.gen, std::stoi(m[4])) << line;
            ++checked;
        }
    }
    // Without this, a qpdf run that printed nothing would pass every file with no entry checked.
    EXPECT_GT(checked, 0) << path;
}

// A value written the way qpdf --show-object writes it: keys sorted, arrays
// padded, strings escaped or in hexadecimal, a stream by its dictionary.
std::string qpdf_style(const PdfValue& v) {
    std::string out;
    PdfValue item;
    switch (v.type) {
        case PdfValueType::Array:
            // Each element is followed by one space, so [1 2] prints as "[ 1 2 ]" and an empty
            // array as "[ ]", as qpdf pads them.
            out = "[ ";
            for (int i = 0; i < v.u.array->getLength(); ++i) {
                // getRaw keeps an indirect element as "N G R" instead of resolving it, since qpdf
                // prints references as they are written.
                out += qpdf_style(*v.u.array->getRaw(i, &item)) + " ";
                item.free();
            }
            return out + "]";
        case PdfValueType::Dict: {
            // The map puts keys in byte order; for a duplicate key emplace keeps the first value
            // met.
            std::map<std::string, std::string> sorted;
            for (int i = 0; i < v.u.dict->getLength(); ++i) {
                sorted.emplace(v.u.dict->keyAt(i), qpdf_style(*v.u.dict->valueRawAt(i, &item)));
                item.free();
            }
            out = "<< ";
            for (const auto& [key, value] : sorted) out += "/" + key + " " + value + " ";
            return out + ">>";
        }
        case PdfValueType::Stream:
            // Only the stream's dictionary is printed, under qpdf's heading line; its data is not
            // read.
            item.initDict(stream_dict(v.u.stream));
            out = "Object is stream.  Dictionary:\n" + qpdf_style(item);
            item.free();
            return out;
        case PdfValueType::String: {
            const std::string special = "\n\r\t\b\f()\\", letters = "nrtbf()\\";
            std::string text(v.u.string->getCString(), v.u.string->getLength());
            bool printable = std::all_of(text.begin(), text.end(), [&](char c) {
                // find(c) < 5 lets through only the first five controls, newline to form feed;
                // parentheses and backslash are printable already. A string holding byte 0x00 or
                // 0xFF fails and is written in hexadecimal.
                return (c >= 0x20 && c < 0x7F) || special.find(c) < 5;
            });
            if (!printable) {
                out = "<";
                // Lower-case hexadecimal: the bytes 00 FF 41 become "<00ff41>" however the file
                // wrote them.
                for (unsigned char c : text) {
                    char h[3];
                    std::snprintf(h, sizeof h, "%02x", c);
                    out += h;
                }
                return out + ">";
            }
            out = "(";
            for (char c : text) {
                size_t k = special.find(c);
                // letters is parallel to special, so index k maps a newline to "\n" and an opening
                // parenthesis to "\(".
                out += k == std::string::npos ? std::string(1, c) : std::string("\\") + letters[k];
            }
            return out + ")";
        }
        default:
            // Numbers, names, booleans, null and references print the same way in both tools, so
            // value_text serves them.
            return value_text(v);
    }
}

// Each object of the file written by us and by qpdf.
void expect_objects_like_qpdf(OpenedFile& doc, const std::string& path, int first, int last) {
    // qpdf runs once per object and only generation 0 is fetched; trailing newlines of its output
    // are dropped before comparing.
    for (int num = first; num <= last; ++num) {
        std::string theirs;
        run_command("(qpdf --show-object=" + std::to_string(num) + " " + path + " 2>/dev/null)",
                    &theirs);
        while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
        PdfValue v;
        doc.xref().fetch(num, 0, &v);
        EXPECT_EQ(qpdf_style(v), theirs) << "object " << num;
        v.free();
    }
}

// A three-page document written by the fixture builder.
PdfBuilder three_pages() {
    PdfBuilder pdf;
    // The catalog and page tree get their numbers before the pages exist, since each page names
    // the tree as its Parent and the tree lists the pages as Kids.
    int catalog = pdf.reserve();
    int pages = pdf.reserve();
    // One content stream is shared by all three pages.
    int content = pdf.addStream("", "0 0 m 10 10 l S");
    std::string kids;
    for (int i = 0; i < 3; ++i) {
        int page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /Contents " +
                           std::to_string(content) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count 3 /MediaBox [0 0 200 200] >>");
    return pdf;
}

// One 20-byte classic entry: entry(9, 0, 'n') gives "0000000009 00000 n " and a newline; 32 bytes
// leave room for the terminating zero.
std::string entry(int64_t offset, int gen, char kind) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(offset), gen,
                  kind);
    return line;
}

int64_t startxref_of(const std::string& bytes) {
    size_t at = bytes.rfind("startxref");
    // The last "startxref" is taken, as an updated file has several; +9 skips the keyword and
    // stoll skips the newline before the number.
    return std::stoll(bytes.substr(at + 9));
}

// Appends objects to a file body and remembers where each one starts, for
// files whose cross-reference data the test writes itself.
struct Body {
    // The header is the first byte of the file, so an offset recorded here is also the offset
    // counted from the marker.
    std::string bytes = "%PDF-1.5\n";
    std::map<int, int64_t> offsets;

    void add(int num, const std::string& body) {
        // The start of "N 0 obj" is recorded; adding the same number again leaves the old copy in
        // the bytes and points the map at the new one.
        offsets[num] = static_cast<int64_t>(bytes.size());
        bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    void addStream(int num, const std::string& dict, const std::string& data) {
        // Length is exactly the data's size; the newline before "endstream" is not counted.
        add(num, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                     "\nendstream");
    }
    // A classic section for objects 0..size-1 from the offsets recorded.
    void classicTable(int size, const std::string& trailer) {
        // The position of "xref" is recorded before writing, as startxref must name the section's
        // first byte.
        int64_t pos = static_cast<int64_t>(bytes.size());
        bytes += "xref\n0 " + std::to_string(size) + "\n";
        for (int num = 0; num < size; ++num) {
            auto it = offsets.find(num);
            // Numbers with no recorded object are written free, object 0 with generation 65535 as
            // the head of the free list.
            bytes += it == offsets.end() ? entry(0, num == 0 ? 65535 : 0, 'f')
                                         : entry(it->second, 0, 'n');
        }
        bytes += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(pos) + "\n%%EOF\n";
    }
};

// Big-endian fields of one cross-reference stream entry.
std::string xref_row(int type, int64_t field1, int field2, const int* w) {
    // Each field is written in w[f] bytes, most significant first; a width of 0 writes nothing.
    // With w {1, 2, 1}, type 1, offset 300, generation 0 give bytes 01 01 2C 00.
    std::string row;
    int64_t fields[3] = {type, field1, field2};
    for (int f = 0; f < 3; ++f)
        for (int k = w[f] - 1; k >= 0; --k) row += static_cast<char>((fields[f] >> (8 * k)) & 0xFF);
    return row;
}

// Objects 1 and 2: a catalog and a page tree with page 3 as its only kid.
void catalog_and_pages(Body& body) {
    body.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    body.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
}

// Objects 1 to 3: catalog, page tree and its page.
Body one_page() {
    Body body;
    catalog_and_pages(body);
    body.add(3, "<< /Type /Page /Parent 2 0 R >>");
    return body;
}

class TempFiles {
public:
    std::string write(const std::string& name, const std::string& bytes) {
        // Files live in the directory dir_ owns; writing a name again replaces the earlier file.
        std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

// A base document for qpdf to rewrite: three pages with indirect objects of
// several kinds, all of which qpdf and we print alike.
std::string qpdf_source(TempFiles& files) {
    // Beside the three pages, objects of every printed kind: a string needing escapes, a
    // hexadecimal string with unprintable bytes, a name, a dictionary and a negative integer.
    PdfBuilder pdf = three_pages();
    pdf.add("(a string \\(with\\) parens and \\\\)");
    pdf.add("<00FF41>");
    pdf.add("/SomeName");
    pdf.add("<< /Key 42 /Other (text) >>");
    pdf.add("-17");
    return files.write("source.pdf", pdf.build());
}

}  // namespace

TEST(CrossRefTableTest, QpdfFilesAgreeWithQpdf) {
    // Each case has qpdf rewrite the same source in one layout, then checks the table's entries,
    // objects and page count against qpdf reading the same bytes.
    TempFiles files;
    std::string source = qpdf_source(files);
    struct Case {
        const char* name;
        const char* args;
        int xrefStream;
    } cases[] = {
        {"classic", "--qdf --object-streams=disable", 0},
        {"object streams, uncompressed", "--qdf --object-streams=generate", 1},
        {"object streams", "--object-streams=generate", 1},
        {"linearized", "--linearize --object-streams=disable", 0},
        {"linearized with object streams", "--linearize --object-streams=generate", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, so each one's file replaces the last.
        std::string path = files.path("rewritten.pdf");
        std::string out;
        ASSERT_EQ(run_command("qpdf " + std::string(c.args) + " " + source + " " + path, &out), 0)
            << out;
        // No rebuild, so a layout the table cannot read fails the ASSERT below instead of passing
        // through a scan.
        OpenedFile doc(path, false);
        ASSERT_TRUE(doc.xref().isOk());
        EXPECT_EQ(doc.xref().isXRefStream(), c.xrefStream);
        expect_entries_like_qpdf(doc, path);
        EXPECT_EQ(doc.pageCount(), 3);
        // Every object from 1 to the highest number is printed both ways, including the ones qpdf
        // placed in object streams.
        expect_objects_like_qpdf(doc, path, 1, doc.xref().getHighestNum());
    }
}

TEST(CrossRefTableTest, DamagedQdfFilesOpenWithQpdfsPageCount) {
    TempFiles files;
    std::string clean = files.path("clean.pdf");
    ASSERT_EQ(
        run_command("qpdf --qdf --object-streams=disable " + qpdf_source(files) + " " + clean), 0);
    std::string bytes = read_file(clean);
    // The +1 steps past the newline, so xrefAt is the first byte of the last "xref" keyword, where
    // the damage below is made.
    size_t xrefAt = bytes.rfind("\nxref\n") + 1;

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        bool rebuilt;
    } cases[] = {
        {"no xref",
         [&](std::string b) { return b.substr(0, xrefAt) + b.substr(b.find("trailer", xrefAt)); },
         true},
        {"wrong startxref",
         [&](std::string b) {
             // +10 skips "startxref" and its newline; the digits are overwritten with as many 1s
             // as xrefAt has, so the length of the file stays the same: a position of 1234 becomes
             // 1111.
             return b.replace(b.rfind("startxref") + 10, std::to_string(xrefAt).size(),
                              std::string(std::to_string(xrefAt).size(), '1'));
         },
         true},
        {"junk before the header", [](std::string b) { return std::string(600, 'j') + "\n" + b; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.write("damaged.pdf", c.damage(bytes));
        OpenedFile doc(path);
        EXPECT_EQ(doc.rebuilt(), c.rebuilt);
        // Both the damaged files that need a rebuild and the one that does not must give qpdf's
        // count, which is 3.
        EXPECT_EQ(doc.pageCount(), qpdf_pages(path));
        EXPECT_EQ(doc.pageCount(), 3);
    }
}

namespace {
// A document of objects 1 (catalog), 2 (pages), 3 (page), 7 and 8 with a
// classic table, and an update that rewrites 7 and frees 8. The base
// trailer's Prev can point at the update (a loop), and the update's Prev
// can point anywhere.
struct Updated {
    std::string bytes;
    int64_t baseXref, updateXref;
};

Updated updated_file(bool baseLoopsBack, bool updatePrevIsItself) {
    Body body = one_page();
    body.add(7, "(old seven)");
    body.add(8, "(eight)");
    Updated u;
    // The base section starts here; both the base trailer's startxref and the update's Prev may
    // name it.
    u.baseXref = static_cast<int64_t>(body.bytes.size());
    // One subsection for numbers 0 to 8: 1 to 3, 7 and 8 in use, the rest free.
    body.bytes += "xref\n0 9\n";
    for (int num = 0; num < 9; ++num)
        body.bytes += body.offsets.count(num) ? entry(body.offsets[num], 0, 'n')
                                              : entry(0, num == 0 ? 65535 : 0, 'f');
    // Room for the loop's Prev entry, under a key nothing reads until it is renamed.
    size_t prevAt = body.bytes.size() + std::strlen("trailer\n<< /Size 9 /Root 1 0 R /");
    body.bytes += "trailer\n<< /Size 9 /Root 1 0 R /Xxxx 0000000000 >>\nstartxref\n" +
                  std::to_string(u.baseXref) + "\n%%EOF\n";
    int64_t seven = static_cast<int64_t>(body.bytes.size());
    // The new copy of 7 sits after the base section, and the old copy stays in the file before it.
    body.bytes += "7 0 obj\n(new seven)\nendobj\n";
    u.updateXref = static_cast<int64_t>(body.bytes.size());
    // Subsection "7 2": object 7 in use at its new place, object 8 free with generation 1.
    body.bytes += "xref\n7 2\n" + entry(seven, 0, 'n') + entry(0, 1, 'f');
    // Prev is either the base section or, to make a section naming itself, the update's own
    // position.
    body.bytes += "trailer\n<< /Size 9 /Root 1 0 R /Prev " +
                  std::to_string(updatePrevIsItself ? u.updateXref : u.baseXref) +
                  " >>\nstartxref\n" + std::to_string(u.updateXref) + "\n%%EOF\n";
    if (baseLoopsBack) {
        char prev[16];
        // "Prev " and ten digits are also 15 bytes, so the replacement keeps every offset after it
        // valid; the buffer of 16 holds them and the terminating zero.
        std::snprintf(prev, sizeof prev, "Prev %010lld", static_cast<long long>(u.updateXref));
        body.bytes.replace(prevAt, 15, prev);
    }
    u.bytes = body.bytes;
    return u;
}
}  // namespace

TEST(CrossRefTableTest, NewerSectionsWinAndEverySectionIsReadOnce) {
    TempFiles files;
    struct Case {
        const char* name;
        bool baseLoopsBack, updatePrevIsItself;
        // With Prev naming the update itself, the base section is never reached and object 3,
        // listed only there, fetches as null.
        const char* three;  // object 3 lives only in the base section
    } cases[] = {
        {"update with Prev", false, false, "<< /Type /Page /Parent 2 0 R >>"},
        {"Prev loop A-B-A", true, false, "<< /Type /Page /Parent 2 0 R >>"},
        {"Prev is the section itself", false, true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            files.write("u.pdf", updated_file(c.baseLoopsBack, c.updatePrevIsItself).bytes);
        OpenedFile doc(path, false);
        ASSERT_TRUE(doc.xref().isOk());
        EXPECT_EQ(doc.show(7), "(new seven)");
        EXPECT_EQ(doc.show(8), "null");  // freed by the newer section
        EXPECT_EQ(doc.show(3), c.three);
        // The loop or the self-naming Prev must not move the last section read: it stays the one
        // startxref names, the update.
        EXPECT_EQ(doc.xref().getLastSectionPos(), startxref_of(read_file(path)));
    }
}

namespace {

enum class SectionKind { Classic, Stream, Hybrid };

// A section's entries: an offset in the file, or free ('f'), or, with
// stream set, the object stream and index of a compressed object.
struct Listed {
    // A Listed entry's number, kind and fields: field1 is an offset for 'n' and the object
    // stream's number for 'c'; field2 is the index within that stream.
    int num;
    char kind;  // 'n', 'f' or 'c'
    int64_t field1 = 0;
    int field2 = 0;
};

// Appends a section listing entries, of the kind given; a hybrid section's
// classic table lists its compressed entries as free and its stream
// (object streamNum) holds them. Returns the section's position.
int64_t add_section(Body& body, SectionKind kind, const std::vector<Listed>& entries, int streamNum,
                    const std::string& trailer) {
    // Widths 1, 4 and 2 bytes: type, then offset or stream number, then generation or index.
    const int w[3] = {1, 4, 2};
    auto rows_of = [&](const std::vector<Listed>& listed, std::string* index) {
        std::string rows;
        for (const Listed& l : listed) {
            *index += std::to_string(l.num) + " 1 ";
            // Kind 'n' gives type 1, 'c' type 2, anything else type 0, free.
            rows += xref_row(l.kind == 'n' ? 1 : l.kind == 'c' ? 2 : 0, l.field1, l.field2, w);
        }
        return rows;
    };
    if (kind == SectionKind::Stream) {
        // The section's position is the start of the stream object itself, recorded before
        // addStream writes it, since startxref for a stream section names the object.
        int64_t pos = static_cast<int64_t>(body.bytes.size());
        std::string index;
        std::string rows = rows_of(entries, &index);
        // The trailer keys are put into the stream's dictionary, which serves as this section's
        // trailer.
        body.addStream(streamNum, "/Type /XRef /W [1 4 2] /Index [" + index + "] " + trailer, rows);
        return pos;
    }
    std::string extra;
    if (kind == SectionKind::Hybrid) {
        std::vector<Listed> compressed;
        for (const Listed& l : entries)
            if (l.kind == 'c') compressed.push_back(l);
        std::string index;
        std::string rows = rows_of(compressed, &index);
        // The hybrid's stream holds only the compressed entries; its Size is fixed at 23, the Size
        // the test's sections use.
        body.addStream(streamNum, "/Type /XRef /Size 23 /W [1 4 2] /Index [" + index + "]", rows);
        // XRefStm names the stream object's offset, taken from the position addStream recorded.
        extra = " /XRefStm " + std::to_string(body.offsets[streamNum]);
    }
    int64_t pos = static_cast<int64_t>(body.bytes.size());
    body.bytes += "xref\n";
    // Every entry is written as its own subsection; 'c' entries are written free with generation
    // 1, like 'f' ones, so only the stream can put them in use.
    for (const Listed& l : entries)
        body.bytes += std::to_string(l.num) + " 1\n" +
                      (l.kind == 'n' ? entry(l.field1, 0, 'n') : entry(0, 1, 'f'));
    // No startxref is written; the caller appends it with the returned position.
    body.bytes += "trailer\n<< " + trailer + extra + " >>\n";
    return pos;
}

}  // namespace

// Each number is decided by the newest section that lists it, whatever the
// sections' kinds: in use over in use, free over in use (the older object
// is not taken), in use over free; a number the newer section leaves out
// keeps the older entry. A hybrid section's table and stream are one
// section: the stream fills what its table lists as free, and what neither
// fills stays free over the older section.
TEST(CrossRefTableTest, TheNewestSectionListingANumberDecidesIt) {
    // Indexed by the enum's value, so the order here must follow SectionKind's order.
    const char* kinds[] = {"classic", "stream", "hybrid"};
    TempFiles files;
    // A hybrid is only tried as the newer section.
    for (SectionKind older : {SectionKind::Classic, SectionKind::Stream}) {
        for (SectionKind newer : {SectionKind::Classic, SectionKind::Stream, SectionKind::Hybrid}) {
            SCOPED_TRACE(std::string(kinds[static_cast<int>(older)]) + " below " +
                         kinds[static_cast<int>(newer)]);
            Body body = one_page();
            // Plain copies of 7, 8, 10 and 11 in the base part, all listed in use by the base
            // section.
            for (int num : {7, 8, 10, 11}) body.add(num, "(old " + std::to_string(num) + ")");
            // 0 and 9 start free; 9 becomes in use only through the update.
            std::vector<Listed> base = {{0, 'f'}, {9, 'f'}};
            for (int num : {1, 2, 3, 7, 8, 10, 11}) base.push_back({num, 'n', body.offsets[num]});
            // Sorted so the base section lists its numbers in ascending order whatever order they
            // were pushed in.
            std::sort(base.begin(), base.end(),
                      [](const Listed& a, const Listed& b) { return a.num < b.num; });
            // Object 20 holds the base section when it is a stream; Size 23 covers every number up
            // to 22.
            int64_t basePos = add_section(body, older, base, 20, "/Size 23 /Root 1 0 R");
            body.bytes += "startxref\n" + std::to_string(basePos) + "\n%%EOF\n";

            body.add(7, "(new 7)");
            body.add(9, "(new 9)");
            // Object stream 12 holds a new copy of 11; the header "11 0 " is five bytes, hence
            // First 5. Only the hybrid update lists 12, so elsewhere it is not an entry in use.
            body.addStream(12, "/Type /ObjStm /N 1 /First 5", "11 0 (new 11)");
            std::vector<Listed> update = {
                {7, 'n', body.offsets[7]}, {8, 'f'}, {9, 'n', body.offsets[9]}};
            if (newer == SectionKind::Hybrid) {
                // 11 compressed at index 0 of stream 12, which the hybrid's classic table lists as
                // free and its stream fills.
                update.push_back({11, 'c', 12, 0});
                update.push_back({12, 'n', body.offsets[12]});
            }
            // Object 21 holds the update when it is a stream.
            int64_t pos = add_section(body, newer, update, 21,
                                      "/Size 23 /Root 1 0 R /Prev " + std::to_string(basePos));
            body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";

            std::string path = files.write("sections.pdf", body.bytes);
            OpenedFile doc(path, false);
            ASSERT_TRUE(doc.xref().isOk());
            EXPECT_EQ(doc.show(7), "(new 7)");
            EXPECT_EQ(doc.show(8), "null");
            EXPECT_EQ(doc.xref().getEntry(8).type, CrossRefType::Free);
            EXPECT_EQ(doc.show(9), "(new 9)");
            EXPECT_EQ(doc.show(10), "(old 10)");
            EXPECT_EQ(doc.show(11), newer == SectionKind::Hybrid ? "(new 11)" : "(old 11)");
            EXPECT_EQ(doc.pageCount(), 1);
            // In use: 1 to 3, 7, 9, 10 and 11, and 12 in the hybrid file.
            EXPECT_EQ(doc.xref().getInUseCount(), 7 + (newer == SectionKind::Hybrid));
            // The highest number follows the entries, not Size 23, which would reach 22.
            EXPECT_EQ(doc.xref().getHighestNum(), newer == SectionKind::Hybrid ? 12 : 11);
        }
    }
}

TEST(CrossRefTableTest, HybridFilesReadTheirStreamSection) {
    TempFiles files;
    // Object 3 sits only in object stream 4, and the classic table either lists 3 as free or
    // leaves it out, so only the XRefStm stream supplies it.
    for (bool listedFree : {true, false}) {
        SCOPED_TRACE(listedFree ? "compressed objects listed as free"
                                : "compressed objects omitted");
        Body body;
        catalog_and_pages(body);
        // "3 0 " is four bytes, the First of stream 4.
        std::string header = "3 0 ";
        body.addStream(4, "/Type /ObjStm /N 1 /First 4",
                       header + "<< /Type /Page /Parent 2 0 R >>");
        const int w[3] = {1, 2, 1};
        // One row for object 3 only: type 2, object stream 4, index 0.
        body.addStream(5, "/Type /XRef /Size 6 /W [1 2 1] /Index [3 1]", xref_row(2, 4, 0, w));
        int64_t pos = static_cast<int64_t>(body.bytes.size());
        // Listed free, the table has one subsection 0 to 5; otherwise "0 3" and then "4 2" skip
        // number 3 entirely.
        body.bytes += listedFree ? "xref\n0 6\n" : "xref\n0 3\n";
        body.bytes +=
            entry(0, 65535, 'f') + entry(body.offsets[1], 0, 'n') + entry(body.offsets[2], 0, 'n');
        // Either a free entry for 3 or the header of the second subsection, before the entries for
        // 4 and 5.
        body.bytes += listedFree ? entry(0, 0, 'f') : "4 2\n";
        body.bytes += entry(body.offsets[4], 0, 'n') + entry(body.offsets[5], 0, 'n');
        body.bytes += "trailer\n<< /Size 6 /Root 1 0 R /XRefStm " +
                      std::to_string(body.offsets[5]) + " >>\nstartxref\n" + std::to_string(pos) +
                      "\n%%EOF\n";
        std::string path = files.write("hybrid.pdf", body.bytes);
        OpenedFile doc(path, false);
        ASSERT_TRUE(doc.xref().isOk());
        // qpdf's entries for this hybrid include object 3 as compressed, so the table must have
        // read the stream section too.
        expect_entries_like_qpdf(doc, path);
        expect_objects_like_qpdf(doc, path, 1, 3);
        EXPECT_EQ(doc.pageCount(), qpdf_pages(path));
        EXPECT_EQ(doc.pageCount(), 1);
    }
}

TEST(CrossRefTableTest, TableNumberedFromOneIsMovedToZero) {
    Body body = one_page();
    int64_t pos = static_cast<int64_t>(body.bytes.size());
    // Subsection "1 4" whose first entry is the free-list head: read literally, 1 would be free
    // and 2 to 4 at the offsets of 1 to 3.
    body.bytes += "xref\n1 4\n" + entry(0, 65535, 'f') + entry(body.offsets[1], 0, 'n') +
                  entry(body.offsets[2], 0, 'n') + entry(body.offsets[3], 0, 'n');
    body.bytes +=
        "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(pos) + "\n%%EOF\n";
    TempFiles files;
    OpenedFile doc(files.write("from1.pdf", body.bytes), false);
    ASSERT_TRUE(doc.xref().isOk());
    // Had the subsection been kept at 1, the highest number would be 4.
    EXPECT_EQ(doc.xref().getHighestNum(), 3);
    EXPECT_EQ(doc.pageCount(), 1);
    // The free-list head belongs to object 0, which has no entry of its own;
    // each object after it is at its own offset.
    EXPECT_EQ(doc.xref().getEntry(0).type, CrossRefType::Free);
    for (int num = 1; num <= 3; ++num) {
        EXPECT_EQ(doc.xref().getEntry(num).type, CrossRefType::InFile) << num;
        EXPECT_EQ(doc.xref().getEntry(num).offset, body.offsets[num]) << num;
    }
}

TEST(CrossRefTableTest, CrossRefStreamFieldsAndRanges) {
    const int w121[3] = {1, 2, 1};
    struct Case {
        const char* name;
        std::string dict;  // beside /Type /XRef and /Length
        std::function<std::string(const Body&)> rows;
        bool ok;
    } cases[] = {
        {"no index reads Size entries", "/Size 5 /W [1 2 1] /Root 1 0 R",
         [&](const Body& b) {
             return xref_row(0, 0, 255, w121) + xref_row(1, b.offsets.at(1), 0, w121) +
                    xref_row(1, b.offsets.at(2), 0, w121) + xref_row(1, b.offsets.at(3), 0, w121) +
                    xref_row(1, b.offsets.at(4), 0, w121);
         },
         true},
        {"index pairs, type width 0", "/Size 5 /W [0 2 1] /Index [1 2 3 2] /Root 1 0 R",
         [&](const Body& b) {
             const int w021[3] = {0, 2, 1};
             std::string rows;
             for (int num = 1; num <= 4; ++num) rows += xref_row(1, b.offsets.at(num), 0, w021);
             return rows;
         },
         true},
        {"extra widths are ignored", "/Size 5 /W [1 2 1 9] /Index [1 4] /Root 1 0 R",
         [&](const Body& b) {
             std::string rows;
             for (int num = 1; num <= 4; ++num) rows += xref_row(1, b.offsets.at(num), 0, w121);
             return rows;
         },
         true},
        {"offsets of 5 bytes", "/Size 5 /W [1 5 1] /Root 1 0 R",
         [&](const Body& b) {
             const int w151[3] = {1, 5, 1};
             std::string rows = xref_row(0, 0, 255, w151);
             for (int num = 1; num <= 4; ++num) rows += xref_row(1, b.offsets.at(num), 0, w151);
             return rows;
         },
         true},
        {"width 9", "/Size 5 /W [1 9 1] /Root 1 0 R",
         [&](const Body&) { return std::string(55, '\0'); }, false},
        {"entry type 3", "/Size 2 /W [1 2 1] /Root 1 0 R",
         [&](const Body&) { return xref_row(0, 0, 0, w121) + xref_row(3, 0, 0, w121); }, false},
        {"fewer entries than Size", "/Size 7 /W [1 2 1] /Root 1 0 R",
         [&](const Body&) { return xref_row(0, 0, 0, w121); }, false},
        {"non-integer index", "/Size 5 /W [1 2 1] /Index [1 (x)] /Root 1 0 R",
         [&](const Body&) { return std::string(); }, false},
        {"widths all 0", "/Size 5 /W [0 0 0] /Root 1 0 R",
         [&](const Body&) { return std::string(); }, false},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body body = one_page();
        body.add(4, "(four)");
        // The stream is object 5 and startxref names it; with Size 5 it lists 0 to 4, not itself.
        int64_t pos = static_cast<int64_t>(body.bytes.size());
        body.addStream(5, "/Type /XRef " + c.dict, c.rows(body));
        body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
        std::string path = files.write("xs.pdf", body.bytes);
        OpenedFile doc(path, false);
        // ASSERT_EQ ends the case when the build's success differs from the expectation; failing
        // cases stop here.
        ASSERT_EQ(doc.xref().isOk(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(doc.xref().isXRefStream(), 1);
        EXPECT_EQ(doc.show(4), "(four)");
        EXPECT_EQ(doc.pageCount(), 1);
        // The stream's dictionary is the trailer, and it resolves through the table.
        PdfValue root;
        // The trailer's Root is stored as a reference; lookup resolves it through the table.
        EXPECT_TRUE(doc.xref().getTrailerDict()->lookup("Root", &root)->isDict());
        root.free();
    }
}

namespace {
// Objects 1-3 in the file; object stream 10 holds objects 11..; more
// objects and the table come from the case.
struct ObjStmCase {
    const char* name;
    std::function<void(Body&)> objects;
    // Pairs of object number and expected text, fetched in this order, which matters where one
    // fetch decodes a stream another needs.
    std::vector<std::pair<int, std::string>> expected;  // fetched in this order
};

std::string objstm_file(const ObjStmCase& c) {
    Body body = one_page();
    // The case adds its objects after 1 to 3, before the cross-reference stream is placed behind
    // them.
    c.objects(body);
    int64_t pos = static_cast<int64_t>(body.bytes.size());
    const int w[3] = {1, 4, 2};
    std::string rows = xref_row(0, 0, 0, w);
    // At least 30, so numbers 11 to 29 always have rows; with object 700 the highest, size is 701
    // and the stream becomes object 701.
    int size = std::max(body.offsets.rbegin()->first, 29) + 1;
    // Objects 11..19 are in stream 10, 21..29 in stream 20 (when it exists), in order.
    for (int num = 1; num < size; ++num) {
        // An object in the file always wins. Otherwise, a number past 10 and not a multiple of 10
        // goes compressed into its decade's object when that exists: 12 in stream 10 at index 1,
        // 21 in stream 20 at index 0; the rest are free.
        if (body.offsets.count(num))
            rows += xref_row(1, body.offsets[num], 0, w);
        else if (num > 10 && num % 10 != 0 && body.offsets.count(num / 10 * 10))
            rows += xref_row(2, num / 10 * 10, num % 10 - 1, w);
        else
            rows += xref_row(0, 0, 0, w);
    }
    // The last row is the stream's own object, number size, at pos.
    rows += xref_row(1, pos, 0, w);
    // Size counts 0 to size, the row just added included.
    body.addStream(size, "/Type /XRef /W [1 4 2] /Root 1 0 R /Size " + std::to_string(size + 1),
                   rows);
    body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
    return body.bytes;
}

// An uncompressed object stream whose objects are placed at the given
// offsets behind First. The bytes between objects are junk, so an object read
// from anywhere but its own offset reads wrong.
std::string objstm(const std::vector<std::pair<int, std::string>>& objects,
                   const std::vector<int>& offsets, int padFirst = 0,
                   const std::string& extraDict = "") {
    std::string header, data;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object appears in the header as its number and offset, counted from First.
        header += std::to_string(objects[i].first) + " " + std::to_string(offsets[i]) + " ";
        // The data is padded with 'j' up to the object's offset; an offset below the data already
        // written cuts it back, so offsets must lie at or past the previous object's end.
        data.resize(static_cast<size_t>(offsets[i]), 'j');
        data += objects[i].second + " ";
    }
    // padFirst blanks lengthen the header, so First lies past the last header pair and offsets
    // count from behind the blanks.
    header += std::string(static_cast<size_t>(padFirst), ' ');
    // For objects 11 "(one)" and 12 "/Two" at 5 and 20, the header "11 5 12 20 " is 11 bytes, the
    // data 25, so First is 11 and Length 36.
    return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " +
           std::to_string(header.size()) + " " + extraDict + " /Length " +
           std::to_string(header.size() + data.size()) + " >>\nstream\n" + header + data +
           "\nendstream";
}
}  // namespace

TEST(CrossRefTableTest, ObjectStreamsPlaceObjectsAtFirstPlusTheirOffset) {
    // Objects that do not start at offset 0 or right behind each other,
    // checked against qpdf.
    ObjStmCase cases[] = {
        {"first object at offset 5",
         [](Body& b) {
             // First object at 5 and second at 20: junk fills both gaps, so reading at a wrong
             // place yields junk.
             b.add(10, objstm({{11, "(one)"}, {12, "/Two"}}, {5, 20}));
         },
         {{11, "(one)"}, {12, "/Two"}}},
        {"gaps between objects",
         [](Body& b) {
             b.add(10, objstm({{11, "42"}, {12, "(twelve)"}, {13, "<< /K /V >>"}}, {3, 9, 40}, 7));
         },
         {{11, "42"}, {12, "(twelve)"}, {13, "<< /K /V >>"}}},
        {"offsets beyond First",
         [](Body& b) {
             // Offsets 60 and 80 run past the header's own length, so they must be counted from
             // First, not from the stream's start.
             b.add(10, objstm({{11, "(far)"}, {12, "7"}}, {60, 80}));
         },
         {{11, "(far)"}, {12, "7"}}},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.write("os.pdf", objstm_file(c));
        std::string out;
        // qpdf --check passing confirms these streams are valid before our table is compared with
        // qpdf.
        ASSERT_EQ(run_command("qpdf --check " + path, &out), 0) << out;
        OpenedFile doc(path, false);
        ASSERT_TRUE(doc.xref().isOk());
        for (const auto& [num, text] : c.expected) EXPECT_EQ(doc.show(num), text) << num;
        // Objects 11 to 10 + n are printed both ways, n being the count of expected objects.
        expect_objects_like_qpdf(doc, path, 11, static_cast<int>(10 + c.expected.size()));
    }
}

// An object stream is decoded as far as its last object reaches, however
// long that object is and however much follows it.
TEST(CrossRefTableTest, ObjectStreamsAreDecodedOnlyAsFarAsTheirObjects) {
    std::string longArray = "[", printedArray = "[";
    // 30000 one-digit numbers, each with a space: 60001 bytes written; the printed form has spaces
    // only between elements.
    for (int i = 0; i < 30000; ++i) {
        longArray += std::to_string(i % 10) + " ";
        printedArray += (i ? " " : "") + std::to_string(i % 10);
    }
    longArray += "]";
    printedArray += "]";
    // A MiB of blanks behind the last object, to show that decoding stops at that object instead
    // of reading all the blanks.
    const std::string blanks(1 << 20, ' ');
    struct Case {
        const char* name;
        std::string last;    // the last object
        std::string behind;  // what follows it in the stream
        std::string expected;
        // maxDecoded bounds the bytes decoded by the two fetches: 64 KiB for short objects, 1 MiB
        // for the 60 KB array.
        int64_t maxDecoded;
    } cases[] = {
        {"a MiB of white space behind", "<< /K (v) >>", blanks, "<< /K (v) >>", 64 << 10},
        {"a number that could begin a reference", "12", blanks, "12", 64 << 10},
        {"a reference", "12 0 R", blanks, "12 0 R", 64 << 10},
        {"a last object longer than the first window", longArray, blanks, printedArray, 1 << 20},
        {"nothing behind", "(end)", "", "(end)", 64 << 10},
    };
    TempFiles files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmCase shape{c.name,
                         [&](Body& b) {
                             // "(one) " is six bytes, so padding brings object 12 to offset 10,
                             // where its text and the blanks behind it begin.
                             b.add(10, objstm({{11, "(one)"}, {12, c.last + c.behind}}, {0, 10}));
                         },
                         {}};
        OpenedFile doc(files.write("os.pdf", objstm_file(shape)), false);
        ASSERT_TRUE(doc.xref().isOk());
        // Measured after opening, so only the two fetches are counted against maxDecoded.
        int64_t before = doc.xref().getDecodedBytes();
        EXPECT_EQ(doc.show(12), c.expected);
        EXPECT_EQ(doc.show(11), "(one)");
        EXPECT_LT(doc.xref().getDecodedBytes() - before, c.maxDecoded);
    }
}

// Once a document has decoded its budget, further streams count as damaged.
TEST(CrossRefTableTest, DecodeBudgetEndsFurtherObjectStreams) {
    ObjStmCase shape{"two streams",
                     [](Body& b) {
                         b.add(10, objstm({{11, "(one)"}, {12, "(two)"}}, {0, 10}));
                         b.add(20, objstm({{21, "(three)"}}, {0}));
                     },
                     {}};
    TempFiles files;
    OpenedFile doc(files.write("os.pdf", objstm_file(shape)), false);
    ASSERT_TRUE(doc.xref().isOk());
    WarningSink sink;
    doc.xref().setWarningSink(&sink);
    // Fetching 11 decodes stream 10, and that decoding is what the budget is then set to.
    EXPECT_EQ(doc.show(11), "(one)");
    // Stream 10 is kept decoded: its other objects cost no more of the budget.
    doc.xref().setDecodeBudget(doc.xref().getDecodedBytes());
    // With the object cache cleared, 12 and 11 must come from stream 10's kept decoding, not from
    // cached objects.
    doc.xref().objectCache().clear();
    EXPECT_EQ(doc.show(12), "(two)");
    EXPECT_EQ(doc.show(11), "(one)");
    EXPECT_FALSE(sink.contains("budget"));
    // Stream 20 is not decoded yet, and would pass the budget.
    EXPECT_EQ(doc.show(21), "null");
    EXPECT_TRUE(sink.contains("Decode budget"));
}

TEST(CrossRefTableTest, HostileFilesEndQuicklyAndCleanly) {
    ObjStmCase cases[] = {
        {"object count 1,000,001",
         [](Body& b) {
             // One million and one declared objects in a stream holding one header pair: the count
             // is refused and 11 fetches as null.
             b.add(
                 10,
                 "<< /Type /ObjStm /N 1000001 /First 4 /Length 9 >>\nstream\n11 0 (x)\nendstream");
         },
         {{11, "null"}}},
        {"object count beyond the header",
         [](Body& b) {
             // 900 objects declared but the header holds one pair, so the header runs out and 11
             // is null.
             b.add(10,
                   "<< /Type /ObjStm /N 900 /First 4 /Length 9 >>\nstream\n11 0 (x)\nendstream");
         },
         {{11, "null"}}},
        {"header offsets going back",
         [](Body& b) {
             b.add(10, objstm({{11, "1"}, {12, "2"}}, {0, 2}));
             // Stream 20's header "21 2 22 0" gives the second object an offset before the first;
             // both objects are refused while stream 10 stays readable.
             b.add(
                 20,
                 "<< /Type /ObjStm /N 2 /First 10 /Length 13 >>\nstream\n21 2 22 0 1 2\nendstream");
         },
         {{11, "1"}, {12, "2"}, {21, "null"}, {22, "null"}}},
        {"header naming another object",
         [](Body& b) {
             // The table places 11 at index 0 of stream 10, but the header there names 15, so 11
             // is null.
             b.add(10, objstm({{15, "(five)"}}, {0}));
         },
         {{11, "null"}}},
        {"length inside its own object stream",
         [](Body& b) {
             // The Length names 11, which lies in this same stream, so the stream cannot be sized
             // by decoding itself.
             b.add(10,
                   "<< /Type /ObjStm /N 2 /First 8 /Length 11 0 R >>\nstream\n11 0 12 3 99 "
                   "(t)\nendstream");
         },
         {{11, "null"}, {12, "null"}}},
        {"lengths inside each other's object streams",
         [](Body& b) {
             // Stream 10's Length is in stream 20 and stream 20's in stream 10; the comment below
             // gives the outcome.
             b.add(10,
                   "<< /Type /ObjStm /N 1 /First 5 /Length 21 0 R >>\nstream\n11 0 29\nendstream");
             b.add(20,
                   "<< /Type /ObjStm /N 1 /First 5 /Length 11 0 R >>\nstream\n21 0 29\nendstream");
         },
         // Neither length resolves; the data run to their end keywords.
         {{11, "29"}, {21, "29"}}},
        {"length in another object stream",
         [](Body& b) {
             // Length 21 0 R resolves to 20, the exact size of "11 0 12 5 " and "(one)(two)", so
             // stream 10 reads only after stream 20 has been decoded.
             b.add(10,
                   "<< /Type /ObjStm /N 2 /First 10 /Length 21 0 R >>\nstream\n11 0 12 5 "
                   "(one)(two)\nendstream");
             b.add(20, objstm({{21, "20"}, {22, "(b)"}}, {0, 3}));
         },
         {{11, "(one)"}, {21, "20"}, {12, "(two)"}, {22, "(b)"}, {11, "(one)"}}},
        {"length chain 600 objects long",
         [](Body& b) {
             // Objects 100 to 699 each take their Length from the next, ending at 700 with 1;
             // every one is in the file, so none falls to an object stream.
             for (int num = 100; num < 700; ++num)
                 b.add(num,
                       "<< /Length " + std::to_string(num + 1) + " 0 R >>\nstream\nx\nendstream");
             b.add(700, "1");
         },
         // Too deep to resolve, the first length gives way to the end keyword.
         {{100, "<stream>"}, {699, "<stream>"}}},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.write("h.pdf", objstm_file(c));
        // The lambda lets ASSERT_TRUE end just this case, and the file is closed at the end of
        // each case before the next overwrites it.
        [&] {
            OpenedFile doc(path, false);
            ASSERT_TRUE(doc.xref().isOk());
            for (const auto& [num, text] : c.expected) EXPECT_EQ(doc.show(num), text) << num;
            EXPECT_EQ(doc.pageCount(), 1);
        }();
    }
}

// Damaged text can run from an object into streams whose lengths or filter
// parameters name that object again. Such a reference counts as missing, with
// one report for the fetch, and every object is parsed once in a fetch however
// its streams nest: the reports a fetch makes stay as few as its streams.
TEST(CrossRefTableTest, AFetchNeverReentersTheObjectItReads) {
    // A stream whose length is object 30, for cases where object 30 is the one being read.
    const std::string namingThirty = "<< /Length 30 0 R >>\nstream\nabc\nendstream";
    // Objects 40 to 55 each hold two streams whose length is the next one.
    auto twice_nested = [](Body& b) {
        for (int num = 40; num < 56; ++num) {
            std::string named = std::to_string(num + 1) + " 0 R";
            std::string stream = "<< /Length " + named + " >>\nstream\nx\nendstream ";
            b.add(num, "[" + stream + stream + "]");
        }
        b.add(56, "1");
    };
    struct Case {
        const char* name;
        std::function<void(Body&)> objects;
        // Fetched in this order: each object's text, a stream's data behind
        // it; a text ending in "..." is the start of the object's.
        std::vector<std::pair<int, std::string>> expected;
        const char* selfNamed;  // the report of the object read again, or null
        int64_t maxReports;
    } cases[] = {
        {"an unclosed array running into streams whose length names it",
         [&](Body& b) {
             // An unclosed array: parsing object 30 runs on into 31 and 32, whose lengths name 30
             // again.
             b.add(30, "[ /Junk");
             b.add(31, namingThirty);
             b.add(32, namingThirty);
         },
         {{31, "<stream> data abc"},
          {30, "[/Junk endobj 31 0 obj <stream> endobj 32 0 obj <stream> endobj..."},
          {32, "<stream> data abc"}},
         "Object 30 refers to itself",
         20},
        {"streams in the object's own dictionary whose lengths name it",
         [&](Body& b) { b.add(30, "<< /A " + namingThirty + " /B " + namingThirty + " >>"); },
         {{30, "<< /A <stream> /B <stream> >>"}},
         "Object 30 refers to itself",
         10},
        {"an object stream whose dictionary runs into streams whose length names it",
         [](Body& b) {
             // Object stream 10's dictionary never closes, so reading it runs into 31 and 32,
             // whose lengths name 10.
             b.add(10, "<< /Type /ObjStm /N 1 /First 5 /Extends [");
             b.add(31, "<< /Length 10 0 R >>\nstream\n11 0 (eleven)\nendstream");
             b.add(32, "<< /Length 10 0 R >>\nstream\n11 0 (eleven)\nendstream");
         },
         {{11, "null"}},
         "Object 10 refers to itself",
         10},
        {"filters named by the stream itself",
         [](Body& b) { b.add(30, "<< /Filter 30 0 R /Length 3 >>\nstream\nabc\nendstream"); },
         {{30, "<stream> data abc"}},
         "Object 30 refers to itself",
         5},
        {"an image whose colour space names the image",
         [](Body& b) {
             // A JPX image whose ICCBased colour space is the image; its data reads as empty.
             b.add(30,
                   "<< /Filter /JPXDecode /ColorSpace [/ICCBased 30 0 R] /Length 3 >>\nstream\n"
                   "abc\nendstream");
         },
         {{30, "<stream> data "}},
         "Object 30 refers to itself",
         5},
        {"objects whose two streams each take their length from the next object",
         twice_nested,
         {{40, "[<stream> <stream>]"}, {56, "1"}},
         nullptr,
         40},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjStmCase shape{c.name, c.objects, {}};
        std::string path = files.write("self.pdf", objstm_file(shape));
        [&] {
            OpenedFile doc(path, false);
            ASSERT_TRUE(doc.xref().isOk());
            WarningSink sink;
            doc.xref().setWarningSink(&sink);
            for (const auto& [num, text] : c.expected) {
                ScopedValue v;
                // ScopedValue frees the fetched value at the end of each pass.
                doc.xref().fetch(num, 0, v.get());
                std::string shown = value_text(v.value);
                // For a stream the data is read out and added to the text, so the expected text
                // can show what the stream held.
                if (v->isStream()) {
                    std::vector<unsigned char> data;
                    read_all(v->u.stream, data);
                    shown += " data " + std::string(data.begin(), data.end());
                }
                // With "..." in the expected text only the part before it is compared; without it
                // the whole shown text must match.
                const size_t known = text.rfind("...");
                EXPECT_EQ(known == std::string::npos ? shown : shown.substr(0, known),
                          text.substr(0, known))
                    << num;
            }
            // One report for the document, however many fetches meet the object.
            size_t selfReports = 0;
            for (const auto& w : sink.kept())
                selfReports += w.message.find("refers to itself") != std::string::npos;
            EXPECT_EQ(selfReports, c.selfNamed ? 1u : 0u);
            if (c.selfNamed) {
                EXPECT_TRUE(sink.contains(c.selfNamed));
            }
            // Bounds every report, not only self-reference ones, so each case's fetches stay
            // cheap.
            EXPECT_LE(sink.total(), c.maxReports);
            EXPECT_EQ(doc.pageCount(), 1);
        }();
    }
}

// A table of a small file holds room for its first thousand objects at most;
// a declared number beyond that costs one entry.
constexpr int64_t kFewSlots = 1100;

namespace {

// one_page with an update whose one entry is object first, at a bad offset.
std::string update_naming(int64_t first) {
    Body body = one_page();
    // A proper base section for 0 to 3 first, so Prev below can name it through startxref_of.
    body.classicTable(4, "/Size 4 /Root 1 0 R");
    int64_t pos = static_cast<int64_t>(body.bytes.size());
    // One entry numbered first at offset 9, which holds no object; Size is first + 1, so the
    // declared Size reaches that number too.
    body.bytes += "xref\n" + std::to_string(first) + " 1\n" + entry(9, 0, 'n') +
                  "trailer\n<< /Size " + std::to_string(first + 1) + " /Root 1 0 R /Prev " +
                  std::to_string(startxref_of(body.bytes)) + " >>\nstartxref\n" +
                  std::to_string(pos) + "\n%%EOF\n";
    return body.bytes;
}

// one_page in a cross-reference stream with the dictionary entries given:
// rows for objects 0 to 3, then extraRows rows of an object at a bad offset.
std::string stream_section(const std::string& entries, int extraRows) {
    Body body = one_page();
    int64_t pos = static_cast<int64_t>(body.bytes.size());
    // Widths 1, 4 and 1 bytes: 6 bytes a row.
    const int w[3] = {1, 4, 1};
    std::string rows = xref_row(0, 0, 0, w);
    for (int num = 1; num <= 3; ++num) rows += xref_row(1, body.offsets[num], 0, w);
    // Extra rows all give offset 9, inside the header, where no object starts.
    for (int i = 0; i < extraRows; ++i) rows += xref_row(1, 9, 0, w);
    // The stream is object 4 and lists only the rows above, not itself.
    body.addStream(4, "/Type /XRef " + entries + " /W [1 4 1] /Root 1 0 R", rows);
    body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
    return body.bytes;
}

}  // namespace

TEST(CrossRefTableTest, OversizedCountsFailOrAreCutWithoutBigAllocations) {
    struct Case {
        const char* name;
        std::function<std::string()> file;
        bool firstBuildOk;
        int pages;  // after the rebuild when the first build fails
    } cases[] = {
        {"subsection 0 100000000",
         [] {
             Body body = one_page();
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             // 100000000 entries declared, two present: the first build fails, and the page count
             // comes from the rebuild.
             body.bytes += "xref\n0 100000000\n" + entry(0, 65535, 'f') +
                           entry(body.offsets[1], 0, 'n') + "trailer\n<< /Root 1 0 R >>\n" +
                           "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
             return body.bytes;
         },
         false, 1},
        {"subsection starting at 2000000000", [] { return update_naming(2000000000); }, true, 1},
        {"subsection starting at 8000000", [] { return update_naming(8000000); }, true, 1},
        {"stream /Size 8000000 naming its last object",
         [] { return stream_section("/Size 8000000 /Index [0 4 7999999 1]", 1); }, true, 1},
        {"stream /Size 150000000", [] { return stream_section("/Size 150000000 /Index [0 4]", 0); },
         true, 1},
        {"stream /Index [0 100000000]",
         [] {
             Body body = one_page();
             body.add(5, "<< /Root 1 0 R >>");
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             const int w[3] = {1, 4, 1};
             // Index claims 100000000 rows where two are present; the first build fails and the
             // rebuild still finds one page.
             body.addStream(4, "/Type /XRef /Size 5 /Index [0 100000000] /W [1 4 1] /Root 1 0 R",
                            xref_row(0, 0, 0, w) + xref_row(1, body.offsets[1], 0, w));
             body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
             return body.bytes;
         },
         // The rebuild takes the stream's dictionary for the trailer.
         false, 1},
        {"XRefStm pointing at its own table",
         [] {
             Body body = one_page();
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             // pos is taken before classicTable writes "xref", so XRefStm names the classic
             // table's own start instead of a stream.
             body.classicTable(4, "/Size 4 /Root 1 0 R /XRefStm " + std::to_string(pos));
             return body.bytes;
         },
         true, 1},
        {"XRefStm pointing at another table",
         [] {
             Body body = one_page();
             body.classicTable(4, "/Size 4 /Root 1 0 R");
             int64_t first = startxref_of(body.bytes);
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             // A second, newer section with only the free-list head, whose XRefStm names the first
             // classic table; the first build fails.
             body.bytes += "xref\n0 1\n" + entry(0, 65535, 'f') +
                           "trailer\n<< /Root 1 0 R /XRefStm " + std::to_string(first) +
                           " >>\nstartxref\n" + std::to_string(pos) + "\n%%EOF\n";
             return body.bytes;
         },
         false, 1},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.file();
        std::string path = files.write("big.pdf", bytes);
        [&] {
            {
                // The first build alone, in its own block so it is closed before the rebuilding
                // open below.
                OpenedFile first(path, false);
                ASSERT_EQ(first.xref().isOk(), c.firstBuildOk);
                if (c.firstBuildOk) {
                    // Below 1100 slots, however high a declared number or Size, so a declared
                    // number costs at most its own entry.
                    EXPECT_LT(first.xref().getEntrySlots(), kFewSlots)
                        << "the table grew with a declared number";
                    EXPECT_EQ(first.pageCount(), c.pages);
                } else {
                    // A failed first build must say why with BadCrossRef, not another error.
                    EXPECT_EQ(first.xref().getError(), DocumentError::BadCrossRef);
                }
            }
            if (!c.firstBuildOk) {
                // Opened again allowing the rebuild, which must find the one page.
                OpenedFile doc(path);
                EXPECT_TRUE(doc.rebuilt());
                EXPECT_EQ(doc.pageCount(), c.pages);
            }
        }();
    }
}

// A file of a few hundred bytes whose objects are numbered from 100000 opens
// through a classic table, a stream section or a rebuild, and its table holds
// a few entries, not a hundred thousand.
TEST(CrossRefTableTest, ObjectNumbersAboveTheFileSizeCostOnlyTheirEntries) {
    constexpr int kFirst = 100000;
    auto objects = [] {
        Body body;
        body.add(kFirst, "<< /Type /Catalog /Pages 100001 0 R >>");
        body.add(kFirst + 1,
                 "<< /Type /Pages /Kids [100002 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
        body.add(kFirst + 2, "<< /Type /Page /Parent 100001 0 R /Contents 100003 0 R >>");
        body.addStream(kFirst + 3, "", "0 0 1 rg 10 10 50 50 re f");
        return body;
    };
    struct Case {
        const char* name;
        std::function<std::string()> file;
        bool rebuilt;
        int highest;
    } cases[] = {
        {"classic table",
         [&] {
             Body body = objects();
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             // "0 1" for the free-list head, then "100000 4" for the four objects.
             body.bytes += "xref\n0 1\n" + entry(0, 65535, 'f') + "100000 4\n";
             // The map iterates in ascending number, the order the subsection lists them in.
             for (const auto& [num, offset] : body.offsets) body.bytes += entry(offset, 0, 'n');
             body.bytes += "trailer\n<< /Size 100004 /Root 100000 0 R >>\nstartxref\n" +
                           std::to_string(pos) + "\n%%EOF\n";
             return body.bytes;
         },
         false, kFirst + 3},
        {"cross-reference stream",
         [&] {
             Body body = objects();
             int64_t pos = static_cast<int64_t>(body.bytes.size());
             // Two bytes of offset suffice, since the file is asserted below to be under 1000
             // bytes.
             const int w[3] = {1, 2, 1};
             std::string rows = xref_row(0, 0, 0, w);
             for (const auto& [num, offset] : body.offsets) rows += xref_row(1, offset, 0, w);
             // The stream's own row, number 100004 at pos, is the fifth entry of Index's "100000
             // 5".
             rows += xref_row(1, pos, 0, w);
             body.addStream(kFirst + 4,
                            "/Type /XRef /Size 100005 /Index [0 1 100000 5] /W [1 2 1] "
                            "/Root 100000 0 R",
                            rows);
             body.bytes += "startxref\n" + std::to_string(pos) + "\n%%EOF\n";
             return body.bytes;
         },
         false, kFirst + 4},
        {"no table, rebuilt by scanning",
         [&] {
             Body body = objects();
             // A trailer but no table and no startxref, so the scan must find the objects.
             body.bytes += "trailer\n<< /Root 100000 0 R >>\n%%EOF\n";
             return body.bytes;
         },
         true, kFirst + 3},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.file();
        // Under 1000 bytes, so object numbers of 100000 lie far above the file's size.
        ASSERT_LT(bytes.size(), 1000u);
        OpenedFile doc(files.write("high.pdf", bytes));
        EXPECT_EQ(doc.rebuilt(), c.rebuilt);
        ASSERT_TRUE(doc.xref().isOk());
        EXPECT_EQ(doc.pageCount(), 1);
        EXPECT_EQ(doc.show(kFirst + 3), "<stream>");
        EXPECT_EQ(doc.xref().getHighestNum(), c.highest);
        // Fewer than 64 slots, where a flat table up to 100004 would need a hundred thousand.
        EXPECT_LT(doc.xref().getEntrySlots(), 64);
    }
}

// A lossy codec need not give back the bytes coded, and image codecs never
// give table rows: an object stream coded with DCT or a cross-reference
// stream coded as an image is damage, and is not decoded.
TEST(CrossRefTableTest, ImageCodedObjectAndCrossReferenceStreamsAreNotDecoded) {
    const std::string fax = "/Filter /CCITTFaxDecode";
    ObjStmCase objectStream{
        "DCT-coded object stream",
        [&](Body& b) {
            b.addStream(10, "/Type /ObjStm /N 1 /First 5 /Filter /DCTDecode", "\xFF\xD8\xFF");
        },
        {}};
    struct Case {
        const char* name;
        std::string bytes;
        const char* report;
        bool rebuilt;
    } cases[] = {
        {"object stream", objstm_file(objectStream), "Object stream 10 is coded lossily", false},
        {"cross-reference stream", stream_section("/Size 4 " + fax, 0),
         "Cross-reference stream coded as an image", true},
    };
    TempFiles files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarningSink sink;
        // The scope is set before opening, so reports made while the table is built, before
        // setWarningSink can reach it, also go to sink.
        WarningScope scope(&sink);
        OpenedFile doc(files.write("image.pdf", c.bytes));
        doc.xref().setWarningSink(&sink);
        EXPECT_EQ(doc.rebuilt(), c.rebuilt);
        // Taken after opening, so fetching 11 must leave the decoded count unchanged: the coded
        // stream is never decoded.
        const int64_t decoded = doc.xref().getDecodedBytes();
        EXPECT_EQ(doc.show(11), "null");
        EXPECT_EQ(doc.xref().getDecodedBytes(), decoded);
        EXPECT_EQ(doc.pageCount(), 1);
        EXPECT_TRUE(sink.contains(c.report));
    }
}

TEST(CrossRefTableTest, RebuildByScanning) {
    TempFiles files;
    PdfBuilder pdf = three_pages();
    struct Case {
        const char* name;
        std::string bytes;
        bool rebuilt;
    } cases[] = {
        {"no cross-reference table", pdf.build(Damage::MissingXref), true},
        {"wrong startxref", pdf.build(Damage::WrongStartXref), true},
        {"junk before the header", pdf.build(Damage::JunkBeforeHeader), false},
        {"600 bytes of junk", std::string(599, '%') + "\n" + pdf.build(), false},
        // The scan stops at the file's end, not at the longest name it seeks
        // (a file past the smallest block is read into a buffer of its size).
        {"a name in the last bytes",
         pdf.build(Damage::WrongStartXref) + "%" + std::string(5000, 'x') + "\n/Cr\n%%EOF\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.write("r.pdf", c.bytes);
        OpenedFile doc(path);
        EXPECT_EQ(doc.rebuilt(), c.rebuilt);
        EXPECT_EQ(doc.pageCount(), 3);
        EXPECT_EQ(doc.pageCount(), qpdf_pages(path));
    }
}

// Damaged files whose trailer is a cross-reference stream's dictionary, whose
// objects lie in object streams, or that lost their trailer altogether.
TEST(CrossRefTableTest, RebuildFindsTrailerStreamsObjectStreamsAndLoneCatalogs) {
    TempFiles files;
    PdfBuilder withInfo = three_pages();
    // An outline item with a title, then the information dictionary.
    withInfo.add("<< /Title (Item) /Parent 1 0 R >>");
    int info = withInfo.add("<< /Title (Found) /Producer (corpus) >>");
    withInfo.setTrailer("/Root 1 0 R /Info " + std::to_string(info) + " 0 R");
    std::string plain = files.write("plain.pdf", withInfo.build());
    std::string packed = files.path("packed.pdf");
    // qpdf packs the objects into object streams, so a rebuild must look inside them to find the
    // catalog and Info.
    ASSERT_EQ(run_command("qpdf --object-streams=generate " + plain + " " + packed), 0);
    const std::string packedBytes = read_file(packed);
    ASSERT_NE(packedBytes.find("/ObjStm"), std::string::npos);
    const std::string plainBytes = read_file(plain);
    auto wrong_startxref = [](std::string b) {
        size_t at = b.rfind("startxref") + 10;
        // The startxref value is replaced by 17, a position inside the header.
        return b.replace(at, b.find('\n', at) - at, "17");
    };
    // A cross-reference stream describing a classic body, and an older
    // trailer keyword before it naming no catalog.
    Body streamOnly;
    catalog_and_pages(streamOnly);
    streamOnly.add(3, "<< /Type /Page /Parent 2 0 R >>");
    // An older trailer keyword naming Root 9, which no object holds, so the rebuild must take the
    // stream's dictionary with Root 1 for the trailer.
    streamOnly.bytes += "trailer\n<< /Size 4 /Root 9 0 R >>\n";
    int64_t rowsAt = static_cast<int64_t>(streamOnly.bytes.size());
    const int w[3] = {1, 4, 1};
    std::string rows = xref_row(0, 0, 0, w);
    for (int num = 1; num <= 3; ++num) rows += xref_row(1, streamOnly.offsets[num], 0, w);
    // The stream's own row, object 4 at rowsAt.
    rows += xref_row(1, rowsAt, 0, w);
    streamOnly.addStream(4, "/Type /XRef /Size 5 /W [1 4 1] /Root 1 0 R", rows);
    streamOnly.bytes += "startxref\n" + std::to_string(rowsAt) + "\n%%EOF\n";

    struct Case {
        const char* name;
        std::string bytes;
        int pages;
    } cases[] = {
        {"object streams, wrong startxref", wrong_startxref(packedBytes), 3},
        {"object streams, no startxref", packedBytes.substr(0, packedBytes.rfind("startxref")), 3},
        {"newer stream than trailer, wrong startxref", wrong_startxref(streamOnly.bytes), 1},
        {"cut inside the table", plainBytes.substr(0, plainBytes.rfind("trailer") - 30), 3},
        {"cut before the table", plainBytes.substr(0, plainBytes.rfind("\nxref") + 1), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.write("r.pdf", c.bytes);
        OpenedFile doc(path);
        EXPECT_TRUE(doc.rebuilt());
        EXPECT_EQ(doc.pageCount(), c.pages);
        // Only the three-page files carry the Info dictionary that is checked.
        if (c.pages == 3) {
            PdfValue title;
            PdfDict* trailer = doc.xref().getTrailerDict();
            ASSERT_NE(trailer, nullptr);
            ScopedValue infoDict;
            trailer->lookup("Info", infoDict.get());
            ASSERT_TRUE(infoDict->isDict());
            EXPECT_EQ(value_text(*infoDict->u.dict->lookup("Title", &title)), "(Found)");
            title.free();
        }
    }
}

// An intact table with one wrong offset (an editor that moved an object): the
// object is found by one scan of the file, the trailer stays.
TEST(CrossRefTableTest, AnObjectAwayFromItsOffsetIsFoundByAScan) {
    struct Case {
        const char* name;
        std::function<int64_t(const Body&)> offset;  // object 7's entry
    } cases[] = {
        {"moved on by a few bytes", [](const Body& b) { return b.offsets.at(7) + 4; }},
        {"moved back into the object before", [](const Body& b) { return b.offsets.at(7) - 9; }},
        {"pointing at another object", [](const Body& b) { return b.offsets.at(3); }},
        {"offset 0", [](const Body&) { return int64_t{0}; }},
    };
    TempFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body body = one_page();
        body.add(6, "(six)");
        body.add(7, "(seven)");
        // listed has the same bytes as body; only its record for object 7 is changed before its
        // table is written.
        Body listed = body;
        listed.offsets[7] = c.offset(body);
        // Marker checks that the trailer read is this table's, not one made by a rebuild.
        listed.classicTable(8, "/Size 8 /Root 1 0 R /Marker (kept)");
        OpenedFile doc(files.write("moved.pdf", listed.bytes));
        // The table is intact, so the open must not rebuild; object 7 must be found some other
        // way.
        ASSERT_FALSE(doc.rebuilt());
        EXPECT_EQ(doc.show(6), "(six)");
        EXPECT_EQ(doc.show(7), "(seven)");
        EXPECT_EQ(doc.pageCount(), 1);
        PdfValue marker;
        EXPECT_EQ(value_text(*doc.xref().getTrailerDict()->lookup("Marker", &marker)), "(kept)");
        marker.free();
        // The table itself must also not report a rebuild after finding 7.
        EXPECT_FALSE(doc.xref().isRebuilt());
    }
}

TEST(CrossRefTableTest, RebuildKeepsTheNewestCopyAndRecordsStreamEnds) {
    // In a rebuilt file a stream whose declared end meets the end keyword
    // keeps it; any other takes the next end keyword the rebuild recorded,
    // at a line start or behind data on its line. Object 6, a stream whose
    // keyword begins a line, follows each of them.
    const std::string data(80000, 'd');
    struct Case {
        const char* name;
        std::string object4;
        std::string expected;
    } cases[] = {
        {"length far too short, keyword on its own line",
         "<< /Length 10 >>\nstream\n" + data + "\r\nendstream", data},
        {"length far too short, keyword behind the data",
         "<< /Length 10 >>\nstream\n" + data + "endstream", data},
        {"length right, keyword behind the data", "<< /Length 7 >>\nstream\nBT ET 1endstream",
         "BT ET 1"},
        {"length right, keyword behind white space", "<< /Length 5 >>\nstream\nBT ET  endstream",
         "BT ET"},
        {"no usable length", "<< /Length (x) >>\nstream\nBT ETendstream", "BT ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Body body;
        catalog_and_pages(body);
        body.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        body.add(4, c.object4);
        body.add(5, "(first)");
        // Number 5 is added twice, so the map and any table keep only the second copy's offset.
        body.add(5, "(second)");
        body.add(6, "<< /Length 4 >>\nstream\nlast\nendstream");
        // A generation 1 copy of 5, then a later copy with generation 0: the later lower
        // generation does not displace generation 1, so 5 0 fetches as null.
        body.bytes += "5 1 obj\n(generation one)\nendobj\n5 0 obj\n(old generation)\nendobj\n";
        // No table and no startxref, so this file is always rebuilt.
        body.bytes += "trailer\n<< /Size 7 /Root 1 0 R >>\n%%EOF\n";
        TempFiles files;
        OpenedFile doc(files.write("rebuild.pdf", body.bytes));
        ASSERT_TRUE(doc.rebuilt());
        EXPECT_EQ(doc.xref().getHighestNum(), 6);
        EXPECT_EQ(doc.show(5, 1), "(generation one)");
        EXPECT_EQ(doc.show(5, 0), "null");
        PdfValue stream;
        ASSERT_TRUE(doc.xref().fetch(4, 0, &stream)->isStream());
        std::string read;
        stream.u.stream->reset();
        // getByte returns a negative value at the end of the data.
        for (int ch; (ch = stream.u.stream->getByte()) >= 0;) read += static_cast<char>(ch);
        stream.free();
        // Sizes are compared first and the contents with EXPECT_TRUE, so a failure prints two
        // numbers instead of 80000-byte strings.
        EXPECT_EQ(read.size(), c.expected.size());
        EXPECT_TRUE(read == c.expected);
    }
}

TEST(CrossRefTableTest, EncryptedTablesDecryptFetchedStrings) {
    // RC4 under the object key of object 4, generation 0, computed here.
    const uint8_t fileKey[5] = {9, 8, 7, 6, 5};
    // The file key, then the object number 4 in three bytes low byte first, then generation 0 in
    // two bytes, as the standard RC4 object key uses; the key is the first 10 digest bytes, five
    // of key plus five.
    uint8_t keyInput[10] = {9, 8, 7, 6, 5, 4, 0, 0, 0, 0};
    uint8_t key[16];
    md5_digest(keyInput, 10, key);
    std::string plain = "plain text", cipher = plain;
    {
        // RC4's key schedule over the 10-byte object key.
        uint8_t s[256];
        for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
        for (int i = 0, j = 0; i < 256; ++i) {
            j = (j + s[i] + key[i % 10]) & 255;
            std::swap(s[i], s[j]);
        }
        // RC4's output stream, XORed into each byte of the copy of "plain text".
        for (size_t n = 0, i = 0, j = 0; n < cipher.size(); ++n) {
            i = (i + 1) & 255;
            j = (j + s[i]) & 255;
            std::swap(s[i], s[j]);
            cipher[n] = static_cast<char>(cipher[n] ^ s[(s[i] + s[j]) & 255]);
        }
    }
    std::string hex;
    for (unsigned char c : cipher) {
        char h[3];
        // Upper-case hexadecimal, written into the file as a hexadecimal string.
        std::snprintf(h, sizeof h, "%02X", c);
        hex += h;
    }
    Body body = one_page();
    body.add(4, "<" + hex + ">");
    body.classicTable(5, "/Size 5 /Root 1 0 R");
    TempFiles files;
    OpenedFile doc(files.write("enc.pdf", body.bytes), false);
    uint8_t out[32];
    int length = 0;
    // Before setEncryption the table has no file key, so getFileKey returns 0 and the string shows
    // as the raw cipher bytes.
    EXPECT_EQ(doc.xref().getFileKey(out, &length), 0);
    EXPECT_EQ(doc.show(4), "(" + cipher + ")");

    GrowString owner("o"), user("u"), id("id");
    // The five-byte file key and RC4 are given; from here on fetched strings are decrypted with
    // the object's key.
    doc.xref().setEncryption(-4, 1, fileKey, 5, 2, CryptAlgorithm::Rc4, &owner, &user, &id);
    EXPECT_EQ(doc.show(4), "(plain text)");
    ASSERT_EQ(doc.xref().getFileKey(out, &length), 1);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(out, fileKey, 5), 0);
    EXPECT_EQ(doc.xref().getUserString()->compare("u"), 0);
}

TEST(CrossRefTableTest, LookupsResolveReferencesThroughTheTable) {
    Body body = one_page();
    // A reference that resolves, one to a number past the table's Size, one with a wrong
    // generation, and an array holding a reference.
    body.add(4, "<< /Ref 5 0 R /Missing 9 0 R /WrongGen 5 3 R /Arr [5 0 R 7] >>");
    body.add(5, "(five)");
    body.classicTable(6, "/Size 6 /Root 1 0 R");
    TempFiles files;
    OpenedFile doc(files.write("refs.pdf", body.bytes), false);
    PdfValue dict;
    ASSERT_TRUE(doc.xref().fetch(4, 0, &dict)->isDict());
    PdfDict* d = dict.u.dict;
    struct Case {
        std::function<PdfValue*(PdfValue*)> get;
        std::string printed;
    } cases[] = {
        {[&](PdfValue* v) { return d->lookup("Ref", v); }, "(five)"},
        {[&](PdfValue* v) { return d->lookupRaw("Ref", v); }, "5 0 R"},
        {[&](PdfValue* v) { return d->lookup("Missing", v); }, "null"},
        {[&](PdfValue* v) { return d->lookup("WrongGen", v); }, "null"},
        {[&](PdfValue* v) {
             PdfValue arr;
             // Array get resolves the element like lookup, and getRaw below returns it unresolved
             // like lookupRaw.
             d->lookup("Arr", &arr)->u.array->get(0, v);
             arr.free();
             return v;
         },
         "(five)"},
        {[&](PdfValue* v) {
             PdfValue arr;
             d->lookup("Arr", &arr)->u.array->getRaw(0, v);
             arr.free();
             return v;
         },
         "5 0 R"},
    };
    for (const auto& c : cases) {
        PdfValue v;
        EXPECT_EQ(value_text(*c.get(&v)), c.printed);
        v.free();
    }
    // The fetched dictionary is freed last, after every lookup into it is done.
    dict.free();
}
