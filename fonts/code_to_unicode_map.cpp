/*
 * Builds and queries maps from character codes or CIDs to Unicode values. Each map keeps a flat
 * table indexed by code, where a nonzero entry is the code's only value, and a separate list,
 * reached through a code index, for codes with several values. An identity map keeps neither and
 * returns the code itself. ToUnicode CMap text goes through a token parser that reads each usecmap
 * base into the same map at the point where it is named, so later mappings overwrite it. The
 * cidToUnicode and unicodeToUnicode loaders read hexadecimal lines from files, and every map is
 * reference counted and freed by its last release.
 */
#include "fonts/code_to_unicode_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "support/file_helpers.h"
#include "support/grow_string.h"
#include "fonts/map_file_finder.h"
#include "fonts/map_file_text.h"
#include "support/mem.h"
#include "fonts/ps_tokenizer.h"
#include "support/report_error.h"

namespace {
constexpr int kTokenSize = 256;
// Codes above this are ignored: a table indexed by them would not fit in
// memory, and no real font uses them.
constexpr uint32_t kMaxTableCode = 0xffffff;
// ToUnicode CMaps built on a base through usecmap nest this deep at most,
// which stops a file that names itself.
constexpr int kMaxUseDepth = 8;

// Lets a unique_ptr hold a map's only reference, so release() frees it on any early exit before
// ownership passes to the caller.
struct MapReleaser {
    void operator()(CodeToUnicodeMap* map) const { map->release(); }
};

struct TextCursor {
    const char* text;
    int pos;
    int length;
};

// Returns each byte as 0 to 255, so a 0xFF byte is never taken for the end marker -1; input ends
// at length or at the first NUL, whichever comes first.
int text_read_char(void* data) {
    auto* cursor = static_cast<TextCursor*>(data);
    if (cursor->pos >= cursor->length || cursor->text[cursor->pos] == '\0') return -1;
    return static_cast<unsigned char>(cursor->text[cursor->pos++]);
}

// Only the angle brackets are checked here; the digits are checked when they are parsed.
bool is_hex_token(const char* token, int length) {
    return length >= 2 && token[0] == '<' && token[length - 1] == '>';
}

// A <hh..> token read as a number.
bool read_hex_token(const char* token, int length, uint32_t* value) {
    return is_hex_token(token, length) && parse_hex(token + 1, length - 2, value);
}

CodeToUnicodeMap* damaged_map_file(const char* kind, const char* fileName) {
    report_error(ErrorCategory::SyntaxError, -1, "Damaged %s file '%s'", kind, fileName);
    return nullptr;
}

// Any width other than 8 or 16 allows the full 32 bits, so codeBits 0 leaves codes unclamped by
// this limit.
uint32_t max_code_of(int codeBits) {
    return codeBits == 8 ? 0xff : codeBits == 16 ? 0xffff : 0xffffffff;
}
}  // namespace

CodeToUnicodeMap::CodeToUnicodeMap(const char* tag, bool identity, std::vector<uint32_t> table)
    : tag_(tag ? mem_new<GrowString>(tag) : nullptr), identity_(identity), map_(std::move(table)) {}

void CodeToUnicodeMap::release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool CodeToUnicodeMap::matches(const char* tag) const {
    return tag_ && tag_->compare(tag) == 0;
}

CodeToUnicodeMap* CodeToUnicodeMap::makeIdentity() {
    return mem_new<CodeToUnicodeMap>(nullptr, true, std::vector<uint32_t>());
}

CodeToUnicodeMap* CodeToUnicodeMap::make8Bit(const uint32_t* table) {
    return mem_new<CodeToUnicodeMap>(nullptr, false, std::vector<uint32_t>(table, table + 256));
}

CodeToUnicodeMap* CodeToUnicodeMap::parseCMap(const GrowString& text, int codeBits,
                                              MapFileFinder* finder) {
    // A zeroed 256-entry table lets one-byte codes be stored without growing it.
    std::unique_ptr<CodeToUnicodeMap, MapReleaser> map(
        mem_new<CodeToUnicodeMap>(nullptr, false, std::vector<uint32_t>(256, 0)));
    map->mergeCMap(text, codeBits, finder);
    return map.release();
}

void CodeToUnicodeMap::mergeCMap(const GrowString& text, int codeBits, MapFileFinder* finder) {
    TextCursor cursor{text.getCString(), 0, text.getLength()};
    PsTokenizer tokenizer(text_read_char, &cursor);
    run_parser([&] { parseCMapText(finder, &tokenizer, codeBits, 0); },
               [] { report_error(ErrorCategory::SyntaxError, -1, "Damaged ToUnicode CMap"); });
}

void CodeToUnicodeMap::parseCMapText(MapFileFinder* finder, PsTokenizer* tokenizer, int codeBits,
                                     int depth) {
    // The loop keeps a two-token window, with tok1 holding the token before tok2, so the usecmap
    // operator finds its name operand in tok1.
    const uint32_t maxCode = max_code_of(codeBits);
    char tok1[kTokenSize], tok2[kTokenSize];
    int n1, n2;
    auto next = [tokenizer](char* buf, int* n) { return tokenizer->getToken(buf, kTokenSize, n); };

    if (!next(tok1, &n1)) return;
    while (next(tok2, &n2)) {
        // The base file is parsed into this same map when usecmap is reached, so mappings after it
        // in this file replace the base's mappings for the same codes; depth counts the nesting.
        if (std::strcmp(tok2, "usecmap") == 0 && tok1[0] == '/') {
            if (depth >= kMaxUseDepth) {
                report_error(ErrorCategory::SyntaxError, -1, "usecmap chain too deep at '%s'",
                             tok1 + 1);
            } else if (FileHolder file{finder ? finder->findToUnicodeFile(tok1 + 1) : nullptr}) {
                PsTokenizer baseTokenizer(file_read_char, file.get());
                parseCMapText(finder, &baseTokenizer, codeBits, depth + 1);
            } else {
                report_error(ErrorCategory::SyntaxError, -1,
                             "Couldn't find ToUnicode CMap file for '%s'", tok1 + 1);
            }
            // Refills tok1 so the window restarts after the operator, and likewise after each
            // block below.
            next(tok1, &n1);
        } else if (std::strcmp(tok2, "beginbfchar") == 0) {
            // Entries are <code> <destination> pairs; a lone code just before endbfchar ends the
            // block.
            while (next(tok1, &n1) && std::strcmp(tok1, "endbfchar") != 0) {
                if (!next(tok2, &n2) || std::strcmp(tok2, "endbfchar") == 0) break;
                uint32_t code;
                if (!read_hex_token(tok1, n1, &code) || !is_hex_token(tok2, n2)) {
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Illegal entry in bfchar block in ToUnicode CMap");
                    continue;
                }
                if (code > maxCode)
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Invalid entry in bfchar block in ToUnicode CMap");
                Destination dest;
                if (readDestination(tok2, n2, &dest)) addMapping(code, dest, 0);
            }
            next(tok1, &n1);
        } else if (std::strcmp(tok2, "beginbfrange") == 0) {
            parseBfRange(tokenizer, maxCode);
            next(tok1, &n1);
        } else {
            // Any other token slides into tok1; copying n2 + 1 bytes brings the terminating NUL
            // along.
            std::memcpy(tok1, tok2, static_cast<size_t>(n2) + 1);
            n1 = n2;
        }
    }
}

// Reads <low> <high> <dest> triples until endbfrange, where dest is one hex destination applied
// with a rising offset or a bracketed array holding one destination per code.
void CodeToUnicodeMap::parseBfRange(PsTokenizer* tokenizer, uint32_t maxCode) {
    char tok1[kTokenSize], tok2[kTokenSize], tok3[kTokenSize];
    int n1, n2, n3;
    auto next = [tokenizer](char* buf, int* n) { return tokenizer->getToken(buf, kTokenSize, n); };
    auto isEnd = [](const char* token) { return std::strcmp(token, "endbfrange") == 0; };
    // Consumes tokens through the closing "]" so that a rejected array's elements are not read as
    // the next triple.
    auto skipArray = [&] {
        bool more = true;
        while (more) more = next(tok3, &n3) && std::strcmp(tok3, "]") != 0;
    };

    while (next(tok1, &n1) && !isEnd(tok1)) {
        if (!next(tok2, &n2) || isEnd(tok2)) break;
        if (!next(tok3, &n3) || isEnd(tok3)) break;
        uint32_t low, high;
        bool valid = read_hex_token(tok1, n1, &low) && read_hex_token(tok2, n2, &high);
        bool isArray = std::strcmp(tok3, "[") == 0;
        if (!valid) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Illegal entry in bfrange block in ToUnicode CMap");
            if (isArray) skipArray();
            continue;
        }
        // Out-of-range bounds are clamped: with codeBits 8, <00F0> <01FF> becomes 0xF0 to 0xFF.
        if (low > maxCode || high > maxCode) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Invalid entry in bfrange block in ToUnicode CMap");
            low = std::min(low, maxCode);
            high = std::min(high, maxCode);
        }
        if (isArray) {
            // A 64-bit counter is used because elements past high still advance code; with high
            // 0xFFFFFFFF a 32-bit counter would wrap to 0 and pass the code <= high check again.
            uint64_t code = low;
            while (next(tok3, &n3) && std::strcmp(tok3, "]") != 0) {
                Destination dest;
                // A non-hex element is reported but still uses up one code, so the elements after
                // it keep their positions; elements beyond high are read and dropped.
                if (!is_hex_token(tok3, n3))
                    report_error(ErrorCategory::SyntaxError, -1,
                                 "Illegal entry in bfrange block in ToUnicode CMap");
                else if (code <= high && readDestination(tok3, n3, &dest))
                    addMapping(static_cast<uint32_t>(code), dest, 0);
                ++code;
            }
        } else if (is_hex_token(tok3, n3)) {
            Destination dest;
            // readDestination has already reported a bad destination.
            if (!readDestination(tok3, n3, &dest)) continue;
            // Codes past kMaxTableCode would be ignored one by one; stopping
            // there keeps a range up to 0xFFFFFFFF from costing 2^32 steps.
            uint32_t last = std::min(high, kMaxTableCode);
            // The offset code - low is added to the destination's last value, so <0041> <0043>
            // <0061> maps 0x41, 0x42 and 0x43 to 0x61, 0x62 and 0x63.
            for (uint64_t code = low; code <= last; ++code)
                addMapping(static_cast<uint32_t>(code), dest, static_cast<uint32_t>(code - low));
        } else {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Illegal entry in bfrange block in ToUnicode CMap");
        }
    }
}

bool CodeToUnicodeMap::readDestination(const char* token, int length, Destination* dest) {
    const char* digits = token + 1;
    int nDigits = length - 2;
    bool valid;
    // Longer destinations are read four digits per value, and leftover digits are dropped:
    // <00660069> gives 0x66 and 0x69, while six digits give only the first unit. Surrogate pairs
    // stay as two separate units.
    if (nDigits <= 4) {
        dest->count = 1;
        valid = parse_hex(digits, nDigits, &dest->values[0]);
    } else {
        dest->count = std::min(nDigits / 4, kMaxValues);
        valid = true;
        for (int i = 0; i < dest->count && valid; ++i)
            valid = parse_hex(digits + 4 * i, 4, &dest->values[i]);
    }
    if (!valid) report_error(ErrorCategory::SyntaxError, -1, "Illegal entry in ToUnicode CMap");
    return valid;
}

void CodeToUnicodeMap::addMapping(uint32_t code, const Destination& dest, uint32_t offset) {
    // An identity map has no table, and codes beyond kMaxTableCode are dropped here.
    if (identity_ || code > kMaxTableCode) return;
    if (code >= map_.size()) {
        // The table doubles, or starts at 256 entries. When that is still too small, the length
        // becomes the next multiple of 256 above code, so code 0x1234 in a 256-entry table gives
        // 0x1300 entries.
        size_t length = map_.empty() ? 256 : 2 * map_.size();
        if (code >= length) length = (static_cast<size_t>(code) + 256) & ~static_cast<size_t>(255);
        map_.resize(length, 0);
    }
    if (dest.count == 1) {
        map_[code] = dest.values[0] + offset;
        return;
    }
    // A zero table entry sends mapToUnicode to the multi-value list. The offset moves only the
    // last unit, so a range over <00660069> steps only the 0x69.
    map_[code] = 0;
    uint32_t values[kMaxValues];
    std::copy(dest.values, dest.values + dest.count, values);
    values[dest.count - 1] += offset;
    setMultiValue(code, values, dest.count);
}

// An entry already indexed for the code is reused, so remapping replaces its values in place and
// multi_ holds one entry per distinct code.
void CodeToUnicodeMap::setMultiValue(uint32_t code, const uint32_t* values, int n) {
    auto found = multiIndex_.find(code);
    if (found == multiIndex_.end()) {
        found = multiIndex_.emplace(code, multi_.size()).first;
        multi_.push_back(MultiValue{code, {}, 0});
    }
    MultiValue& entry = multi_[found->second];
    entry.count = std::min(n, kMaxValues);
    std::copy(values, values + entry.count, entry.values);
}

void CodeToUnicodeMap::setMapping(uint32_t code, const uint32_t* values, int n) {
    // Unlike addMapping, this never grows the table and ignores codes at or past its length, so
    // loaders size the table first.
    if (identity_ || code >= map_.size() || n <= 0) return;
    if (n == 1) {
        map_[code] = values[0];
        return;
    }
    map_[code] = 0;
    setMultiValue(code, values, n);
}

int CodeToUnicodeMap::mapToUnicode(uint32_t code, uint32_t* out, int size) const {
    if (size <= 0) return 0;
    if (identity_) {
        out[0] = code;
        return 1;
    }
    if (code >= map_.size()) return 0;
    // The table is checked first, so a later single value shadows an older multi-value entry for
    // the same code.
    if (map_[code]) {
        out[0] = map_[code];
        return 1;
    }
    auto found = multiIndex_.find(code);
    if (found == multiIndex_.end()) return 0;
    const MultiValue& entry = multi_[found->second];
    // The values are cut to the caller's size without any sign that the result was shortened.
    int n = std::min(size, entry.count);
    std::copy(entry.values, entry.values + n, out);
    return n;
}

CodeToUnicodeMap* CodeToUnicodeMap::parseCidToUnicodeFile(const char* fileName,
                                                          const char* collection) {
    return run_parser([&] { return readCidToUnicodeFile(fileName, collection); },
                      [&] { return damaged_map_file("cidToUnicode", fileName); });
}

CodeToUnicodeMap* CodeToUnicodeMap::readCidToUnicodeFile(const char* fileName,
                                                         const char* collection) {
    // Line n, counted from 0, gives CID n's value.
    FileHolder file(open_file_utf8(fileName, "r"));
    if (!file) {
        report_error(ErrorCategory::Io, -1, "Couldn't open cidToUnicode file '%s'", fileName);
        return nullptr;
    }
    std::vector<uint32_t> values;
    values.reserve(0x8000);
    char line[64];
    while (file_read_line(line, sizeof line, file.get())) {
        char* token;
        uint32_t value = 0;
        // A bad line is reported but still takes its slot, so every following line keeps its CID
        // index.
        if (split_line_tokens(line, &token, 1) != 1 || !parse_hex(token, &value)) {
            report_error(ErrorCategory::SyntaxError, -1, "Bad line (%zu) in cidToUnicode file '%s'",
                         values.size() + 1, fileName);
        }
        values.push_back(value);
    }
    values.shrink_to_fit();
    // The collection becomes the tag, so the cache finds this map by collection name.
    return mem_new<CodeToUnicodeMap>(collection, false, std::move(values));
}

CodeToUnicodeMap* CodeToUnicodeMap::parseUnicodeToUnicodeFile(const char* fileName) {
    return run_parser([&] { return readUnicodeToUnicodeFile(fileName); },
                      [&] { return damaged_map_file("unicodeToUnicode", fileName); });
}

CodeToUnicodeMap* CodeToUnicodeMap::readUnicodeToUnicodeFile(const char* fileName) {
    FileHolder file(open_file_utf8(fileName, "r"));
    if (!file) {
        report_error(ErrorCategory::Io, -1, "Couldn't open unicodeToUnicode file '%s'", fileName);
        return nullptr;
    }
    // The table starts with 4096 zeroed entries and doubles until each code fits; the file name is
    // the tag.
    std::unique_ptr<CodeToUnicodeMap, MapReleaser> map(
        mem_new<CodeToUnicodeMap>(fileName, false, std::vector<uint32_t>(4096, 0)));
    size_t length = 0;
    char line[256];
    for (int lineNumber = 1; file_read_line(line, sizeof line, file.get()); ++lineNumber) {
        char* tokens[1 + kMaxValues];
        int nTokens = split_line_tokens(line, tokens, 1 + kMaxValues);
        uint32_t code;
        // Blank lines and lines whose first token is not hex are skipped without a report.
        if (nTokens == 0 || !parse_hex(tokens[0], &code)) continue;
        uint32_t values[kMaxValues];
        int n = 0;
        while (n < nTokens - 1 && parse_hex(tokens[1 + n], &values[n])) ++n;
        if (n == 0) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Bad line (%d) in unicodeToUnicode file '%s'", lineNumber, fileName);
            continue;
        }
        if (code > kMaxTableCode) {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Code too large at line %d in unicodeToUnicode file '%s'", lineNumber,
                         fileName);
            continue;
        }
        while (code >= map->map_.size()) map->map_.resize(2 * map->map_.size(), 0);
        // length tracks the highest code plus one, and the table is cut to it at the end. Codes up
        // to 0x2FFF leave 0x3000 entries, and a file with no good line leaves an empty table.
        length = std::max(length, static_cast<size_t>(code) + 1);
        map->setMapping(code, values, n);
    }
    map->map_.resize(length);
    map->map_.shrink_to_fit();
    return map.release();
}
