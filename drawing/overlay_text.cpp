#include "drawing/overlay_text.h"

#include <strings.h>

#include <algorithm>
#include <array>

#include "drawing/text_output.h"
#include "fonts/builtin_font_table.h"

namespace {

constexpr int kMaxPadding = 2047;
// Widths beyond any page are held here, so that they stay integers.
constexpr double kWidestWidth = 1e9;

using Advances = std::array<double, 256>;

// The advance of every code, as the text state in force measures it.
Advances code_advances(PdfWriter* ctx, int font, double size) {
    Advances advances{};
    for (int c = 1; c < 256; ++c) {
        char code = static_cast<char>(c);
        advances[c] = pdfw_stringwidth_bytes(ctx, &code, 1, font, size);
    }
    return advances;
}

double advance_of(const Advances& advances, char c) {
    return advances[static_cast<unsigned char>(c)];
}

// Index of the last blank in [from, to), or npos.
size_t last_blank(std::string_view text, size_t from, size_t to) {
    for (size_t i = to; i > from; --i)
        if (text[i - 1] == ' ') return i - 1;
    return std::string_view::npos;
}

class LineRecorder {
public:
    LineRecorder(const Advances& advances, int limit) : advances_(advances), limit_(limit) {}

    // Records a line; true once recording must stop (the line limit counts
    // only where withLimit says so).
    bool record(std::string_view line, bool withLimit) {
        double width = 0;
        for (char c : line) width += advance_of(advances_, c);
        layout.lines.emplace_back(line);
        layout.widths.push_back(static_cast<int>(std::min(width, kWidestWidth)));
        layout.widest = std::max(layout.widest, layout.widths.back());
        return full(withLimit);
    }
    bool full(bool withLimit) const {
        int n = static_cast<int>(layout.lines.size());
        return n >= kMaxOverlayLines || (withLimit && limit_ > 0 && n >= limit_);
    }

    OverlayTextLayout layout;

private:
    const Advances& advances_;
    int limit_;
};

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
    const Advances advances = code_advances(ctx, font, size);
    // A box lower than one line still takes one.
    int limit = boxHeight > 0 ? std::max(1, static_cast<int>(boxHeight / size)) : 0;
    LineRecorder recorder(advances, limit);
    const size_t n = codes.size();
    size_t start = 0;
    size_t i = 0;
    double width = 0;
    auto restart = [&](size_t at) {
        start = i = at;
        width = 0;
    };
    while (true) {
        if (i == n) {
            if (i > start && !recorder.full(true)) recorder.record(codes.substr(start), true);
            break;
        }
        char c = codes[i];
        if (c == '\n') {
            if (recorder.record(codes.substr(start, i - start), true)) break;
            restart(i + 1);
            continue;
        }
        width += advance_of(advances, c);
        ++i;
        if (boxWidth > 0 && width > boxWidth) {
            size_t cut = i - 1;
            if (wrap) {
                size_t blank = last_blank(codes, start + 1, i);
                if (blank != std::string_view::npos) cut = blank;
            }
            if (cut == start) cut = start + 1;
            if (recorder.record(codes.substr(start, cut - start), true)) break;
            restart(cut);
        } else if (width > pageWidth - 2) {
            size_t cut = i - 1;
            size_t next = cut;
            if (wrap) {
                size_t blank = last_blank(codes, start + 1, i);
                if (blank != std::string_view::npos) {
                    cut = next = blank;
                } else {
                    if (cut == start) cut = start + 1;
                    next = cut;
                    while (next < n && codes[next] != ' ' && codes[next] != '\n') ++next;
                    // The line ended here already.
                    if (next < n && codes[next] == '\n') ++next;
                }
            }
            if (cut == start) cut = next = start + 1;
            if (recorder.record(codes.substr(start, cut - start), false)) break;
            while (next < n && codes[next] == ' ') ++next;
            restart(next);
        }
    }
    return std::move(recorder.layout);
}

void padOverlayLines(PdfWriter* ctx, int font, double size, int boxWidth, bool centred, bool right,
                     OverlayTextLayout& layout) {
    if (!centred && !right) return;
    const double blank = pdfw_stringwidth_bytes(ctx, " ", 1, font, size);
    for (size_t k = 0; k < layout.lines.size(); ++k) {
        if (layout.widths[k] >= boxWidth) continue;
        int gap = boxWidth - layout.widths[k];
        if (centred) gap /= 2;
        if (gap <= 0) continue;
        int count = 0;
        while (count < kMaxPadding && blank * (count + 1) < gap) ++count;
        if (count > 0) layout.lines[k].insert(0, static_cast<size_t>(count), ' ');
    }
}
