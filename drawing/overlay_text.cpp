/*
 * Measures overlay text one character at a time, breaks it into lines, searches for a narrower
 * layout that a caller's test accepts, reports each glyph's ink and pads lines for alignment.
 * measured_chars turns codes into characters with their advances. wrap_measured walks those
 * characters and passes each cut to LineRecorder, which slices the code string, sums the width and
 * tracks the widest line. fitOverlayLines measures once and reuses that measurement for every
 * rewrap.
 */
#include "drawing/overlay_text.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "drawing/font_codes.h"
#include "drawing/font_table.h"
#include "drawing/text_output.h"
#include "fonts/builtin_font_table.h"

namespace {

constexpr int kMaxPadding = 2047;
// Widths beyond any page are held here, so that they stay integers.
constexpr double kWidestWidth = 1e9;

// A character of the codes with its advance as the text state in force
// measures it.
struct Measured {
    FontChar c;
    double advance;
};

std::vector<Measured> measured_chars(PdfWriter* ctx, int font, double size,
                                     std::string_view codes) {
    // Without a font every byte is a character of no width.
    static const FontEntry kNoFont;
    const FontEntry* entry = pdfw_font_entry(ctx, font);
    std::vector<Measured> chars;
    for (const FontChar& c : font_chars(entry ? *entry : kNoFont, codes)) {
        double advance = entry ? pdfw_stringwidth_bytes(ctx, codes.data() + c.at,
                                                        static_cast<int>(c.length), font, size)
                               : 0;
        chars.push_back({c, advance});
    }
    return chars;
}

// Index of the last blank in [from, to), or npos.
size_t last_blank(const std::vector<Measured>& chars, size_t from, size_t to) {
    // Scans backwards, so the blank nearest to `to` is found first.
    for (size_t i = to; i > from; --i)
        if (chars[i - 1].c.blank) return i - 1;
    return std::string_view::npos;
}

class LineRecorder {
public:
    LineRecorder(std::string_view codes, const std::vector<Measured>& chars, int limit)
        : codes_(codes), chars_(chars), limit_(limit) {}

    // Records the characters [from, to) as a line; true once recording must
    // stop (the line limit counts only where withLimit says so).
    bool record(size_t from, size_t to, bool withLimit) {
        double width = 0;
        for (size_t i = from; i < to; ++i) width += chars_[i].advance;
        layout.lines.emplace_back(codes_.substr(offset(from), offset(to) - offset(from)));
        layout.widths.push_back(static_cast<int>(std::min(width, kWidestWidth)));
        layout.widest = std::max(layout.widest, layout.widths.back());
        return full(withLimit);
    }
    bool full(bool withLimit) const {
        int n = static_cast<int>(layout.lines.size());
        // The 1024-line cap always counts. The box-height limit counts only for lines cut at line
        // feeds, at the box width or at the end.
        return n >= kMaxOverlayLines || (withLimit && limit_ > 0 && n >= limit_);
    }

    OverlayTextLayout layout;

private:
    size_t offset(size_t index) const {
        // An index one past the last character maps to the end of codes, so the final line also
        // takes any trailing bytes.
        return index < chars_.size() ? chars_[index].c.at : codes_.size();
    }
    std::string_view codes_;
    const std::vector<Measured>& chars_;
    int limit_;
};

OverlayTextLayout wrap_measured(const std::vector<Measured>& chars, std::string_view codes,
                                double size, int boxWidth, int boxHeight, bool wrap,
                                int pageWidth) {
    // A box lower than one line still takes one.
    int limit = boxHeight > 0 ? std::max(1, static_cast<int>(boxHeight / size)) : 0;
    LineRecorder recorder(codes, chars, limit);
    const size_t n = chars.size();
    size_t start = 0;
    size_t i = 0;
    double width = 0;
    auto restart = [&](size_t at) {
        start = i = at;
        width = 0;
    };
    while (true) {
        // Text that ends in a line feed adds no empty last line, because i equals start there;
        // empty codes give no lines at all.
        if (i == n) {
            if (i > start && !recorder.full(true)) recorder.record(start, n, true);
            break;
        }
        if (chars[i].c.lineFeed) {
            if (recorder.record(start, i, true)) break;
            restart(i + 1);
            continue;
        }
        width += chars[i].advance;
        ++i;
        // The character that overflowed starts the next line. Example: with advances of 6 in a
        // 20-point box, the fourth character passes the box at 24, so [0, 3) is recorded at 18
        // points. With wrap, the cut moves back to the last blank after start, and that blank
        // begins the next line.
        if (boxWidth > 0 && width > boxWidth) {
            size_t cut = i - 1;
            if (wrap) {
                size_t blank = last_blank(chars, start + 1, i);
                if (blank != std::string_view::npos) cut = blank;
            }
            // A first character wider than the box still gets a line of its own, which keeps the
            // loop moving forward.
            if (cut == start) cut = start + 1;
            if (recorder.record(start, cut, true)) break;
            restart(cut);
        } else if (width > pageWidth - 2) {
            size_t cut = i - 1;
            if (wrap) {
                size_t blank = last_blank(chars, start + 1, i);
                if (blank != std::string_view::npos) cut = blank;
            }
            if (cut == start) cut = start + 1;
            if (cut < n && !chars[cut].c.blank && !chars[cut].c.lineFeed && !chars[cut - 1].c.blank)
                recorder.layout.wordBroken = true;
            // Page-width cuts do not count toward the box-height limit, and the next line starts
            // after the blanks at the cut.
            if (recorder.record(start, cut, false)) break;
            size_t next = cut;
            while (next < n && chars[next].c.blank) ++next;
            restart(next);
        }
    }
    return std::move(recorder.layout);
}

}  // namespace

int pdfw_standard_font_code(const char* name) {
    if (!name) return 0;
    for (int i = 0; i < builtinFontCount; ++i)
        if (strcasecmp(name, builtinFonts[i].name) == 0) return i + 1;
    return 0;
}

OverlayTextLayout wrapOverlayLines(PdfWriter* ctx, int font, double size, int boxWidth,
                                   int boxHeight, bool wrap, std::string_view codes,
                                   int pageWidth) {
    if (size <= 0) return {};
    return wrap_measured(measured_chars(ctx, font, size, codes), codes, size, boxWidth, boxHeight,
                         wrap, pageWidth);
}

FittedOverlayText fitOverlayLines(PdfWriter* ctx, int font, double size, bool wrap,
                                  std::string_view codes, int pageWidth, int maxLines,
                                  const std::function<bool(const OverlayTextLayout&)>& fits) {
    // Nothing to lay out counts as fitting.
    if (size <= 0) return {{}, true};
    const std::vector<Measured> chars = measured_chars(ctx, font, size, codes);
    OverlayTextLayout first = wrap_measured(chars, codes, size, 0, 0, wrap, pageWidth);
    if (fits(first)) return {std::move(first), true};
    OverlayTextLayout layout = first;
    while (true) {
        const int lines = static_cast<int>(layout.lines.size());
        // Every next layout is at least as tall, and one of 1024 lines may
        // have lost text.
        if (lines > maxLines || lines >= kMaxOverlayLines) break;
        // Room for less than the widest line breaks it, unless it is one
        // character, which no layout can make narrower.
        OverlayTextLayout narrower =
            wrap_measured(chars, codes, size, 0, 0, wrap, layout.widest + 1);
        // The room passed is widest + 1, so a line breaks once it passes widest - 1. Example:
        // widest 100 rewraps with room 101 and cuts any line past 99 points. A result that is not
        // narrower means no further progress is possible.
        if (narrower.widest >= layout.widest) break;
        layout = std::move(narrower);
        if (fits(layout)) return {std::move(layout), true};
    }
    // When no offer fits, the first layout comes back with fits set to false.
    return {std::move(first), false};
}

std::vector<GlyphInk> overlayLineInk(PdfWriter* ctx, int font, double size, std::string_view line) {
    std::vector<GlyphInk> ink;
    const FontEntry* entry = pdfw_font_entry(ctx, font);
    if (!entry || size <= 0) return ink;
    const bool singleByte = font_coding(*entry) == FontCoding::SingleByte;
    // Per-code hull and box tables are used only for single-byte fonts that hold all 256 entries.
    // The code looked up is the line's byte at each character's start.
    const bool outlined = singleByte && entry->glyphHulls.size() == 256;
    const bool boxed = singleByte && entry->glyphBoxes.size() == 256;
    // Glyph data is in thousandths of the size. Example: size 12 gives a scale of 0.012, so a hull
    // x of 500 lands 6 points past the glyph's start.
    const double scale = size / 1000;
    double x = 0;
    auto add_box = [&](double left, double bottom, double right, double top) {
        if (right > left && top > bottom)
            ink.push_back({{{left, bottom}, {right, bottom}, {right, top}, {left, top}}});
    };
    for (const Measured& m : measured_chars(ctx, font, size, line)) {
        const auto code = static_cast<uint8_t>(line[m.c.at]);
        const std::vector<int16_t>* hull = outlined ? &entry->glyphHulls[code] : nullptr;
        if (hull && !hull->empty()) {
            GlyphInk g;
            // The hull holds x, y pairs; an odd last value is ignored.
            for (size_t k = 0; k + 1 < hull->size(); k += 2)
                g.points.push_back({x + (*hull)[k] * scale, (*hull)[k + 1] * scale});
            ink.push_back(std::move(g));
        } else if (boxed) {
            const auto& box = entry->glyphBoxes[code];
            add_box(x + box[0] * scale, box[1] * scale, x + box[2] * scale, box[3] * scale);
        } else if (!outlined && !m.c.blank && !m.c.lineFeed) {
            add_box(x, entry->bbox[1] * scale, x + m.advance, entry->bbox[3] * scale);
        }
        x += m.advance;
    }
    return ink;
}

void padOverlayLines(PdfWriter* ctx, int font, double size, int boxWidth, bool centred, bool right,
                     OverlayTextLayout& layout) {
    if (!centred && !right) return;
    const std::string blank = pdfw_utf8_to_font_codes(ctx, font, " ");
    const double blankWidth = pdfw_stringwidth_bytes(ctx, blank.data(),
                                                     static_cast<int>(blank.size()), font, size);
    for (size_t k = 0; k < layout.lines.size(); ++k) {
        if (layout.widths[k] >= boxWidth) continue;
        int gap = boxWidth - layout.widths[k];
        // Centring takes precedence: with both flags set, only half the gap is filled.
        if (centred) gap /= 2;
        if (gap <= 0) continue;
        int count = 0;
        while (count < kMaxPadding && blankWidth * (count + 1) < gap) ++count;
        std::string padding;
        for (int b = 0; b < count; ++b) padding += blank;
        layout.lines[k].insert(0, padding);
    }
}
