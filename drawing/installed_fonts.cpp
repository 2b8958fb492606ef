/*
 * Finds an installed font file by name through fontconfig, locates the chosen face inside a font
 * collection, and loads it into a font entry. find_installed_font puts fonts whose full or
 * PostScript name matches in one set and fonts whose family matches in another, then lets
 * fontconfig pick the most regular face from the set that won. load_installed_font_file reads that
 * file, turns the collection index into a table-directory offset with font_directory_offset, and
 * hands the bytes to the TrueType loader. installed_font_charset works on a loaded record and
 * prefers the locale's character set.
 */
#include "drawing/installed_fonts.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "drawing/font_table.h"
#include "drawing/truetype_font.h"
#include "writer/pdf_writer.h"

namespace {

// Deleters that let unique_ptr release each fontconfig object with its own destroy call, so every
// early return frees what was built so far.
struct ConfigFree {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetFree>;
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The CJK character sets by their OS/2 code-page bit.
constexpr std::pair<int, int> kCjkCodePages[] = {{17, 128}, {18, 134}, {19, 129}, {20, 136}};

// Checks every value of the property, not just the first: values 0, 1, 2 and so on are fetched
// until FcPatternGetString stops matching, so a font matches on any of its names.
bool has_name(FcPattern* font, const char* object, const char* faceName) {
    FcChar8* value = nullptr;
    for (int n = 0; FcPatternGetString(font, object, n, &value) == FcResultMatch; ++n)
        if (strcasecmp(reinterpret_cast<const char*>(value), faceName) == 0) return true;
    return false;
}

// FcFontSetAdd takes over one reference without adding its own, while the listed set still owns
// the pattern and destroys it on exit; the extra reference balances the two owners and is dropped
// again if the add fails.
void add_face(FcFontSet* faces, FcPattern* font) {
    FcPatternReference(font);
    if (!FcFontSetAdd(faces, font)) FcPatternDestroy(font);
}

// Reads a big-endian 32-bit value at byte at; the caller must make sure four bytes exist there.
uint32_t be32(const std::string& b, uint64_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | uint8_t(b[at + k]);
    return v;
}

// The CJK character set of the user's locale, as Windows takes the system
// code page from it; 0 for any other locale.
int locale_charset() {
    // The first variable that is set and non-empty wins; if only an empty value is left, it
    // matches no language and gives 0.
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(variable);
        if (locale && *locale) break;
    }
    if (!locale) return 0;
    const std::string_view name(locale);
    const std::string_view language = name.substr(0, name.find_first_of("_.@"));
    if (language == "ja") return 128;
    if (language == "ko") return 129;
    if (language != "zh") return 0;
    // Example: "zh_TW.UTF-8" gives territory "TW" and so 136; "zh_CN.UTF-8", or a bare "zh" with
    // no territory, gives 134.
    const size_t underscore = name.find('_');
    const std::string_view territory =
        underscore == std::string_view::npos
            ? std::string_view()
            : name.substr(underscore + 1, name.find_first_of(".@", underscore) - underscore - 1);
    return territory == "TW" || territory == "HK" || territory == "MO" ? 136 : 134;
}

}  // namespace

bool find_installed_font(const char* faceName, InstalledFont& found) {
    if (!faceName || !*faceName) return false;
    std::unique_ptr<FcConfig, ConfigFree> config(FcInitLoadConfigAndFonts());
    if (!config) return false;
    Pattern everything(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                         FC_FILE, FC_INDEX, nullptr));
    // An empty pattern matches every font; only the properties that the name test and the style
    // match read are fetched.
    FontSet fonts(FcFontList(config.get(), everything.get(), objects.get()));
    if (!fonts) return false;
    FontSet named(FcFontSetCreate());
    FontSet family(FcFontSetCreate());
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        if (has_name(font, FC_FULLNAME, faceName) || has_name(font, FC_POSTSCRIPT_NAME, faceName))
            add_face(named.get(), font);
        else if (has_name(font, FC_FAMILY, faceName))
            add_face(family.get(), font);
    }
    // A face's own name wins over a family of the same name.
    FcFontSet* faces = named->nfont > 0 ? named.get() : family.get();
    if (faces->nfont == 0) return false;
    Pattern regular(FcPatternCreate());
    FcPatternAddInteger(regular.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(regular.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(regular.get(), FC_WIDTH, FC_WIDTH_NORMAL);
    FcResult result = FcResultNoMatch;
    // The match runs over the one chosen set, so fontconfig only ranks those faces by how close
    // they are to regular weight, upright slant and normal width. It cannot return a font outside
    // that set.
    Pattern best(FcFontSetMatch(config.get(), &faces, 1, regular.get(), &result));
    FcChar8* file = nullptr;
    int index = 0;
    if (!best || FcPatternGetString(best.get(), FC_FILE, 0, &file) != FcResultMatch) return false;
    FcPatternGetInteger(best.get(), FC_INDEX, 0, &index);
    // The file string lives inside best, so it is copied into found.path before best is destroyed
    // on return.
    found.path = reinterpret_cast<const char*>(file);
    found.index = index & 0xFFFF;  // the high bits name a variable-font instance
    return true;
}

int64_t font_directory_offset(const std::string& bytes, int index) {
    // A file shorter than a collection header is rejected even for index 0.
    if (bytes.size() < 12) return -1;
    if (bytes.compare(0, 4, "ttcf") != 0) return index == 0 ? 0 : -1;
    // A collection header holds the member count at byte 8 and each member's 32-bit offset from
    // byte 12. Example: index 1 needs at least 20 bytes and reads its offset at byte 16.
    uint64_t count = be32(bytes, 8);
    if (index < 0 || static_cast<uint64_t>(index) >= count ||
        12 + 4 * (uint64_t(index) + 1) > bytes.size())
        return -1;
    return be32(bytes, 12 + 4 * uint64_t(index));
}

int installed_font_charset(const TrueTypeRecord& r) {
    const int preferred = locale_charset();
    for (auto [bit, charset] : kCjkCodePages)
        if (charset == preferred && (r.ulCodePageRange1 & (1u << bit))) return charset;
    for (auto [bit, charset] : kCjkCodePages)
        if (r.ulCodePageRange1 & (1u << bit)) return charset;
    return 0;
}

bool load_installed_font_file(PdfWriter* ctx, FontEntry& entry, const char* faceName) {
    InstalledFont font;
    auto bytes = std::make_shared<std::string>();
    if (!find_installed_font(faceName, font) || !read_font_file(font.path.c_str(), *bytes))
        return false;
    int64_t directory = font_directory_offset(*bytes, font.index);
    if (directory < 0) return false;
    // Loads into a copy, so entry is left unchanged when loading fails.
    FontEntry loaded = entry;
    if (!tt_load_font_bytes(ctx, loaded, std::move(bytes), faceName, loaded.encodingSlot, 0,
                            false, static_cast<uint64_t>(directory)))
        return false;
    font_descriptor_flags(ctx, loaded);
    entry = std::move(loaded);
    return true;
}
