// The document facade's calls one by one: page descriptions and the paper
// table, states and misuse, page selection, options, information, catalog
// data, stamping and new pages on opened files with and without a temporary
// rewrite, and the failures each call must report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdf/engine_params.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/facade/facade_fixtures.h"
#include "tests/fixtures/pdf_checks.h"
#include "tests/fixtures/protected_files.h"
#include "facade/pdf_document.h"

using namespace facade_fixtures;
using testing_support::PdfBuilder;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;
using writer_checks::info_entries;
using writer_checks::python_on_objects;
using writer_checks::qpdf_page_count;
using writer_checks::qpdf_problems;
using writer_checks::render_problems;

namespace {

// Per page: its media box (own or inherited) and its number of content streams.
const char kPageSummary[] = R"(
def deref(v):
    return objs[v] if isinstance(v, str) and v.endswith(' R') else v

def boxes(ref, box):
    node = objs[ref]
    box = deref(node.get('/MediaBox', box))
    if node.get('/Type') == '/Pages':
        for kid in deref(node['/Kids']):
            yield from boxes(kid, box)
    else:
        contents = deref(node.get('/Contents'))
        n = len(contents) if isinstance(contents, list) else (1 if contents else 0)
        yield '%s:%d' % (','.join('%g' % v for v in box), n)
print(' '.join(boxes(objs[objs['trailer']['/Root']]['/Pages'], None)))
)";

// Runs the page summary script on the file's objects and returns its printed line. Each page gives
// "x1,y1,x2,y2:n" in tree order: the nearest media box on the way down and its number of content
// streams. A lone page of 612 by 792 with one stream gives "0,0,612,792:1".
std::string page_summary(const std::string& path) {
    return python_on_objects(kPageSummary, path);
}

// The catalog's keys, sorted, separated by blanks.
std::string catalog_keys(const std::string& path) {
    // The keys are sorted, so a catalog holding /Type, /Pages and /Lang reads "/Lang /Pages /Type"
    // whatever order the file wrote them in.
    return python_on_objects("print(' '.join(sorted(objs[objs['trailer']['/Root']].keys())))",
                             path);
}

// Writes a one-page file with paper code 0 and the given size into blank.pdf in dir, and returns
// that page's rendering. It is the reference for a new blank page of the same size. Each call
// overwrites the same file.
std::string blank_page_rendering(const TempDir& dir, int width, int height) {
    std::string path = dir.file("blank.pdf");
    PdfDocument blank;
    // EXPECT rather than ASSERT, so a failing step is reported and the function still goes on to
    // return a rendering.
    EXPECT_EQ(blank.newOutput(path.c_str(), 14), 1);
    EXPECT_EQ(blank.addPage(PageSpec(0, width, height, 0, 64, 64, 64, 64, 4), -1, -1), 1);
    EXPECT_EQ(blank.close(), 1);
    return render_page(path, 1);
}

// Only the text is set; every other field of the overlay keeps its default.
TextOverlay watermark() {
    TextOverlay item;
    item.text = "DRAFT";
    return item;
}

// A page description holding an item of a kind that cannot be drawn.
PageSpec undrawable_spec(OverlayKind kind) {
    // The first item is an ordinary text overlay. The second differs from it only in its kind, so
    // a refusal can be put down to that kind alone.
    PageSpec spec;
    spec.addTextOverlay(watermark());
    OverlayItem item;
    item.kind = kind;
    item.text = watermark();
    spec.addOverlay(item);
    return spec;
}

// Kinds outside the four this engine draws.
const OverlayKind kUnknownKinds[] = {static_cast<OverlayKind>(4), static_cast<OverlayKind>(-1)};

}  // namespace

// Codes 1 to 12 each name a size in points; anything outside that range has no entry. Code 1 (594
// by 792) and code 9 (612 by 792) are separate entries.
TEST(PaperTable, SizesByCode) {
    const std::vector<std::pair<int, PaperSize>> sizes = {
        {1, {594, 792}},  {2, {2380, 3368}}, {3, {1684, 2380}}, {4, {1190, 1684}},
        {5, {842, 1190}}, {6, {421, 595}},   {7, {297, 421}},   {8, {501, 709}},
        {9, {612, 792}},  {10, {612, 1008}}, {11, {1224, 792}}, {12, {792, 1224}},
    };
    for (const auto& [code, size] : sizes) {
        const PaperSize* paper = paper_size(code);
        ASSERT_NE(paper, nullptr) << code;
        EXPECT_EQ(paper->width, size.width) << code;
        EXPECT_EQ(paper->height, size.height) << code;
    }
    // Zero and negative codes, and codes past the last entry, give null.
    for (int code : {-1, 0, 13, 100}) EXPECT_EQ(paper_size(code), nullptr) << code;
}

// width(value) and height(value) read when value is 0 or below and set when it is above 0. A read
// fills both sides from the paper code and keeps the code. A set clears the code to 0 and fills
// the other side from the old code unless that side is already stored.
TEST(PageSpec, WidthAndHeightFollowThePaperCode) {
    struct Case {
        const char* name;
        int paper, width, height;  // stored before the call
        bool callWidth;            // width(value), else height(value)
        int value;
        int result, paperAfter, widthAfter, heightAfter;
    };
    // "new height fills the width": code 2 with a stored height of -1, then height(1000), gives
    // width 2380 from code 2's entry, height 1000, and paper 0.
    const Case cases[] = {
        {"width of code 9", 9, 0, 0, true, 0, 612, 9, 612, 792},
        {"height of code 10", 10, 0, 0, false, -5, 1008, 10, 612, 1008},
        {"stored width of code 0", 0, 300, 200, true, 0, 300, 0, 300, 200},
        {"stored width of a code without entry", 13, 123, 45, true, 0, 123, 13, 123, 45},
        {"new width fills the height", 9, 0, 0, true, 500, 500, 0, 500, 792},
        {"new height fills the width", 2, 0, -1, false, 1000, 1000, 0, 2380, 1000},
        {"new width keeps a stored height", 9, 0, 300, true, 500, 500, 0, 500, 300},
    };
    // Each case builds a fresh spec, so no case sees what an earlier call stored.
    for (const Case& c : cases) {
        PageSpec spec(c.paper, c.width, c.height, 0, 64, 64, 64, 64, 4);
        int result = c.callWidth ? spec.width(c.value) : spec.height(c.value);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(spec.paper(), c.paperAfter) << c.name;
        EXPECT_EQ(spec.width(), c.widthAfter) << c.name;
        EXPECT_EQ(spec.height(), c.heightAfter) << c.name;
    }
}

// A positive argument replaces the stored rotation, and the stored or new value is normalized into
// 0 to 359 and rounded to a quarter turn. A tie rounds down: 45 gives 0 and 46 gives 90. A stored
// -200 becomes 160, which gives 180.
TEST(PageSpec, RotationSnapsToQuarterTurns) {
    struct Case {
        int stored, argument, result;
    };
    // {90, -30, 90}: a negative argument, like 0, leaves the stored 90 in place.
    const Case cases[] = {
        {0, 46, 90},  {0, 316, 0},    {0, 720, 0},   {-90, 0, 270}, {0, 45, 0},
        {0, 135, 90}, {0, 136, 180},  {0, 225, 180}, {0, 226, 270}, {0, 315, 270},
        {400, 0, 0},  {-200, 0, 180}, {90, -30, 90},
    };
    for (const Case& c : cases) {
        PageSpec spec(1, 0, 0, c.stored, 64, 64, 64, 64, 4);
        EXPECT_EQ(spec.rotation(c.argument), c.result) << c.stored << " " << c.argument;
        // rotation(0) reads back what the first call stored, so the snapped value must also be the
        // one kept.
        EXPECT_EQ(spec.rotation(0), c.result) << "stored after " << c.stored << " " << c.argument;
    }
}

// Overlays are held by value, so the later change to item does not reach the list. Setting the
// geometry, like freeOverlays, empties the list.
TEST(PageSpec, GeometryEmptiesTheOverlayList) {
    PageSpec spec;
    TextOverlay item = watermark();
    EXPECT_EQ(spec.addTextOverlay(item), 1);
    // Changed after the add; the stored copy must still read DRAFT.
    item.text = "changed";
    ASSERT_EQ(spec.overlays().size(), 1u);
    EXPECT_EQ(spec.overlays()[0].text.text, "DRAFT");
    EXPECT_EQ(spec.overlays()[0].kind, OverlayKind::Text);
    spec.setGeometry(9, 0, 0, 0, 1, 2, 3, 4, 5);
    EXPECT_TRUE(spec.overlays().empty());
    spec.addTextOverlay(item);
    spec.freeOverlays();
    EXPECT_TRUE(spec.overlays().empty());
}

// make_temp_name writes five letters and a terminating zero, which is why the buffer is six bytes.
// 34567 and 1234567 end in the same five decimal digits and give the same name.
TEST(TempName, LettersFromTheTickDigits) {
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {1234, "XPWKX"}, {34567, "TUVXP"},       {1234567, "TUVXP"},
        {0, "RXXXX"},    {4294967295u, "VQWTU"}, {98765, "VUTEQ"},
    };
    for (const auto& [tick, letters] : cases) {
        char out[6];
        make_temp_name(tick, out);
        EXPECT_STREQ(out, letters) << tick;
    }
}

// The shared engine parameters are counted by facade. The first facade creates them, a second
// reuses the same pointer, and the last one to go frees them and clears the slot.
TEST(PdfDocument, SharedEngineParamsLiveWhileAFacadeDoes) {
    // ASSERT, so the counts below are not read while some facade outside this test is still alive.
    ASSERT_EQ(engineParamsUsers, 0);
    {
        PdfDocument first;
        EXPECT_NE(engineParamsSlot, nullptr);
        // The pointer is kept to check that the second facade shares this object rather than
        // making its own.
        EngineParams* shared = engineParamsSlot;
        {
            PdfDocument second;
            EXPECT_EQ(engineParamsUsers, 2);
            EXPECT_EQ(engineParamsSlot, shared);
        }
        EXPECT_EQ(engineParamsUsers, 1);
        EXPECT_EQ(engineParamsSlot, shared);
    }
    EXPECT_EQ(engineParamsUsers, 0);
    EXPECT_EQ(engineParamsSlot, nullptr);
}

// Misuse returns 0 and leaves state, buffers and files as they were. This differs from a failed
// open or write, which returns -1 in the tests further down.
TEST(PdfDocument, MisuseReturnsZeroAndChangesNothing) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_numbered_pdf(source, SourceOptions{});
    std::string first = dir.file("first.pdf");
    std::string second = dir.file("second.pdf");

    // An idle facade refuses null and empty paths, and every call that needs an open file.
    PdfDocument idle;
    EXPECT_EQ(idle.newOutput(nullptr, 14), 0);
    EXPECT_EQ(idle.newOutput("", 14), 0);
    EXPECT_EQ(idle.open(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(idle.open("", nullptr, nullptr), 0);
    EXPECT_EQ(idle.pageCount(), 0);
    EXPECT_EQ(idle.getPage(1), nullptr);
    EXPECT_EQ(idle.addPage(PageSpec(), -1, -1), 0);
    EXPECT_EQ(idle.setInfo("t", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // getInfo on an idle facade must return 0 without writing into the buffer.
    char buffer[kInfoBufferSize] = "untouched";
    EXPECT_EQ(idle.getInfo(buffer, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(idle.setOption(DocumentOption::KeepOutlines, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(idle.sourceEncryptionMode(), 0);
    EXPECT_EQ(idle.close(), 0);
    EXPECT_EQ(idle.state(), FacadeState::Idle);

    // Once in the Output state, a second newOutput and an open are refused, and the state stays
    // Output.
    PdfDocument output;
    ASSERT_EQ(output.newOutput(first.c_str(), 14), 1);
    EXPECT_EQ(output.newOutput(second.c_str(), 14), 0);
    EXPECT_EQ(output.open(source.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(output.state(), FacadeState::Output);
    EXPECT_EQ(output.copyDocumentData(nullptr), 0);
    // Copying document data needs another facade that has a source open: null, the output itself
    // and an idle facade are all refused.
    EXPECT_EQ(output.copyDocumentData(&output), 0);
    EXPECT_EQ(output.copyDocumentData(&idle), 0);
    // The cast selects the overload that takes a facade; a bare nullptr would also match the
    // PageSpec pointer overload.
    EXPECT_EQ(output.addPage(static_cast<PdfDocument*>(nullptr), -1, -1), 0);
    EXPECT_EQ(output.addPage(&idle, -1, -1), 0);

    // An opened source refuses a second open and any newOutput, and stays in the Source state.
    PdfDocument opened;
    ASSERT_EQ(opened.open(source.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(opened.open(source.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(opened.newOutput(second.c_str(), 14), 0);
    EXPECT_EQ(opened.state(), FacadeState::Source);
    // getPage returns null for a page number outside the document, and adding a null facade is
    // refused.
    EXPECT_EQ(output.addPage(opened.getPage(99), -1, -1), 0);
    ASSERT_EQ(output.addPage(opened.getPage(1), -1, -1), 1);
    EXPECT_EQ(opened.close(), 1);
    // The handle of a closed facade stands for no page any more.
    EXPECT_EQ(output.addPage(&opened, -1, -1), 0);
    // The page added before the source was closed is still written.
    EXPECT_EQ(output.close(), 1);

    // The first output ends up with exactly the one page that was taken.
    EXPECT_EQ(qpdf_page_count(first), 1);
    EXPECT_EQ(qpdf_problems(first), "");
    // A refused newOutput must not leave its file behind.
    struct stat st;
    EXPECT_NE(stat(second.c_str(), &st), 0) << "a refused newOutput created its file";
}

// Failures in opening return -1, not the 0 of misuse. The facade stays Idle, so it can be used
// again.
TEST(PdfDocument, OpenFailuresAreMinusOne) {
    TempDir dir;
    write_file(dir.file("garbage.pdf"), "this is not a PDF file at all\n");
    PdfDocument document;
    EXPECT_EQ(document.open(dir.file("missing.pdf").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(document.open(dir.file("garbage.pdf").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(document.state(), FacadeState::Idle);
}

// getPage returns the facade itself and selects that page. The selected spec takes the crop box,
// or the media box when there is none, rounds its sides, and swaps them for a quarter turn. The
// spec has paper code 0 and names its source and page number.
TEST(PdfDocument, GetPageGivesTheRoundedCropBoxTurnedWithThePage) {
    struct Page {
        const char* entries;
        int width, height;
    };
    // Page 1: 300.6 - 10.2 = 290.4 becomes 290, and 400.4 - 20 = 380.4 becomes 380. Page 3: -90
    // turns 200.5 by 100.4 into width 100 and height 201. Page 4: 180 swaps nothing.
    const Page pages[] = {
        {"/CropBox [10.2 20 300.6 400.4]", 290, 380},
        {"/Rotate 90", 792, 612},
        {"/Rotate -90 /MediaBox [0 0 200.5 100.4]", 100, 201},
        {"/Rotate 180 /MediaBox [0 0 200 100]", 200, 100},
    };
    std::vector<std::string> entries;
    for (const Page& page : pages) entries.push_back(page.entries);
    TempDir dir;
    write_file(dir.file("boxes.pdf"), flat_pdf(entries, "/MediaBox [0 0 612 792]"));

    PdfDocument document;
    ASSERT_EQ(document.open(dir.file("boxes.pdf").c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(document.pageCount(), 4);
    // Page numbers count from 1; 0, -1 and 5 (past the four pages) give null.
    for (int i : {0, -1, 5}) EXPECT_EQ(document.getPage(i), nullptr) << i;
    for (int i = 1; i <= 4; ++i) {
        // The returned handle is the facade itself, so the same pointer is expected for every
        // page.
        ASSERT_EQ(document.getPage(i), &document) << i;
        const PageSpec& spec = document.selectedPage();
        EXPECT_EQ(spec.width(), pages[i - 1].width) << i;
        EXPECT_EQ(spec.height(), pages[i - 1].height) << i;
        EXPECT_EQ(spec.paper(), 0) << i;
        EXPECT_EQ(spec.source(), &document) << i;
        EXPECT_EQ(spec.pageNumber(), i) << i;
    }
}

// A new page takes the spec's size and always gets one content stream. A spec holding an item of
// unknown kind is refused with 0 and writes no page, so only three pages appear.
TEST(PdfDocument, BarePagesHaveTheSpecSizeAndPagesWithUndrawableItemsAreRefused) {
    TempDir dir;
    std::string path = dir.file("new.pdf");
    PdfDocument output;
    ASSERT_EQ(output.newOutput(path.c_str(), 14), 1);
    PageSpec letter(9, 0, 0, 0, 64, 64, 64, 64, 4);
    PageSpec custom(0, 500, 300, 0, 64, 64, 64, 64, 4);
    // A default spec has code 1's size, which is 594 by 792 in the summary below.
    EXPECT_EQ(output.addPage(PageSpec(), -1, -1), 1);
    for (OverlayKind kind : kUnknownKinds) EXPECT_EQ(output.addPage(undrawable_spec(kind), -1, -1), 0);
    EXPECT_EQ(output.addPage(letter, -1, -1), 1);
    // The pointer overload, here with 7 and 7, still adds a page of the custom 500 by 300 size to
    // a new output.
    EXPECT_EQ(output.addPage(&custom, 7, 7), 1);
    ASSERT_EQ(output.close(), 1);
    EXPECT_EQ(qpdf_problems(path), "");
    // Three pages: the default, letter and custom sizes, in the order they were added and each
    // with one stream; the refused specs left nothing.
    EXPECT_EQ(page_summary(path), "0,0,594,792:1 0,0,612,792:1 0,0,500,300:1");
}

// Each option is tried on a new output and on an opened source, with the result expected from
// each. Results differ by state: a page mask needs a source, and output encryption needs a new
// output.
TEST(PdfDocument, OptionsWithAndWithoutWriter) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_numbered_pdf(source, SourceOptions{});
    PdfDocument output;
    ASSERT_EQ(output.newOutput(dir.file("out.pdf").c_str(), 14), 1);
    PdfDocument opened;
    ASSERT_EQ(opened.open(source.c_str(), nullptr, nullptr), 1);

    struct Case {
        DocumentOption code;
        int a;
        const char* text1;
        int onOutput, onSource;
    };
    // An empty registered name and a null mask are refused in both states. Codes outside the known
    // options, 999 and 300, are refused too.
    const Case cases[] = {
        {DocumentOption::KeepOutlines, 1, nullptr, 1, 1},
        {DocumentOption::KeepThreads, 0, nullptr, 1, 1},
        {DocumentOption::KeepAnnotations, 1, nullptr, 1, 1},
        {DocumentOption::RegisterSource, 0, "some.pdf", 1, 1},
        {DocumentOption::RegisterSource, 0, "", 0, 0},
        {DocumentOption::PageMask, 0, "\1\0\1\0\1", 0, 1},
        {DocumentOption::PageMask, 0, nullptr, 0, 0},
        // A new output can be encrypted; an update keeps its source's encryption.
        {DocumentOption::OutputEncryption, 3, "owner", 1, 0},
        // The source of a copied encryption is a facade (the other overload).
        {DocumentOption::CopyEncryption, 0, nullptr, 0, 0},
        {static_cast<DocumentOption>(999), 1, "x", 0, 0},
        {static_cast<DocumentOption>(300), 1, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        int code = static_cast<int>(c.code);
        EXPECT_EQ(output.setOption(c.code, c.a, 0, c.text1, nullptr), c.onOutput) << code;
        EXPECT_EQ(opened.setOption(c.code, c.a, 0, c.text1, nullptr), c.onSource) << code;
    }
}

// getInfo writes at most size - 1 bytes and a terminator, and cuts only between UTF-8 characters.
// With a 6-byte buffer, five bytes fit: two two-byte characters (a third would need six), five
// plain letters, or "ab" and the three-byte euro sign.
TEST(PdfDocument, GetInfoCutsAtTheBufferSizeBetweenCharacters) {
    TempDir dir;
    PdfDocument output;
    ASSERT_EQ(output.newOutput(dir.file("out.pdf").c_str(), 14), 1);
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";  // é
    const std::string plain(300, 'a');
    const std::string mixed =
        "ab\xE2\x82\xAC"
        "cd";  // ab€cd
    // Keywords are given as null and so stay unset; creator is set to the empty string.
    ASSERT_EQ(output.setInfo(accents.c_str(), plain.c_str(), mixed.c_str(), nullptr, "", nullptr),
              1);

    struct Case {
        size_t size;
        std::string title, author, subject;
    };
    // At kInfoBufferSize the plain author keeps 255 bytes, but the accented title keeps 254, since
    // its 255th byte would split a character. With 5 bytes the euro sign no longer fits after
    // "ab", and a 1-byte buffer leaves room only for the terminator.
    const Case cases[] = {
        {kInfoBufferSize, accents.substr(0, 254), plain.substr(0, 255), mixed},
        {6, "\xC3\xA9\xC3\xA9", "aaaaa", "ab\xE2\x82\xAC"},
        {5, "\xC3\xA9\xC3\xA9", "aaaa", "ab"},
        {1, "", "", ""},
    };
    for (const Case& c : cases) {
        // Each buffer is eight bytes longer than the size passed and filled with 'x', so a write
        // past the size lands in the buffer and shows up as a changed byte.
        std::vector<char> title(c.size + 8, 'x'), author(c.size + 8, 'x'), subject(c.size + 8, 'x');
        char keywords[16] = "keep";
        char creator[16] = "replaced";
        ASSERT_EQ(output.getInfo(title.data(), author.data(), subject.data(), keywords, creator,
                                 nullptr, c.size),
                  1);
        EXPECT_EQ(std::string(title.data()), c.title) << c.size;
        EXPECT_EQ(std::string(author.data()), c.author) << c.size;
        EXPECT_EQ(std::string(subject.data()), c.subject) << c.size;
        EXPECT_EQ(title[c.size], 'x') << "written past the buffer of " << c.size;
        EXPECT_STREQ(keywords, "keep") << "an unset value changed its buffer";
        // Setting creator to the empty string still clears its buffer on a read.
        if (c.size > 1) {
            EXPECT_STREQ(creator, "") << c.size;
        }
    }
    char title[8] = "x";
    // A size of 0 leaves no room even for the terminator and is refused.
    EXPECT_EQ(output.getInfo(title, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
}

// Information strings read from a source come back as UTF-8, whether they were stored as UTF-16BE
// with its byte-order mark or in PDFDocEncoding. A key the source does not have leaves its buffer
// as it was.
TEST(PdfDocument, GetInfoOfASourceIsUtf8) {
    struct Case {
        const char* titleToken;
        const char* expected;
    };
    const Case cases[] = {
        {"<FEFF041F04400438>", "\xD0\x9F\xD1\x80\xD0\xB8"},  // UTF-16BE "При"
        {"(caf\\351)", "caf\xC3\xA9"},                       // PDFDocEncoding "café"
        {"(plain)", "plain"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("info.pdf"),
                   flat_pdf({"/MediaBox [0 0 100 100]"}, "",
                            std::string("<< /Title ") + c.titleToken + " >>"));
        PdfDocument document;
        ASSERT_EQ(document.open(dir.file("info.pdf").c_str(), nullptr, nullptr), 1);
        // Author is absent from the source, so its buffer must keep "unset".
        char title[kInfoBufferSize] = "";
        char author[kInfoBufferSize] = "unset";
        ASSERT_EQ(document.getInfo(title, author, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_STREQ(title, c.expected) << c.titleToken;
        EXPECT_STREQ(author, "unset") << c.titleToken;
    }
}

// copyDocumentData carries catalog entries such as /Lang, and carries /Outlines only when
// KeepOutlines is set. It fills information entries the output lacks from the source, while a
// title the output set itself wins.
TEST(PdfDocument, CopyDocumentDataTakesCatalogEntriesAndFillsTheInformation) {
    struct Case {
        const char* name;
        bool sourceInfo;
        bool keepOutlines;
        const char* ownTitle;  // set on the output before the copy, or null
        const char* catalogKeys;
        const char* title;
        const char* author;
    };
    // Without source information nothing fills the entries, so both read back empty.
    const Case cases[] = {
        {"outline kept, own title", true, true, "Mine", "/Lang /Outlines /Pages /Type", "Mine",
         "Ann Author"},
        {"outline left behind", true, false, nullptr, "/Lang /Pages /Type", "Source title",
         "Ann Author"},
        {"source without information", false, false, nullptr, "/Lang /Pages /Type", "", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 2;
        options.info = c.sourceInfo;
        options.outline = true;
        options.catalogExtra = "/Lang (de)";
        std::string source = dir.file("source.pdf");
        write_numbered_pdf(source, options);
        std::string out = dir.file("out.pdf");

        PdfDocument opened;
        ASSERT_EQ(opened.open(source.c_str(), nullptr, nullptr), 1);
        PdfDocument output;
        ASSERT_EQ(output.newOutput(out.c_str(), 14), 1);
        // The option and the output's own title are set before the copy, which reads both.
        if (c.keepOutlines) {
            ASSERT_EQ(output.setOption(DocumentOption::KeepOutlines, 1, 0, nullptr, nullptr), 1);
        }
        if (c.ownTitle) output.setInfo(c.ownTitle, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(output.addPage(opened.getPage(1), -1, -1), 1);
        ASSERT_EQ(output.addPage(opened.getPage(2), -1, -1), 1);
        // The copy comes after the pages have been added.
        EXPECT_EQ(output.copyDocumentData(&opened), 1) << c.name;
        ASSERT_EQ(output.close(), 1) << c.name;
        EXPECT_EQ(qpdf_problems(out), "") << c.name;
        EXPECT_EQ(catalog_keys(out), c.catalogKeys) << c.name;
        auto info = info_entries(out);
        EXPECT_EQ(info["/Title"], c.title) << c.name;
        EXPECT_EQ(info["/Author"], c.author) << c.name;
    }
}

// The root's count of 3 becomes the page count, and getPage(3) gives a handle even though no such
// page exists. The copy of it returns -1, a failure rather than misuse. The output still closes
// with the one page that was copied.
TEST(PdfDocument, AnUncopyablePageIsReported) {
    // The right node claims one page but holds none, so page 3 cannot be found.
    PdfBuilder b;
    // Numbers are reserved before any object is written, so parents and kids can refer to each
    // other.
    int catalog = b.reserve();
    int root = b.reserve();
    int left = b.reserve();
    int right = b.reserve();
    // Adds a page under the given parent and returns its reference followed by a blank, ready to
    // go into a Kids array.
    auto page = [&](int parent) {
        return std::to_string(b.add("<< /Type /Page /Parent " + std::to_string(parent) +
                                    " 0 R /MediaBox [0 0 100 100] >>")) +
               " 0 R ";
    };
    std::string leftKids = page(left) + page(left);
    b.set(left, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids [" + leftKids +
                    "] /Count 2 >>");
    // A count of 1 with no kids: the page it claims cannot be found.
    b.set(right, "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Kids [] /Count 1 >>");
    b.set(root, "<< /Type /Pages /Kids [" + std::to_string(left) + " 0 R " + std::to_string(right) +
                    " 0 R] /Count 3 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");
    b.setTrailer("/Root " + std::to_string(catalog) + " 0 R");
    TempDir dir;
    write_file(dir.file("broken.pdf"), b.build());

    PdfDocument source;
    ASSERT_EQ(source.open(dir.file("broken.pdf").c_str(), nullptr, nullptr), 1);
    ASSERT_EQ(source.pageCount(), 3);
    PdfDocument output;
    ASSERT_EQ(output.newOutput(dir.file("out.pdf").c_str(), 14), 1);
    EXPECT_EQ(output.addPage(source.getPage(1), -1, -1), 1);
    ASSERT_NE(source.getPage(3), nullptr);
    EXPECT_EQ(output.addPage(source.getPage(3), -1, -1), -1);
    EXPECT_EQ(output.close(), 1);
    EXPECT_EQ(qpdf_page_count(dir.file("out.pdf")), 1);
}

// The output's folder is removed after a page has been added, so only the write at close can fail.
// close returns -1 and leaves the facade Idle.
TEST(PdfDocument, CloseReportsAnOutputThatCouldNotBeWritten) {
    TempDir dir;
    std::string folder = dir.file("gone");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string path = folder + "/out.pdf";
    PdfDocument output;
    ASSERT_EQ(output.newOutput(path.c_str(), 14), 1);
    EXPECT_EQ(output.addPage(PageSpec(), -1, -1), 1);
    // rm -rf removes the folder even though it is not empty.
    ASSERT_EQ(run_command("rm -rf '" + folder + "'"), 0);
    EXPECT_EQ(output.close(), -1);
    EXPECT_EQ(output.state(), FacadeState::Idle);

    PdfDocument unwritable;
    // A path inside a folder that does not exist is refused already at newOutput, with 0.
    EXPECT_EQ(unwritable.newOutput((folder + "/missing/out.pdf").c_str(), 14), 0);
}

// discard drops an output without writing it. A file that was already at the path keeps its bytes,
// a path with no file stays empty, and no temporary file is left behind. A second discard, or a
// discard on a source, returns 0 and changes no state.
TEST(PdfDocument, ADiscardedOutputLeavesThePathAsItWas) {
    TempDir dir;
    std::string source = dir.file("source.pdf");
    write_numbered_pdf(source, SourceOptions{});
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over a file" : "no file before");
        std::string path = dir.file(existed ? "kept.pdf" : "none.pdf");
        // Written before newOutput, so the check below shows the output never touched it.
        if (existed) write_file(path, "the user's bytes");
        PdfDocument opened;
        ASSERT_EQ(opened.open(source.c_str(), nullptr, nullptr), 1);
        PdfDocument output;
        ASSERT_EQ(output.newOutput(path.c_str(), 14), 1);
        ASSERT_EQ(output.addPage(opened.getPage(1), -1, -1), 1);
        EXPECT_EQ(output.discard(), 1);
        EXPECT_EQ(output.state(), FacadeState::Idle);
        EXPECT_EQ(output.discard(), 0);
        EXPECT_EQ(opened.discard(), 0);
        EXPECT_EQ(opened.state(), FacadeState::Source);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0, existed);
        if (existed) {
            EXPECT_EQ(read_file(path), "the user's bytes");
        }
        // Only source.pdf, plus kept.pdf in the second pass, may remain in the folder.
        EXPECT_EQ(folder_entries(dir.path()).size(), existed ? 2u : 1u);
    }
}

// A stamp with no items adds three content streams to each page it reaches, so 1 becomes 4 and 2
// becomes 5, and renderings stay the same. A plain file gets an update appended that keeps its old
// bytes as a prefix. A file using object streams is rewritten instead.
TEST(PdfDocument, StampingWithoutItemsAppendsAnUpdate) {
    struct Case {
        const char* name;
        std::string mask;  // empty: stamp page stampPage alone
        int stampPage;
        const char* contents;  // content parts per page afterwards
        SourceShape shape = SourceShape::Usual;
        // A source in object streams is stamped in a rewrite, which an
        // encrypted one passes on to.
        bool objectStreams = false;
        Variant encryption = Variant::Plain;
    };
    // A mask byte of 1 selects that page, and stampPage 0 leaves the choice to the mask. An
    // all-zero mask stamps nothing, so the counts stay "1 1 1".
    const Case cases[] = {
        {"page 2", "", 2, "1 4 1"},
        {"mask of pages 1 and 3", std::string("\1\0\1", 3), 0, "4 1 4"},
        {"mask of no page", std::string("\0\0\0", 3), 0, "1 1 1"},
        // Two streams, given as a reference to their array.
        {"page 2, contents through a reference", "", 2, "2 5 2", SourceShape::IndirectEntries},
        {"mask of pages 1 and 3, contents through a reference, AES rewrite",
         std::string("\1\0\1", 3), 0, "5 2 5", SourceShape::IndirectEntries, true,
         Variant::Aes128},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 3;
        std::string path = dir.file("source.pdf");
        write_numbered_pdf(path, options);
        // The reference is rendered from the usual shape before the file is rewritten in the
        // case's shape, so every shape is compared with the same pages.
        const std::vector<std::string> reference = render_all(path);
        options.shape = c.shape;
        write_numbered_pdf(path, options);
        std::string password;
        // The object-stream copy is made first, then encrypted back onto path, so the source is
        // both in object streams and encrypted.
        if (c.objectStreams) {
            std::string streams = dir.file("streams.pdf");
            ASSERT_TRUE(make_variant(path, streams, Variant::ObjectStreams));
            ASSERT_TRUE(make_variant(streams, path, c.encryption));
            password = kUserPassword;
        }
        // Kept to tell an appended update, which keeps these bytes as a prefix, from a rewrite,
        // which changes them.
        const std::string before = read_file(path);

        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, password.c_str()), 1);
        if (!c.mask.empty()) {
            ASSERT_EQ(document.setOption(DocumentOption::PageMask, 0, 0, c.mask.data(), nullptr),
                      1);
        }
        EXPECT_EQ(document.addPage(PageSpec(), kStampPages, c.stampPage), 1) << c.name;
        ASSERT_EQ(document.close(), 1) << c.name;

        // The rewrite takes the source's place; an update is appended to it.
        const std::string after = read_file(path);
        if (c.objectStreams) {
            EXPECT_FALSE(after == before) << c.name << ": the file was not rewritten";
        } else {
            ASSERT_GT(after.size(), before.size()) << c.name << ": no update appended";
            EXPECT_TRUE(after.compare(0, before.size(), before) == 0)
                << c.name << ": old bytes changed";
        }
        EXPECT_EQ(protected_files::check_problems(path, password), "") << c.name;
        std::string plain = path;
        // The summary script reads plain objects, so an encrypted result is decrypted with qpdf
        // first.
        if (!password.empty()) {
            plain = dir.file("decrypted.pdf");
            ASSERT_EQ(run_command("qpdf --password=" + password + " --decrypt '" + path + "' '" +
                                  plain + "'"),
                      0);
        }
        std::string summary = page_summary(plain);
        // Takes the one digit after each ':' of the summary, so "0,0,612,792:4 ..." gives "4". One
        // digit is enough for the counts here.
        std::string counts;
        for (size_t at = summary.find(':'); at != std::string::npos; at = summary.find(':', at + 1))
            counts += (counts.empty() ? "" : " ") + summary.substr(at + 1, 1);
        EXPECT_EQ(counts, c.contents) << c.name;
        // Rendering the stamped file, encrypted or not, must give the plain reference.
        EXPECT_EQ(render_all(path, password), reference) << c.name;
    }
}

// A stamp aimed at page 0 without a mask, or at a page past the last, is refused. So is an
// undrawable item, whether it is stamped or added as a new page. close still succeeds, and the
// file keeps every byte.
TEST(PdfDocument, StampingMisuseAndRefusedItemsLeaveTheFileAlone) {
    TempDir dir;
    SourceOptions options;
    options.pages = 3;
    std::string path = dir.file("source.pdf");
    write_numbered_pdf(path, options);
    const std::string before = read_file(path);

    PdfDocument document;
    ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(document.addPage(PageSpec(), kStampPages, 0), 0);
    EXPECT_EQ(document.addPage(PageSpec(), kStampPages, 4), 0);
    for (OverlayKind kind : kUnknownKinds) {
        EXPECT_EQ(document.addPage(undrawable_spec(kind), kStampPages, 1), 0);
        // A second argument of 0 adds a new page before page 1 instead of stamping.
        EXPECT_EQ(document.addPage(undrawable_spec(kind), 0, 1), 0);
    }
    EXPECT_EQ(document.close(), 1);
    EXPECT_TRUE(read_file(path) == before);
}

// A new page goes before page at, and an at of 0, or one past the last page, appends it. A file
// with a cross-reference stream is rewritten through a temporary file that replaces the source at
// close. It keeps the source's mode, and no extra file is left.
TEST(PdfDocument, NewPagesJoinAnOpenedFile) {
    struct Case {
        const char* name;
        Variant variant;  // a cross-reference stream needs a rewrite
        std::vector<int> insertAt;
        std::vector<int> order;  // source page numbers, 0 for a new page
    };
    // In the last case, 3 puts a new page before page 3. The 9 is past the four pages by then, so
    // the second new page is appended: 1, 2, new, 3, new.
    const Case cases[] = {
        {"table, before page 2", Variant::Plain, {2}, {1, 0, 2, 3}},
        {"table, appended", Variant::Plain, {0}, {1, 2, 3, 0}},
        {"stream, before page 1", Variant::ObjectStreams, {1}, {0, 1, 2, 3}},
        {"stream, two pages", Variant::ObjectStreams, {3, 9}, {1, 2, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 3;
        std::string path = write_source(dir.path(), options, c.variant);
        // An unusual mode, so that a rewrite taking the source's place must carry the source's own
        // mode over.
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        const std::string before = read_file(path);
        const std::vector<std::string> reference = render_all(path);
        // Rendered before the folder listing, so blank.pdf is counted among the files that were
        // already there.
        const std::string blank = blank_page_rendering(dir, 612, 792);
        const std::vector<std::string> filesBefore = folder_entries(dir.path());

        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
        for (int at : c.insertAt) {
            EXPECT_EQ(document.addPage(PageSpec(9, 0, 0, 0, 64, 64, 64, 64, 4), 0, at), 1)
                << c.name;
        }
        // Before close, the stream file is untouched and one extra file (the temporary rewrite)
        // sits beside it.
        if (c.variant == Variant::ObjectStreams) {
            EXPECT_TRUE(read_file(path) == before) << c.name << ": source changed before close";
            EXPECT_EQ(folder_entries(dir.path()).size(), filesBefore.size() + 1)
                << c.name << ": no temporary rewrite";
        }
        ASSERT_EQ(document.close(), 1) << c.name;

        EXPECT_EQ(qpdf_problems(path), "") << c.name;
        std::vector<std::string> rendered = render_all(path);
        ASSERT_EQ(rendered.size(), c.order.size()) << c.name;
        for (size_t i = 0; i < c.order.size(); ++i) {
            // Order 0 stands for a new page of code 9's 612 by 792, which must render like the
            // blank page.
            const std::string& expected = c.order[i] ? reference[c.order[i] - 1] : blank;
            EXPECT_TRUE(rendered[i] == expected) << c.name << ": page " << i + 1;
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << c.name;
        EXPECT_EQ(folder_entries(dir.path()), filesBefore) << c.name;
    }
}

// A masked stamp on a file in object streams leaves the source alone until close and then replaces
// it with a rewrite. The pages look the same, and no temporary file remains.
TEST(PdfDocument, MaskedStampingOfAStreamFileGoesThroughARewrite) {
    TempDir dir;
    SourceOptions options;
    options.pages = 4;
    std::string path = write_source(dir.path(), options, Variant::ObjectStreams);
    const std::string before = read_file(path);
    const std::vector<std::string> reference = render_all(path);
    const std::vector<std::string> filesBefore = folder_entries(dir.path());

    PdfDocument document;
    ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1);
    // The mask selects pages 2 and 3, which get four streams each; pages 1 and 4 keep one.
    ASSERT_EQ(document.setOption(DocumentOption::PageMask, 0, 0, "\0\1\1\0", nullptr), 1);
    EXPECT_EQ(document.addPage(PageSpec(), kStampPages, 0), 1);
    EXPECT_TRUE(read_file(path) == before);
    ASSERT_EQ(document.close(), 1);

    EXPECT_FALSE(read_file(path) == before);
    EXPECT_EQ(qpdf_problems(path), "");
    EXPECT_EQ(render_all(path), reference);
    std::string summary = page_summary(path);
    // ":1 " comes from page 1 and ":4 " from page 2 or 3; the last page's entry has no blank after
    // it.
    EXPECT_NE(summary.find(":1 "), std::string::npos) << summary;
    EXPECT_NE(summary.find(":4 "), std::string::npos) << summary;
    EXPECT_EQ(folder_entries(dir.path()), filesBefore);
}

// A file whose table had to be rebuilt: an update appended to it would lean
// on the damaged table for every object it does not write, and readers would
// lose pages' content. It is rewritten whole instead.
TEST(PdfDocument, AFileWhoseTableWasRebuiltIsStampedThroughARewrite) {
    // Each damage makes the reader rebuild the table, after which stamping or a new page must
    // rewrite the whole file rather than append an update to it.
    enum class Damage { StartxrefOff, TableKeywordLost };
    struct Case {
        const char* name;
        Damage damage;
        std::string mask;  // empty: stamp page 2 alone
        int newPageAt;     // above 0: a new page goes before this page instead
    };
    // A newPageAt of 2 adds a new page before page 2; 0 stamps instead, page 2 alone or the pages
    // the mask selects.
    const Case cases[] = {
        {"startxref off, page 2", Damage::StartxrefOff, "", 0},
        {"startxref off, mask", Damage::StartxrefOff, std::string("\1\0\1", 3), 0},
        {"startxref off, new page", Damage::StartxrefOff, "", 2},
        {"table keyword lost, page 2", Damage::TableKeywordLost, "", 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 3;
        const std::string path = dir.file("source.pdf");
        write_numbered_pdf(path, options);
        const std::vector<std::string> reference = render_all(path);
        std::string bytes = read_file(path);
        // Puts a '7' before the first digit of the offset after the last startxref, so it no
        // longer points at the table.
        if (c.damage == Damage::StartxrefOff) {
            const size_t number = bytes.find_first_of("0123456789", bytes.rfind("startxref"));
            bytes.insert(number, "7");
        } else {
            // Turns the last table's "xref" keyword into "xreq", so the table is no longer found
            // where the offset points.
            const size_t table = bytes.rfind("xref\n0 ");
            ASSERT_NE(table, std::string::npos);
            bytes.replace(table, 4, "xreq");
        }
        write_file(path, bytes);
        const std::vector<std::string> filesBefore = folder_entries(dir.path());

        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, nullptr), 1) << c.name;
        if (c.newPageAt > 0) {
            EXPECT_EQ(document.addPage(PageSpec(9, 0, 0, 0, 64, 64, 64, 64, 4), 0, c.newPageAt), 1)
                << c.name;
        } else {
            if (!c.mask.empty()) {
                ASSERT_EQ(
                    document.setOption(DocumentOption::PageMask, 0, 0, c.mask.data(), nullptr), 1);
            }
            EXPECT_EQ(document.addPage(PageSpec(), kStampPages, c.mask.empty() ? 2 : 0), 1)
                << c.name;
        }
        ASSERT_EQ(document.close(), 1) << c.name;

        EXPECT_EQ(qpdf_problems(path), "") << c.name;
        EXPECT_EQ(render_problems(path, "1-N"), "") << c.name;
        std::vector<std::string> rendered = render_all(path);
        // The new page is removed from the rendering, so the other three can be compared with the
        // reference.
        if (c.newPageAt > 0) {
            ASSERT_EQ(rendered.size(), 4u) << c.name;
            rendered.erase(rendered.begin() + (c.newPageAt - 1));
        }
        EXPECT_TRUE(rendered == reference) << c.name << ": pages lost their content";
        EXPECT_EQ(folder_entries(dir.path()), filesBefore) << c.name;
    }
}

// A new page on a source in object streams is written through a temporary rewrite. When a file
// size limit stops that write, addPage returns -1, the temporary file is removed and the source
// keeps its bytes. close still returns 1.
TEST(PdfDocument, NewPagesThatCannotBeWrittenLeaveTheSourceUntouched) {
    struct Case {
        const char* name;
        bool objectStreams;  // a rewrite through a temporary copy
        Variant encryption;  // Plain: none
        bool limitFileSize;
    };
    const Case cases[] = {
        {"rewrite cannot be written", true, Variant::Plain, true},
        {"encrypted rewrite cannot be written", true, Variant::Aes256, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SourceOptions options;
        options.pages = 4;
        std::string plain =
            write_source(dir.path(), options,
                         c.objectStreams ? Variant::ObjectStreams : Variant::Plain, "unencrypted");
        std::string path = dir.file("source.pdf");
        if (c.encryption == Variant::Plain) {
            ASSERT_EQ(std::rename(plain.c_str(), path.c_str()), 0);
        } else {
            ASSERT_TRUE(make_variant(plain, path, c.encryption));
        }
        const std::string before = read_file(path);
        const std::vector<std::string> filesBefore = folder_entries(dir.path());

        PdfDocument document;
        ASSERT_EQ(document.open(path.c_str(), nullptr, kUserPassword), 1) << c.name;
        // The limit lives only in this block, so the write of addPage is limited and close is not.
        int added;
        {
            // A quarter of the source's size is too small for the rewrite, which must hold all of
            // its pages.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.limitFileSize) limit = std::make_unique<FileSizeLimit>(before.size() / 4);
            added = document.addPage(PageSpec(), 0, 1);
        }
        // -1 marks a failed write, as opposed to the 0 of misuse.
        EXPECT_EQ(added, -1) << c.name;
        EXPECT_EQ(folder_entries(dir.path()), filesBefore) << c.name << ": temporary file left";
        EXPECT_EQ(document.close(), 1) << c.name;
        EXPECT_TRUE(read_file(path) == before) << c.name;
    }
}
