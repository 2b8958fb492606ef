/*
 * Reads the text of an AFM file into a FontEntry and a list of per-character metrics, then turns
 * these into widths for codes 0 to 255. AfmTokens splits the text on blanks. parse_file drives
 * parse_globals up to StartCharMetrics and then parse_char_metrics over the counted entries. After
 * that it skips the kerning and composite sections up to EndFontMetrics. Any structural problem
 * throws AfmDamage, which afm_parse turns into false, leaving the caller's entry and metrics
 * untouched. pdfw_load_afm fills every width with the space glyph's width, then overwrites each
 * code found through the encoding slot's glyph names or through the metrics' own codes.
 */
#include "drawing/afm_metrics.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "drawing/font_table.h"
#include "drawing/truetype_font.h"
#include "support/mem.h"
#include "writer/pdf_writer.h"

namespace {

// A token or line longer than this throws AfmDamage, which bounds what one damaged field can copy.
constexpr size_t kMaxToken = 4095;

struct AfmDamage {};

// Clamps strtol's long into int range, e.g. "99999999999" with a 64-bit long becomes INT_MAX.
int clamped_int(long v) {
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

class AfmTokens {
public:
    explicit AfmTokens(const std::string& text) : text_(text) {}

    // The next token, or empty at the end; ";" separates fields.
    std::string next() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
        // Only blanks split tokens, so a ';' stuck to a value stays part of it: "C 32;" yields
        // "32;", which strtol still reads as 32.
        size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
        if (pos_ - start > kMaxToken) throw AfmDamage{};
        return text_.substr(start, pos_ - start);
    }
    // Takes the rest of the current line without leading blanks or trailing whitespace, for fields
    // such as FamilyName and Weight whose values contain spaces.
    std::string rest_of_line() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
        size_t end = pos_;
        while (end > start && is_space(text_[end - 1])) --end;
        if (end - start > kMaxToken) throw AfmDamage{};
        return text_.substr(start, end - start);
    }
    // A token that is not a number reads as 0, and so does the empty token at the end of the text.
    int integer() { return clamped_int(std::strtol(next().c_str(), nullptr, 10)); }
    double real() { return std::atof(next().c_str()); }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    const std::string& text_;
    size_t pos_ = 0;
};

// The code of a C key (decimal) or of a CH key (hexadecimal in angle
// brackets); a CH value without hexadecimal digits is damage.
int char_code(const std::string& key, const std::string& value) {
    // The empty value is what next returns at the end of the text.
    if (value.empty()) throw AfmDamage{};
    // Decimal through strtol, so a negative code such as -1 passes through; the width table later
    // skips it.
    if (key == "C") return clamped_int(std::strtol(value.c_str(), nullptr, 10));
    std::string_view digits = value;
    if (digits.front() == '<') digits.remove_prefix(1);
    if (!digits.empty() && digits.back() == '>') digits.remove_suffix(1);
    unsigned long code = 0;
    // The hex digits must fill what is left after the brackets: "<20>" gives 32, while "<2G>" or
    // "<>" throws.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        code > INT_MAX)
        throw AfmDamage{};
    return static_cast<int>(code);
}

// StemV guessed from the weight when the file gives none.
int stem_from_weight(const std::string& weight) {
    // Only exact, case-sensitive matches count: "Bold" gives 165, while "Semibold" or an empty
    // weight gives 109.
    static const std::pair<const char*, int> classes[] = {
        {"Light", 71}, {"Medium", 135}, {"Bold", 165}, {"Heavy", 201}, {"Black", 241}};
    for (const auto& [name, stem] : classes)
        if (weight == name) return stem;
    return 109;
}

// 1 at the end of the font metrics, 0 when the character metrics start.
int parse_globals(AfmTokens& t, FontEntry& e) {
    std::string weight;
    // -2 means that neither StartCharMetrics nor EndFontMetrics has been read yet.
    int result = -2;
    while (result == -2) {
        std::string k = t.next();
        if (k.empty()) throw AfmDamage{};
        // Keys not listed are skipped one token at a time, so an unknown key's values are read as
        // keys too and ignored the same way.
        if (k == "Ascender")
            e.ascent = t.integer();
        else if (k == "CapHeight")
            e.capHeight = t.integer();
        else if (k == "Descender")
            e.descent = t.integer();
        else if (k == "XHeight")
            e.xHeight = t.integer();
        else if (k == "StdVW")
            e.stemV = t.integer();
        else if (k == "StdHW")
            e.stemH = t.integer();
        else if (k == "UnderlinePosition")
            e.underlinePosition = t.integer();
        else if (k == "UnderlineThickness")
            e.underlineThickness = t.integer();
        else if (k == "ItalicAngle")
            e.italicAngle = t.real();
        else if (k == "IsFixedPitch")
            e.fixedPitch = t.next() != "false";
        else if (k == "CharWidth")
            t.next(), t.next(), e.fixedPitch = 1;
        else if (k == "FontBBox")
            for (double& v : e.bbox) v = t.real();
        else if (k == "FontName")
            e.name = t.next();
        else if (k == "EncodingScheme") {
            e.encodingName = t.next();
            // The standard scheme is stored under the writer's own name; any other scheme name is
            // kept as written.
            if (e.encodingName == "StandardEncoding") e.encodingName = kSchemeStandard;
        } else if (k == "FamilyName") {
            std::string family = t.rest_of_line();
            if (family.size() > 3 && family.compare(family.size() - 3, 3, " MM") == 0)
                e.fontType = kFontMultipleMaster;
        } else if (k == "Weight")
            weight = t.rest_of_line();
        else if (k == "CharacterSet" || k == "Characters" || k == "StartFontMetrics")
            t.next();
        else if (k == "Comment" || k == "FullName" || k == "Notice" || k == "Version")
            t.rest_of_line();
        else if (k == "StartCharMetrics")
            result = 0;
        else if (k == "EndFontMetrics")
            result = 1;
    }
    // A StdVW of 0, whether given or absent, is replaced by the guess from Weight, which may
    // appear before or after it.
    if (e.stemV == 0) e.stemV = stem_from_weight(weight);
    return result;
}

// true when the whole file ended inside the character metrics.
bool parse_char_metrics(AfmTokens& t, std::vector<AfmCharMetric>& metrics, long long count) {
    // index stays -1 until the first C or CH, so a width, name or box before it throws through
    // current.
    long long index = -1;
    bool foreign = false;
    auto current = [&]() -> AfmCharMetric& {
        if (index < 0) throw AfmDamage{};
        return metrics[index];
    };
    for (;;) {
        std::string k = t.next();
        if (k.empty()) throw AfmDamage{};
        if (k == "C" || k == "CH") {
            // metrics was sized to the declared count, so one entry more than declared throws
            // before it is written.
            if (++index >= count) throw AfmDamage{};
            metrics[index].code = char_code(k, t.next());
        } else if (k == "WX" || k == "W0X") {
            current().wx = t.integer();
        } else if (k == "W" || k == "W0") {
            current().wx = t.integer();
            current().wy = t.integer();
        } else if (k == "N") {
            current().name = t.next();
        } else if (k == "B") {
            // Box values go through integer, so strtol truncates a fractional coordinate: "12.5"
            // becomes 12.
            for (double& v : current().box) v = t.integer();
        } else if (k == "L") {
            // A ligature entry's two names are read and dropped.
            t.next(), t.next();
        } else if (k == "Comment") {
            t.rest_of_line();
        } else if (k == ";") {
        } else if (k == "EndCharMetrics") {
            // Both checks happen only here: an unknown key anywhere in the section, or fewer
            // entries than declared, makes the file damaged.
            if (foreign || index + 1 != count) throw AfmDamage{};
            return false;
        } else if (k == "EndFontMetrics") {
            // Ending the whole file here skips those checks, and entries past index keep their
            // defaults (code -1, width 0).
            return true;
        } else {
            foreign = true;
        }
    }
}

// Reads and drops tokens up to end; reaching the end of the text first throws.
void skip_section(AfmTokens& t, const char* end) {
    for (std::string k = t.next(); k != end; k = t.next())
        if (k.empty()) throw AfmDamage{};
}

// The whole file; AfmDamage when it is not an AFM file.
void parse_file(const std::string& text, FontEntry& e, std::vector<AfmCharMetric>& m) {
    AfmTokens t(text);
    // A file whose globals reach EndFontMetrics has no character metrics and leaves m empty.
    if (parse_globals(t, e) == 1) return;
    char* end = nullptr;
    std::string countText = t.next();
    long long count = std::strtoll(countText.c_str(), &end, 10);
    // The count must be a whole decimal token from 0 to kMaxAfmCharacters, checked before m is
    // resized: "315" is taken, while "31x", "-1" or "70000" throw.
    if (countText.empty() || *end || count < 0 || count > kMaxAfmCharacters) throw AfmDamage{};
    m.resize(static_cast<size_t>(count));
    if (parse_char_metrics(t, m, count)) return;
    // After the metrics, only the three named sections are skipped as units; any other token
    // before EndFontMetrics is passed over.
    for (std::string k = t.next(); k != "EndFontMetrics"; k = t.next()) {
        if (k.empty()) throw AfmDamage{};
        if (k == "StartTrackKern")
            skip_section(t, "EndTrackKern");
        else if (k == "StartKernPairs")
            skip_section(t, "EndKernPairs");
        else if (k == "StartComposites")
            skip_section(t, "EndComposites");
    }
}

}  // namespace

bool afm_parse(const std::string& text, FontEntry& entry, std::vector<AfmCharMetric>& metrics) {
    // Parsing goes into locals, so on false the caller's entry and metrics keep what they held.
    FontEntry e;
    e.fontType = kFontType1;
    std::vector<AfmCharMetric> m;
    const bool parsed = run_parser(
        [&] {
            // AfmDamage is caught inside the callable, so it reaches run_parser only as a false
            // result.
            try {
                parse_file(text, e, m);
                return true;
            } catch (const AfmDamage&) {
                return false;
            }
        },
        [] { return false; });
    if (!parsed) return false;
    // A file without EncodingScheme is marked font-specific.
    if (e.encodingName.empty()) e.encodingName = kSchemeFontSpecific;
    entry = std::move(e);
    metrics = std::move(m);
    return true;
}

int pdfw_load_afm(PdfWriter* ctx, FontEntry& entry, const char* fontName, int slot,
                  const char* path) {
    std::string text;
    FontEntry loaded;
    std::vector<AfmCharMetric> metrics;
    if (!read_font_file(path, text) || !afm_parse(text, loaded, metrics)) {
        pdfw_report(ctx, kReportError, "%s is not an AFM file", path);
        return 0;
    }
    if (metrics.empty())
        pdfw_report(ctx, kReportWarning, "AFM file %s has no character metrics", path);
    if (fontName && loaded.name != fontName)
        pdfw_report(ctx, kReportWarning, "AFM file %s holds font %s", path, loaded.name.c_str());
    loaded.encodingSlot = slot;
    // Without a glyph named space, every width defaults to 250.
    int space = 250;
    // Walking backwards makes the earliest "space" in file order the last one assigned, so it
    // wins.
    for (auto it = metrics.rbegin(); it != metrics.rend(); ++it)
        if (it->name == "space") space = it->wx;
    for (int& w : loaded.widths) w = space;
    // A negative slot, or one for which pdfw_encoding_slot returns null, falls back to the
    // metrics' own codes.
    const EncodingSlot* s = slot >= 0 ? pdfw_encoding_slot(ctx, slot) : nullptr;
    if (s) {
        for (int c = 0; c < 256; ++c) {
            if (s->glyphs[c].empty()) continue;
            // A linear search per code: the first metric with the glyph's name sets the width, and
            // codes whose name has no metric keep the space width.
            for (const AfmCharMetric& m : metrics)
                if (m.name == s->glyphs[c]) {
                    loaded.widths[c] = m.wx;
                    break;
                }
        }
    } else {
        // Codes outside 0 to 255, such as -1, are skipped, and a later metric with the same code
        // overwrites an earlier one.
        for (const AfmCharMetric& m : metrics)
            if (m.code >= 0 && m.code <= 255) loaded.widths[m.code] = m.wx;
    }
    // The flags are worked out on the finished entry before it replaces the caller's.
    font_descriptor_flags(ctx, loaded);
    entry = std::move(loaded);
    return 1;
}
