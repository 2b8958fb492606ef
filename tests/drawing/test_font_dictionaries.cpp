// Fonts written at the close: the short dictionary of a standard font,
// encodings written as differences, and Type 1 fonts with their widths,
// descriptor and embedded program, read back by qpdf, mutool and gs.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "document/source_document.h"
#include "drawing/type1_embedding.h"
#include "support/grow_string.h"
#include "tests/drawing/drawing_fixtures.h"
#include "writer/output_encryption.h"
#include "writer/page_update.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::write_file;
using writer_checks::python_on_objects;

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

// Builds one PFB segment: the marker byte 128, the segment type, the payload length as four
// little-endian bytes, then the payload. For example, segment(1, "ab") gives 80 01 02 00 00 00 61
// 62. Type 1 is clear text and type 2 is binary.
std::string segment(int type, const std::string& payload) {
    std::string s = {static_cast<char>(128), static_cast<char>(type)};
    uint32_t n = static_cast<uint32_t>(payload.size());
    // Byte i is bits 8i to 8i+7 of the length, so the least significant byte comes first, as PFB
    // lengths are stored.
    for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i) & 0xFF);
    return s + payload;
}

// The end segment is only the marker and type 3, with no length field, which ends a PFB program.
const std::string kEnd = {static_cast<char>(128), 3};

// Each case gives the program, which reader parses it, the clear, encrypted and trailer parts
// expected back, and whether the program counts as damaged. Parts already read before damage is
// found are still returned.
TEST(Type1Embedding, BothFormsGiveTheThreeParts) {
    struct Case {
        const char* name;
        std::string program;
        bool segmented;
        std::string clear, encrypted, trailer;
        bool damaged;
    };
    // In the text form, hex pairs after the eexec line become bytes, with blanks and line ends
    // inside a pair skipped: "A1 b\n2c\r3 " gives A1 B2 C3. The trailer starts at the line of
    // zeros, and CR LF and lone CR become LF. With "segment(2, "xyz").substr(0, 8)" the header
    // announces three bytes but only "xy" follows, so nothing of that segment is kept.
    const Case cases[] = {
        {"text, line ends made LF, blanks and line ends inside pairs",
         "%!FontType1\r\ncurrentfile eexec\r\nA1 b\n2c\r3 \n0000\rcleartomark", false,
         "%!FontType1\ncurrentfile eexec\n", "\xA1\xB2\xC3", "0000\ncleartomark\n", false},
        {"text, a letter that is no digit ends the program",
         "x\ncurrentfile eexec\nA1G2\nB3\n0000\n", false, "x\ncurrentfile eexec\n", "\xA1", "",
         true},
        {"text without an encrypted part", "just text\r\nmore", false, "just text\nmore\n", "", "",
         false},
        {"text, the trailer line may end in blanks",
         "c\ncurrentfile eexec\n00ff\n000 \ncleartomark\n", false, "c\ncurrentfile eexec\n",
         std::string("\0\xFF", 2), "000 \ncleartomark\n", false},
        {"segments of one type are joined",
         segment(1, "ab") + segment(1, "c") + segment(2, "xy") + segment(2, "z") +
             segment(1, "00") + kEnd,
         true, "abc", "xyz", "00", false},
        {"segments: encrypted after the trailer ends the program",
         segment(1, "a") + segment(2, "x") + segment(1, "0") + segment(2, "y") + kEnd, true, "a",
         "x", "0", true},
        {"segments: the first must be clear text", segment(2, "x") + kEnd, true, "", "", "", true},
        {"segments: a length past the end", segment(1, "ab") + segment(2, "xyz").substr(0, 8), true,
         "ab", "", "", true},
        {"segments: no end segment", segment(1, "ab") + segment(2, "x"), true, "ab", "x", "", true},
        {"segments: an unknown type", segment(1, "ab") + std::string("\x80\x07", 2), true, "ab", "",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Type1Parts p =
            c.segmented ? type1_parts_from_segments(c.program) : type1_parts_from_text(c.program);
        // bytes is the three parts joined in order, and each length tells where its part ends.
        // These are the values later written as /Length1, /Length2 and /Length3 of an embedded
        // font file.
        EXPECT_EQ(p.bytes, c.clear + c.encrypted + c.trailer);
        EXPECT_EQ(p.clearLength, static_cast<int64_t>(c.clear.size()));
        EXPECT_EQ(p.encryptedLength, static_cast<int64_t>(c.encrypted.size()));
        EXPECT_EQ(p.trailerLength, static_cast<int64_t>(c.trailer.size()));
        EXPECT_EQ(p.damaged, c.damaged);
    }
}

// The text of object num in a file written without object streams.
std::string object_text(const std::string& file, int num) {
    std::smatch m;
    // The leading blank or line start keeps a search for object 2 from matching "12 0 obj". [^]
    // matches any character, line ends included, and the lazy match stops at the first endobj.
    // Group 2 keeps the blanks around the dictionary, hence the leading and trailing spaces in the
    // expected texts.
    std::regex re("(^|[ \r\n])" + std::to_string(num) + " 0 obj ([^]*?)endobj");
    return std::regex_search(file, m, re) ? m[2].str() : "(missing)";
}

// Per font: base font, subtype, the encoding (a name, or the differences'
// first code and name count), the widths count, and the embedded program's
// three lengths.
const char kFontReport[] = R"(
def r(v):
    while isinstance(v, str) and v.endswith(' R') and v in objs:
        v = objs[v]
    return v
for key in sorted(objs, key=lambda k: int(k.split()[0]) if k[0].isdigit() else 0):
    f = objs[key]
    if not isinstance(f, dict) or f.get('/Type') != '/Font':
        continue
    enc = r(f.get('/Encoding', '-'))
    if isinstance(enc, dict):
        d = enc['/Differences']
        enc = 'diff:%d+%d' % (d[0], len(d) - 1)
    out = [f['/BaseFont'][1:], f['/Subtype'][1:], enc, str(len(f.get('/Widths', [])))]
    desc = r(f.get('/FontDescriptor', {}))
    if '/FontFile' in desc:
        ff = r(desc['/FontFile'])
        out.append('file:%d,%d,%d' % (ff['/Length1'], ff['/Length2'], ff['/Length3']))
    print(' '.join(out))
)";

TEST(FontDictionaries, StandardFontsAndDifferences) {
    Canvas canvas;
    PdfWriter* ctx = canvas.ctx;
    // Each line pairs a glyph name with a code. Codes 65 to 68 and 32 are named and every other
    // code stays without a name.
    std::string encoding = canvas.file("names.enc");
    std::string lines;
    // Glyph names with delimiters and a '#', and codes left without a name.
    const char* names[] = {"A", "paren(left", "a/b", "x#y", "space"};
    const int codes[] = {65, 66, 67, 68, 32};
    for (int i = 0; i < 5; ++i)
        lines += std::string(names[i]) + " " + std::to_string(codes[i]) + "\n";
    write_file(encoding, lines);
    // The loaded encoding takes slot 3, the first after the built-in slots 0 to 2.
    ASSERT_EQ(pdfw_load_encoding_file(ctx, encoding.c_str(), "names"), 3);
    // Registers AFM metrics for NimbusRoman-Regular, which the two lookups below need.
    pdfw_add_resource(ctx, kResourceAfm, "NimbusRoman-Regular",
                      (kUrw + "NimbusRoman-Regular.afm").c_str(), nullptr);

    // Four dictionaries: Times in the default encoding, Symbol in its built-in one, and Nimbus
    // once in the file's encoding and once in the EBCDIC slot.
    int times = pdfw_find_font(ctx, "Times-Roman", pdfw_default_encoding(ctx), 0);
    int symbol = pdfw_find_font(ctx, "Symbol", kEncodingBuiltin, 0);
    int byFile = pdfw_find_font(ctx, "NimbusRoman-Regular", "names", 0);
    int ebcdic = pdfw_find_font(ctx, "NimbusRoman-Regular", kSlotEbcdic, 0);
    ASSERT_GE(std::min({times, symbol, byFile, ebcdic}), 0);
    canvas.page();
    for (int font : {times, symbol, byFile, ebcdic}) {
        pdfw_set_font(ctx, font, 12);
        // Each font draws on its own line, 20 points below the previous one.
        pdfw_show_xy(ctx, "AB", 0, 72, 700 - 20 * font);
    }
    pdfw_end_page(ctx);
    // The object numbers are taken from the font entries while the writer is still open, then used
    // to find each font's object in the written file.
    int timesNum = pdfw_font_entry(ctx, times)->objectNum;
    int symbolNum = pdfw_font_entry(ctx, symbol)->objectNum;
    int byFileNum = pdfw_font_entry(ctx, byFile)->objectNum;
    ASSERT_EQ(canvas.close(), "");

    std::string file = read_file(canvas.path());
    // A standard font gets the short dictionary: no widths and no descriptor, only its encoding
    // name.
    EXPECT_EQ(object_text(file, timesNum),
              " <</Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding /BaseFont /Times-Roman "
              ">> ");
    // With its built-in encoding, Symbol's dictionary has no /Encoding at all.
    EXPECT_EQ(object_text(file, symbolNum), " <</Type /Font /Subtype /Type1 /BaseFont /Symbol >> ");
    // 256 widths in groups of 16, each group followed by a blank.
    EXPECT_TRUE(std::regex_search(object_text(file, byFileNum),
                                  std::regex("/Widths \\[(( \\d+){16} ){16}\\] ")));
    // Both Nimbus dictionaries write a full Differences array from code 0 with 256 names, plus 256
    // widths. The standard fonts report 0 widths.
    EXPECT_EQ(python_on_objects(kFontReport, canvas.path()),
              "Times-Roman Type1 /WinAnsiEncoding 0\n"
              "Symbol Type1 - 0\n"
              "NimbusRoman-Regular Type1 diff:0+256 256\n"
              "NimbusRoman-Regular Type1 diff:0+256 256");
    // The names read back as they were given (qpdf shows "#" unescaped), the
    // widths follow them; EBCDIC puts the space at 64.
    EXPECT_EQ(python_on_objects(
                  "for v in objs.values():\n"
                  "    if isinstance(v, dict) and v.get('/Type') == '/Font' and '/Widths' in v:\n"
                  "        d = objs[v['/Encoding']]['/Differences']\n"
                  "        print(' '.join(d[c + 1] for c in (32, 65, 66, 67, 68, 69)),\n"
                  "              v['/Widths'][65], v['/Widths'][66])\n",
                  canvas.path()),
              "/space /A /paren#28left /a#2fb /x#y /.notdef 722 250\n"
              "/.notdef /space /acircumflex /adieresis /agrave /aacute 250 444");
    // In the raw file the '#' inside a name is written as #23, which qpdf displays unescaped
    // above.
    EXPECT_NE(file.find(" /x#23y "), std::string::npos);
}

// The installed font in both program forms, with its metrics from the AFM
// file beside it; the same text also in the font not embedded.
class EmbeddedType1 : public testing::Test {
protected:
    // The two forms are made once for all tests.
    static void SetUpTestSuite() {
        // The temporary directory is allocated once on the heap so that it outlives each test of
        // the suite. TearDownTestSuite frees it.
        forms_ = new testing_support::TempDir;
        std::string out;
        // The script writes the two program forms, font.pfa and font.pfb, plus expected.bin into
        // the directory. It prints the clear, encrypted and trailer lengths, which are read below.
        ASSERT_EQ(run_command("python3 '" SHEAF_DRAWING_TESTS "/type1_forms.py' '" + kUrw +
                                  "NimbusRoman-Regular.t1' '" + forms_->path() + "'",
                              &out),
                  0)
            << out;
        std::istringstream lengths(out);
        // If the output cannot be parsed the lengths stay 0. SetUp then fails each test at once,
        // because an ASSERT here only leaves this function.
        lengths >> clear_ >> encrypted_ >> trailer_;
    }
    static void TearDownTestSuite() {
        delete forms_;
        forms_ = nullptr;
    }
    void SetUp() override { ASSERT_GT(encrypted_, 0); }

    // A page of text in the font; program "" leaves it not embedded.
    void draw(PdfWriter* ctx, const std::string& program) {
        // The AFM is always registered. The outline is registered only when a program is named.
        pdfw_add_resource(ctx, kResourceAfm, "NimbusRoman-Regular",
                          (kUrw + "NimbusRoman-Regular.afm").c_str(), nullptr);
        if (!program.empty())
            pdfw_add_resource(ctx, kResourceOutline, "NimbusRoman-Regular",
                              forms_->file(program).c_str(), nullptr);
        // The last argument asks for embedding. A named program that cannot be read still yields a
        // font, which is then not embedded (see MissingProgramIsNotEmbedded).
        int font = pdfw_find_font(ctx, "NimbusRoman-Regular", pdfw_default_encoding(ctx),
                                  program.empty() ? 0 : 1);
        ASSERT_GE(font, 0);
        pdfw_set_font(ctx, font, 24);
        // This text is what mutool must extract again and what gs renders for the pixel
        // comparison.
        pdfw_show_xy(ctx, "Quartz glyph 1234", 0, 20, 100);
    }

    std::string render(const std::string& pdf) {
        std::string pgm = pdf + ".pgm";
        std::string log;
        // Renders at 36 dpi to raw PGM and returns the image bytes, so two files can be compared
        // pixel for pixel.
        EXPECT_EQ(run_command("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r36 -o '" + pgm +
                                  "' '" + pdf + "' 2>&1",
                              &log),
                  0)
            << log;
        return read_file(pgm);
    }

    // These members are shared by every test of the suite and filled once in SetUpTestSuite.
    static inline testing_support::TempDir* forms_ = nullptr;
    static inline long clear_ = 0, encrypted_ = 0, trailer_ = 0;
    testing_support::TempDir dir_;
};

TEST_F(EmbeddedType1, TextAndSegmentedProgramsEmbedTheSameBytes) {
    std::string plain;
    {
        Canvas canvas;
        pdfw_begin_page(canvas.ctx, 400, 200);
        draw(canvas.ctx, "");
        pdfw_end_page(canvas.ctx);
        ASSERT_EQ(canvas.close(), "");
        // Without embedding, the report has no file: part because the descriptor has no /FontFile.
        EXPECT_EQ(python_on_objects(kFontReport, canvas.path()),
                  "NimbusRoman-Regular Type1 /WinAnsiEncoding 256");
        // This rendering is the reference that every embedded variant must reproduce exactly.
        plain = render(canvas.path());
        ASSERT_FALSE(plain.empty());
    }
    const std::string lengths = "file:" + std::to_string(clear_) + "," +
                                std::to_string(encrypted_) + "," + std::to_string(trailer_);
    // The program of an encrypted file is encrypted with it (AES changes its length).
    const std::pair<const char*, EncryptionMode> rows[] = {{"font.pfa", EncryptionMode::None},
                                                           {"font.pfb", EncryptionMode::None},
                                                           {"font.pfb", EncryptionMode::Aes128}};
    // The PFA and PFB forms must give the same stream, and an AES-encrypted file must give the
    // same decoded data.
    for (const auto& [program, encryption] : rows) {
        SCOPED_TRACE(std::string(program) + " " + std::to_string(static_cast<int>(encryption)));
        Canvas canvas;
        PdfWriter* ctx = canvas.ctx;
        if (encryption != EncryptionMode::None)
            pdfw_set_encryption(ctx, encryption, 0, 16, "owner", "");
        pdfw_begin_page(ctx, 400, 200);
        draw(ctx, program);
        pdfw_end_page(ctx);
        ASSERT_EQ(canvas.close(), "");
        std::smatch ref;
        std::string file = read_file(canvas.path());
        // The object number of the embedded program is taken from the descriptor's reference.
        ASSERT_TRUE(std::regex_search(file, ref, std::regex("/FontFile (\\d+) 0 R")));
        int fileNum = std::stoi(ref[1]);
        // The program's plain header is visible in the raw file only when the file is not
        // encrypted.
        EXPECT_EQ(file.find("%!PS-AdobeFont") == std::string::npos,
                  encryption != EncryptionMode::None);
        // The lengths in the dictionary are the ones the script printed, whatever the input form.
        EXPECT_EQ(python_on_objects(kFontReport, canvas.path()),
                  "NimbusRoman-Regular Type1 /WinAnsiEncoding 256 " + lengths);

        std::string shown;
        // mutool reads the same three lengths, as a second check beside the object report above.
        ASSERT_EQ(
            run_command("mutool show '" + canvas.path() + "' " + std::to_string(fileNum) + " 2>&1",
                        &shown),
            0);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            shown, m, std::regex("/Length1 (\\d+)\\s+/Length2 (\\d+)\\s+/Length3 (\\d+)")))
            << shown.substr(0, 300);
        EXPECT_EQ(std::stol(m[1]), clear_);
        EXPECT_EQ(std::stol(m[2]), encrypted_);
        EXPECT_EQ(std::stol(m[3]), trailer_);
        // The decoded stream must equal the script's expected bytes, also after AES encryption and
        // decryption.
        EXPECT_EQ(writer_checks::stream_data(canvas.path(), fileNum),
                  read_file(forms_->file("expected.bin")));

        std::string text;
        EXPECT_EQ(run_command("mutool draw -F txt -o - '" + canvas.path() + "' 2>&1", &text), 0);
        EXPECT_NE(text.find("Quartz glyph 1234"), std::string::npos) << text;
        // Embedding must not change a single rendered pixel compared with the non-embedded font.
        EXPECT_EQ(render(canvas.path()), plain);
    }
}

// An update embeds the font after the stamped page, numbered after the
// source's objects.
TEST_F(EmbeddedType1, EmbeddedInAnUpdate) {
    std::string path = dir_.file("source.pdf");
    testing_support::PdfBuilder builder;
    // A three-object source: catalog, page tree and one empty 400 by 200 page.
    builder.add("<< /Type /Catalog /Pages 2 0 R >>");
    builder.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources <<>> >>");
    std::string old = builder.build();
    write_file(path, old);
    {
        SourceDocument source(new GrowString(path.c_str()), nullptr, nullptr);
        PdfWriter* ctx = pdfw_from_source_document(&source, nullptr);
        ASSERT_NE(ctx, nullptr);
        // Page 1 of the source is reopened for stamping, and the font is drawn onto it.
        ASSERT_GT(pdfw_begin_page_update(ctx, &source, 1), 0);
        draw(ctx, "font.pfb");
        pdfw_end_page_update(ctx, &source, 1);
        ASSERT_EQ(pdfw_close_from_source(ctx, &source), 1);
    }
    EXPECT_EQ(writer_checks::qpdf_problems(path), "");
    // The original bytes remain an unchanged prefix, so the page, font and program are appended as
    // an update.
    EXPECT_EQ(read_file(path).compare(0, old.size(), old), 0);
    EXPECT_EQ(python_on_objects(kFontReport, path),
              "NimbusRoman-Regular Type1 /WinAnsiEncoding 256 file:" + std::to_string(clear_) +
                  "," + std::to_string(encrypted_) + "," + std::to_string(trailer_));
    std::string text;
    EXPECT_EQ(run_command("mutool draw -F txt -o - '" + path + "' 2>&1", &text), 0);
    EXPECT_NE(text.find("Quartz glyph 1234"), std::string::npos) << text;
}

// A program that cannot be read leaves the font not embedded, and the file sound.
TEST_F(EmbeddedType1, MissingProgramIsNotEmbedded) {
    Canvas canvas;
    pdfw_begin_page(canvas.ctx, 400, 200);
    // Embedding is requested, because the name is not empty, but the file does not exist.
    draw(canvas.ctx, "no-such-file.pfb");
    pdfw_end_page(canvas.ctx);
    ASSERT_EQ(canvas.close(), "");
    // The font still appears with its widths, only without a /FontFile.
    EXPECT_EQ(python_on_objects(kFontReport, canvas.path()),
              "NimbusRoman-Regular Type1 /WinAnsiEncoding 256");
}

}  // namespace
