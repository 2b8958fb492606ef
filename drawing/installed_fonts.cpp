#include "drawing/installed_fonts.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include "drawing/truetype_font.h"
#include "writer/pdf_writer.h"

namespace {

bool has_name(FcPattern* font, const char* object, const char* faceName) {
    FcChar8* value = nullptr;
    for (int n = 0; FcPatternGetString(font, object, n, &value) == FcResultMatch; ++n)
        if (strcasecmp(reinterpret_cast<const char*>(value), faceName) == 0) return true;
    return false;
}

uint32_t be32(const std::string& b, uint64_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | uint8_t(b[at + k]);
    return v;
}

}  // namespace

bool find_installed_font(const char* faceName, InstalledFont& found) {
    if (!faceName || !*faceName) return false;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    bool ok = false;
    for (int i = 0; fonts && !ok && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        if (!has_name(font, FC_FAMILY, faceName) && !has_name(font, FC_FULLNAME, faceName) &&
            !has_name(font, FC_POSTSCRIPT_NAME, faceName))
            continue;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        found.path = reinterpret_cast<const char*>(file);
        found.index = index & 0xFFFF;  // the high bits name a variable-font instance
        ok = true;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return ok;
}

int64_t font_directory_offset(const std::string& bytes, int index) {
    if (bytes.size() < 12) return -1;
    if (bytes.compare(0, 4, "ttcf") != 0) return index == 0 ? 0 : -1;
    uint64_t count = be32(bytes, 8);
    if (index < 0 || static_cast<uint64_t>(index) >= count ||
        12 + 4 * (uint64_t(index) + 1) > bytes.size())
        return -1;
    return be32(bytes, 12 + 4 * uint64_t(index));
}

int installed_font_charset(const TrueTypeRecord& r) {
    static const std::pair<int, int> sets[] = {{17, 128}, {18, 134}, {19, 129}, {20, 136}};
    for (auto [bit, charset] : sets)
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
    FontEntry loaded = entry;
    if (!tt_load_font_bytes(ctx, loaded, std::move(bytes), faceName, loaded.encodingSlot, 0,
                            false, static_cast<uint64_t>(directory)))
        return false;
    entry = std::move(loaded);
    return true;
}
