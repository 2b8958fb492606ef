/*
 * Builds TrueType files for embedding from the bytes of a loaded font. tt_write_subset keeps
 * .notdef, the glyph of each given Unicode value and every component those glyphs pull in.
 * tt_standalone_font copies a collection member's tables into a file of its own. Both end in
 * build_sfnt, which lays the tables out and fills in the directory, the checksums and the head
 * adjustment. Source tables are reached through tt_table_bytes and glyphs through glyph_bytes over
 * loca. Composites are parsed by components so that their component ids can be rewritten to the
 * subset's numbering.
 */
#include "drawing/truetype_subset.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "drawing/truetype_font.h"
#include "support/mem.h"

namespace {

// The sfnt version of a font with TrueType outlines; kMaxGlyphs is the most glyph ids a 16-bit
// glyph count allows.
constexpr uint32_t kTrueTypeVersion = 0x00010000;
constexpr size_t kMaxGlyphs = 0xFFFF;

// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;

// Big-endian access, as the font format stores numbers: get and set need the bytes in range, so
// callers check bounds first, while put appends.
uint16_t get16(std::string_view b, uint64_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}
uint32_t get32(std::string_view b, uint64_t at) {
    return uint32_t{get16(b, at)} << 16 | get16(b, at + 2);
}
void set16(std::string& b, uint64_t at, uint32_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}
void set32(std::string& b, uint64_t at, uint32_t v) {
    set16(b, at, v >> 16);
    set16(b, at + 2, v);
}
void put16(std::string& b, uint32_t v) {
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v);
}
void put32(std::string& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v);
}
// Appends zero bytes up to the next multiple of 4: a 9-byte buffer gets 3, a 12-byte one none.
void pad4(std::string& b) {
    b.append((4 - b.size() % 4) % 4, '\0');
}

// Sums big-endian 32-bit words, wrapping modulo 2^32. A tail of 1 to 3 bytes counts as one word
// padded with zeros: 5 bytes sum the first word plus the fifth byte shifted to the top.
uint32_t checksum(std::string_view b) {
    uint32_t sum = 0;
    size_t whole = b.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) sum += get32(b, i);
    if (whole < b.size()) {
        char tail[4] = {};
        std::memcpy(tail, b.data() + whole, b.size() - whole);
        sum += get32(std::string_view(tail, 4), 0);
    }
    return sum;
}

struct Table {
    std::string tag;
    std::string data;
};

// A font file of the tables: records sorted by tag, each table at a 4-byte
// boundary with its true length, checksums and the head adjustment filled in.
std::string build_sfnt(uint32_t version, std::vector<Table> tables) {
    // Directory records must be sorted by tag; string comparison orders the 4-byte tags bytewise,
    // so uppercase tags come before lowercase ones.
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return a.tag < b.tag; });
    // The head's checksum is taken with the adjustment zero.
    for (Table& t : tables)
        if (t.tag == "head" && t.data.size() >= 12) set32(t.data, 8, 0);
    // entrySelector is floor(log2(count)), searchRange is 16 times the largest power of two not
    // above count, and rangeShift is the rest. Twelve tables give selector 3, range 128 and shift
    // 64; no tables give zeros.
    const uint32_t count = static_cast<uint32_t>(tables.size());
    uint32_t selector = 0;
    while ((2u << selector) <= count) ++selector;
    const uint32_t range = count ? 16u << selector : 0;
    std::string out;
    put32(out, version);
    put16(out, count);
    put16(out, range);
    put16(out, count ? selector : 0);
    put16(out, count * 16 - range);
    // Tables start after the 12-byte header and 16 bytes per record. Each offset steps by the
    // padded length, while the record keeps the true one.
    uint64_t offset = 12 + 16 * uint64_t{count};
    for (const Table& t : tables) {
        out += t.tag;
        put32(out, checksum(t.data));
        put32(out, static_cast<uint32_t>(offset));
        put32(out, static_cast<uint32_t>(t.data.size()));
        offset += (t.data.size() + 3) / 4 * 4;
    }
    // headAt stays 0 without a head table; a head can never start at 0, since the header precedes
    // it.
    uint64_t headAt = 0;
    for (const Table& t : tables) {
        if (t.tag == "head") headAt = out.size();
        out += t.data;
        pad4(out);
    }
    // The adjustment makes the whole file sum to 0xB1B0AFBA; the sum is taken with the field
    // already zeroed above.
    if (headAt && out.size() >= headAt + 12) set32(out, headAt + 8, 0xB1B0AFBAu - checksum(out));
    return out;
}

// The source glyph's bytes; empty for an id past numGlyphs, offsets outside
// loca, a decreasing pair or data past the glyf table.
std::string_view glyph_bytes(const TrueTypeRecord& r, std::string_view loca, std::string_view glyf,
                             uint32_t glyph) {
    if (glyph >= r.numGlyphs) return {};
    uint64_t begin, end;
    // Short loca (format 0) stores halved 16-bit offsets and long loca 32-bit ones. Glyph g needs
    // entries g and g+1, so 2g+4 or 4g+8 bytes.
    if (r.indexToLocFormat == 0) {
        if (2 * uint64_t{glyph} + 4 > loca.size()) return {};
        begin = 2 * uint64_t{get16(loca, 2 * glyph)};
        end = 2 * uint64_t{get16(loca, 2 * glyph + 2)};
    } else {
        if (4 * uint64_t{glyph} + 8 > loca.size()) return {};
        begin = get32(loca, 4 * uint64_t{glyph});
        end = get32(loca, 4 * uint64_t{glyph} + 4);
    }
    // begin ≤ end ≤ glyf.size keeps the slice inside glyf; begin == end is a glyph with no
    // outline.
    if (end < begin || end > glyf.size()) return {};
    return glyf.substr(begin, end - begin);
}

// Component glyph ids of a composite glyph, with where each stands in its
// bytes; false when the header or the records run past the glyph (the glyph
// is then dropped).
bool components(std::string_view g, std::vector<std::pair<size_t, uint16_t>>& out) {
    out.clear();
    if (g.empty()) return true;
    if (g.size() < 10) return false;  // not even a glyph header
    // A non-negative numberOfContours is a simple glyph with no components; a negative one marks a
    // composite.
    if (static_cast<int16_t>(get16(g, 0)) >= 0) return true;
    // Records follow the 10-byte header. Each holds flags and a glyph id, two arguments of 2 bytes
    // each with kArgsAreWords or 1 byte each without, then 8, 4, 2 or 0 bytes of transform.
    size_t at = 10;
    for (;;) {
        if (at + 4 > g.size()) return false;
        uint16_t flags = get16(g, at);
        // Keeps the offset of the glyph id, just after the flags, so that write_subset can
        // overwrite it in its copy.
        out.emplace_back(at + 2, get16(g, at + 2));
        at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveTwoByTwo)
            at += 8;
        else if (flags & kHaveXYScale)
            at += 4;
        else if (flags & kHaveScale)
            at += 2;
        if (at > g.size()) return false;
        // The last record is the one without kMoreComponents.
        if (!(flags & kMoreComponents)) return true;
    }
}

// hmtx's left side bearing of a glyph (the extra array beyond numberOfHMetrics).
int16_t left_side_bearing(const TrueTypeRecord& r, std::string_view hmtx, uint32_t glyph) {
    if (glyph >= r.numGlyphs) return 0;
    // Glyphs below numberOfHMetrics read the lsb at +2 of their 4-byte longHorMetric; later glyphs
    // read the 2-byte array after them. For example, numberOfHMetrics 3 and glyph 5 give 12 + 2*2
    // = 16.
    uint64_t at = glyph < r.numberOfHMetrics
                      ? 4 * uint64_t{glyph} + 2
                      : 4 * uint64_t{r.numberOfHMetrics} + 2 * (glyph - r.numberOfHMetrics);
    return at + 2 <= hmtx.size() ? static_cast<int16_t>(get16(hmtx, at)) : 0;
}

// Cuts or zero-pads the table to size bytes, so the fixed-offset writes below stay in range even
// for a short or absent table.
std::string copy_table(std::string_view table, size_t size) {
    std::string out(table.substr(0, size));
    out.resize(size, '\0');
    return out;
}

}  // namespace

std::string_view tt_table_bytes(const TrueTypeRecord& r, const char* tag) {
    int index = tt_find_table(r, tag);
    if (index < 0) return {};
    const TableEntry& t = r.directory[index];
    // A view into the record's bytes, with no copy; it lasts only as long as r.data.
    return std::string_view(reinterpret_cast<const char*>(r.data) + t.offset, t.length);
}

std::string_view tt_glyph_bytes(const TrueTypeRecord& r, uint32_t glyph) {
    return glyph_bytes(r, tt_table_bytes(r, "loca"), tt_table_bytes(r, "glyf"), glyph);
}

namespace {

bool write_subset(const TrueTypeRecord& r, const std::vector<uint16_t>& unicodes,
                  TrueTypeSubset& out) {
    if (tt_find_table(r, "glyf") < 0 || tt_find_table(r, "loca") < 0) return false;
    // At most 65,534 values fit beside .notdef. A nonzero numberOfHMetrics is required because the
    // advance lookup below indexes numberOfHMetrics - 1.
    if (unicodes.size() + 1 > kMaxGlyphs || r.numberOfHMetrics == 0) return false;
    const std::string_view loca = tt_table_bytes(r, "loca"), glyf = tt_table_bytes(r, "glyf");
    const std::string_view hmtx = tt_table_bytes(r, "hmtx");

    // Subset glyph i copies source glyph out.source[i]: glyph 0 is .notdef, then one per Unicode
    // value in order. Values without a glyph, or a font without a Windows cmap, get glyph 0.
    out.source.push_back(0);
    for (uint16_t u : unicodes) {
        int g = r.cmap.hasWindows ? tt_glyph_for_unicode(r.cmap.windows, u) : 0;
        out.source.push_back(static_cast<uint16_t>(g < 0 ? 0 : g));
    }
    // Copy the glyphs; composites take their components along, renumbered to
    // the subset's own ids (added after the coded glyphs).
    std::vector<std::string> glyphs;
    std::unordered_map<uint16_t, uint16_t> added;
    std::vector<std::pair<size_t, uint16_t>> parts;
    uint64_t copied = 0;
    // out.source grows inside this loop as components are appended, so the loop reaches them too
    // and copies their own components in turn. Through `added`, each source component is added
    // once.
    for (size_t i = 0; i < out.source.size(); ++i) {
        std::string_view source = glyph_bytes(r, loca, glyf, out.source[i]);
        // Glyphs named again and again may each span the whole glyph table.
        copied += source.size();
        if (copied > kMaxFontFileSize) return false;
        std::string g(source);
        // An unparseable composite becomes an empty glyph, and parts is then empty, so nothing is
        // renumbered.
        if (!components(g, parts)) g.clear();
        for (auto [at, component] : parts) {
            auto it = added.find(component);
            uint16_t id = 0;
            if (it != added.end()) {
                id = it->second;
            } else if (out.source.size() < kMaxGlyphs) {
                id = static_cast<uint16_t>(out.source.size());
                out.source.push_back(component);
                added.emplace(component, id);
            }
            // Writes the component's subset id into the copied bytes at the recorded offset.
            set16(g, at, id);
        }
        // Padding keeps every long loca offset below a multiple of 4.
        g.append((4 - g.size() % 4) % 4, '\0');
        glyphs.push_back(std::move(g));
    }
    const uint32_t count = static_cast<uint32_t>(out.source.size());

    std::string locaOut, glyfOut, hmtxOut;
    // loca gets one long offset per glyph plus a final end offset. hmtx gets a full advance and
    // lsb pair for every glyph, which is why hhea's numberOfHMetrics becomes count.
    for (size_t i = 0; i < glyphs.size(); ++i) {
        put32(locaOut, static_cast<uint32_t>(glyfOut.size()));
        glyfOut += glyphs[i];
        uint16_t source = out.source[i];
        // Glyphs past numberOfHMetrics share the last advance, hence the clamp to numberOfHMetrics
        // - 1.
        uint16_t advance = r.advanceWidth[std::min<uint32_t>(source, r.numberOfHMetrics - 1u)];
        out.advance.push_back(advance);
        put16(hmtxOut, advance);
        put16(hmtxOut, static_cast<uint16_t>(left_side_bearing(r, hmtx, source)));
    }
    put32(locaOut, static_cast<uint32_t>(glyfOut.size()));

    // head is cut to 54 bytes, its checksum adjustment is zeroed for build_sfnt to fill, and
    // indexToLocFormat at offset 50 matches the long loca.
    std::string head = copy_table(tt_table_bytes(r, "head"), 54);
    set32(head, 8, 0);
    set16(head, 50, 1);  // long offsets
    std::string hhea = copy_table(tt_table_bytes(r, "hhea"), 36);
    // numberOfHMetrics sits at offset 34 of hhea.
    set16(hhea, 34, count);
    const std::string_view maxpIn = tt_table_bytes(r, "maxp");
    // maxp keeps 32 bytes for version 1.0, or the 6 bytes of version 0.5; numGlyphs at offset 4
    // becomes count.
    std::string maxp = copy_table(maxpIn, maxpIn.size() >= 32 ? 32 : 6);
    set16(maxp, 4, count);
    // Version 3: no glyph names.
    std::string post = copy_table(tt_table_bytes(r, "post"), 32);
    set32(post, 0, 0x00030000);
    // The fields from offset 16 on are zeroed.
    std::fill(post.begin() + 16, post.end(), '\0');
    // One Macintosh subtable, code c to glyph c; the CIDs reach the glyphs directly.
    const uint32_t mapped = std::min<uint32_t>(count, 256);
    std::string cmap;
    // Writes a header with version 0 and one table, and a record for platform 1, encoding 0 at
    // offset 12. Then comes a format 6 table from code 0 with glyph c for code c. Codes past 255
    // are left out: 300 glyphs give 256 entries and length 10 + 512.
    for (uint32_t v : {0u, 1u, 1u, 0u}) put16(cmap, v);
    put32(cmap, 12);
    for (uint32_t v : {6u, 10 + 2 * mapped, 0u, 0u, mapped}) put16(cmap, v);
    for (uint32_t c = 0; c < mapped; ++c) put16(cmap, c);

    std::vector<Table> tables = {{"head", head},
                                 {"hhea", hhea},
                                 {"maxp", maxp},
                                 {"post", post},
                                 {"cmap", cmap},
                                 {"loca", std::move(locaOut)},
                                 {"glyf", std::move(glyfOut)},
                                 {"hmtx", std::move(hmtxOut)}};
    // These tables are copied whole when present.
    for (const char* tag : {"name", "fpgm", "cvt ", "prep"}) {
        std::string_view t = tt_table_bytes(r, tag);
        if (!t.empty()) tables.push_back({tag, std::string(t)});
    }
    out.font = build_sfnt(kTrueTypeVersion, std::move(tables));
    out.unitsPerEm = r.unitsPerEm;
    return true;
}

}  // namespace

bool tt_write_subset(const TrueTypeRecord& r, const std::vector<uint16_t>& unicodes,
                     TrueTypeSubset& out) {
    // out starts empty and is emptied again when write_subset or run_parser's fallback gives
    // false, so a failed call leaves no partial font, glyph map or advances.
    out = TrueTypeSubset{};
    if (run_parser([&] { return write_subset(r, unicodes, out); }, [] { return false; }))
        return true;
    out = TrueTypeSubset{};
    return false;
}

std::string tt_standalone_font(const TrueTypeRecord& r, uint64_t directory) {
    const char* data = reinterpret_cast<const char*>(r.data);
    // Directory 0 is a lone font, and the file is copied as it stands.
    if (directory == 0) return std::string(data, r.size);
    std::vector<Table> tables;
    for (const TableEntry& t : r.directory) {
        // Skips records that reach past the file and keeps only the first record of a repeated
        // tag; build_sfnt then assigns every offset anew.
        if (uint64_t{t.offset} + t.length > r.size) continue;
        if (std::any_of(tables.begin(), tables.end(),
                        [&](const Table& have) { return have.tag == t.tag; }))
            continue;
        tables.push_back({std::string(t.tag, 4), std::string(data + t.offset, t.length)});
    }
    // The version is the sfnt version at the start of the member's table directory.
    uint32_t version = get32(std::string_view(data, r.size), directory);
    return build_sfnt(version, std::move(tables));
}
