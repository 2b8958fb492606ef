// Prints what the font-program parsers read from a file: its kind, font
// name, font matrix and 256 encoding names ("-" where a code has none), and
// for CFF programs every glyph's charset entry (name, or CID for CID-keyed
// fonts) with its font dictionary. Kinds without a parser print the kind only.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "interpreter/cff_font_program.h"
#include "interpreter/font_program.h"
#include "interpreter/type1_font_program.h"

namespace {

// The two-byte operator 12 30 that opens a CID-keyed Top DICT.
constexpr int kRosOperator = 3072 + 30;

struct Stream {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

int read_byte(void* data) {
    auto* s = static_cast<Stream*>(data);
    return s->pos < s->bytes->size() ? (*s->bytes)[s->pos++] : -1;
}

uint32_t be(const std::vector<uint8_t>& b, size_t pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | (pos + i < b.size() ? b[pos + i] : 0);
    return v;
}

// The CFF table of an OpenType font, or the whole data.
size_t cffStart(const std::vector<uint8_t>& b, FontProgramKind kind) {
    if (kind != FontProgramKind::OpenTypeCff8Bit && kind != FontProgramKind::OpenTypeCffCid)
        return 0;
    uint32_t tables = be(b, 4, 2);
    for (uint32_t i = 0; i < tables; ++i) {
        size_t record = 12 + 16 * size_t(i);
        if (be(b, record, 4) == 0x43464620) return be(b, record + 8, 4);
    }
    return b.size();
}

void print(const char* name, const double* m, const char* const* encoding) {
    std::printf("name %s\n", name ? name : "-");
    std::printf("matrix %.6g %.6g %.6g %.6g %.6g %.6g\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    for (int c = 0; c < 256; ++c)
        std::printf("%d %s\n", c, encoding && encoding[c] ? encoding[c] : "-");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sheaf_font_probe file\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return 2;
    Stream stream{&bytes, 0};
    FontProgramKind kind = FontProgramIdentifier::identify(read_byte, &stream);
    std::printf("kind %d\n", static_cast<int>(kind));
    if (kind == FontProgramKind::Type1Ascii || kind == FontProgramKind::Type1Pfb) {
        auto font = Type1FontProgram::make(bytes.data(), int64_t(bytes.size()));
        print(font->getName(), font->getFontMatrix(), font->getEncoding());
        return 0;
    }
    if (kind != FontProgramKind::Cff8Bit && kind != FontProgramKind::CffCid &&
        kind != FontProgramKind::OpenTypeCff8Bit && kind != FontProgramKind::OpenTypeCffCid)
        return 0;
    size_t start = cffStart(bytes, kind);
    if (start >= bytes.size()) return 1;
    auto font = CffFontProgram::make(bytes.data() + start, int64_t(bytes.size() - start));
    if (!font) {
        std::printf("refused\n");
        return 1;
    }
    print(font->getName(), font->topDict().fontMatrix, font->getEncoding());
    const bool cid = font->topDict().firstOp == kRosOperator;
    std::printf("glyphs %d\n", font->glyphCount());
    for (int g = 0; g < font->glyphCount(); ++g) {
        if (cid)
            std::printf("glyph %d cid %d fd %d\n", g, font->charsetSid(g), font->fdIndex(g));
        else
            std::printf("glyph %d %s fd %d\n", g, font->stringForSid(font->charsetSid(g)).c_str(),
                        font->fdIndex(g));
    }
    return 0;
}
