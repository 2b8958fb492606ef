/*
 * Converts Unicode values to output-encoding bytes in one of three ways: a callback, static ranges
 * sorted by start and searched by bisection, or, for a map read from a file, parsed ranges plus a
 * linear list of longer exceptions. parseFile reads one mapping per line. Two tokens give a single
 * value and its code, and three give a range and its first code. Codes of 1..4 bytes become
 * ranges, while single values with longer codes become exceptions. Maps are reference counted;
 * UnicodeMapCache looks a name up in its recent slots and, on a miss, parses the file and adds the
 * result.
 */
#include "fonts/unicode_encoding_map.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "fonts/map_file_finder.h"
#include "support/file_helpers.h"
#include "support/grow_string.h"
#include "fonts/map_file_text.h"
#include "support/mem.h"
#include "support/report_error.h"

namespace {
struct MapReleaser {
    // Lets a half-built map be dropped through release, since the destructor is private.
    void operator()(UnicodeEncodingMap* map) const { map->release(); }
};

}  // namespace

UnicodeEncodingMap::UnicodeEncodingMap(const char* encodingName)
    : encodingName_(mem_new<GrowString>(encodingName)), kind_(Kind::File), unicodeOut_(false) {}

UnicodeEncodingMap::UnicodeEncodingMap(const char* encodingName, bool unicodeOut,
                                       const UnicodeMapRange* ranges, int count)
    : encodingName_(mem_new<GrowString>(encodingName)),
      kind_(Kind::Ranges),
      unicodeOut_(unicodeOut),
      ranges_(ranges),
      rangeCount_(count) {}

UnicodeEncodingMap::UnicodeEncodingMap(const char* encodingName, bool unicodeOut,
                                       UnicodeMapFunc func)
    : encodingName_(mem_new<GrowString>(encodingName)),
      kind_(Kind::Func),
      unicodeOut_(unicodeOut),
      func_(func) {}

void UnicodeEncodingMap::release() {
    // The thread that takes the count from 1 to 0 deletes the map; acq_rel makes other threads'
    // earlier use of it happen before the delete.
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool UnicodeEncodingMap::matches(const char* encodingName) const {
    return encodingName_->compare(encodingName) == 0;
}

UnicodeEncodingMap* UnicodeEncodingMap::parseFile(MapFileFinder* finder,
                                              const char* encodingName) {
    FileHolder file(finder ? finder->findUnicodeMapFile(encodingName) : nullptr);
    if (!file) {
        report_error(ErrorCategory::Io, -1, "Couldn't find unicodeMap file for the '%s' encoding",
                     encodingName);
        return nullptr;
    }
    std::unique_ptr<UnicodeEncodingMap, MapReleaser> map(mem_new<UnicodeEncodingMap>(encodingName));
    char line[256];
    while (file_read_line(line, sizeof line, file.get())) {
        char* tokens[3];
        int n = split_line_tokens(line, tokens, 3);
        // Lines with fewer than two tokens, such as blank ones, are skipped.
        if (n < 2) continue;
        const char* codeText = tokens[n - 1];
        int codeDigits = static_cast<int>(std::strlen(codeText));
        // Two hex digits make one byte; e.g. "00A9" gives nBytes 2.
        int nBytes = codeDigits / 2;
        uint32_t first, last;
        // With two tokens, tokens[0] and tokens[n - 2] are the same value, so first equals last;
        // e.g. "00E9 E9" maps 0xE9 alone to the byte 0xE9.
        if (!parse_hex(tokens[0], &first) || !parse_hex(tokens[n - 2], &last)) continue;
        if (nBytes >= 1 && nBytes <= 4) {
            uint32_t code;
            if (parse_hex(codeText, &code)) map->ownRanges_.push_back({first, last, code, nBytes});
        } else if (n == 2 && nBytes > 4 && nBytes <= kMaxExceptionBytes) {
            // A code longer than four bytes cannot be added to a uint32_t, so it is kept as its
            // own byte string for its one value.
            Exception entry{first, {}, nBytes};
            bool valid = true;
            for (int i = 0; i < nBytes && valid; ++i) {
                uint32_t byte;
                // Each byte comes from its own pair of digits, so codes up to kMaxExceptionBytes
                // bytes are kept whole.
                valid = parse_hex(codeText + 2 * i, 2, &byte);
                entry.code[i] = static_cast<char>(byte);
            }
            if (valid) map->exceptions_.push_back(entry);
        }
    }
    // ranges_ is pointed at the vector only after every push_back, because growing the vector
    // moves its storage. The bisection in mapUnicode assumes these ranges are sorted by start, as
    // the file lists them.
    map->ranges_ = map->ownRanges_.data();
    map->rangeCount_ = static_cast<int>(map->ownRanges_.size());
    return map.release();
}

int UnicodeEncodingMap::mapUnicode(uint32_t u, char* out, int size) const {
    if (kind_ == Kind::Func) return func_(u, out, size);
    // A value below the first start cannot fall in any range, so it goes straight to the
    // exceptions.
    if (rangeCount_ > 0 && u >= ranges_[0].start) {
        // The last range starting at or before u.
        int lo = 0, hi = rangeCount_ - 1;
        while (lo < hi) {
            // Rounding mid up lets lo = mid always make progress. E.g. with starts 0x20, 0xA0,
            // 0x100 and u = 0xB0: mid 1 (0xA0 <= 0xB0) sets lo to 1; mid 2 (0x100 > 0xB0) sets hi
            // to 1; range 1 is chosen.
            int mid = lo + (hi - lo + 1) / 2;
            if (ranges_[mid].start <= u)
                lo = mid;
            else
                hi = mid - 1;
        }
        const UnicodeMapRange& range = ranges_[lo];
        // A value past the chosen range's end lies in a gap between ranges and is looked for among
        // the exceptions.
        if (u <= range.end) {
            if (size < range.nBytes) return 0;
            uint32_t code = range.code + (u - range.start);
            // Writes the code big-endian; e.g. code 0x8140 with nBytes 2 gives 0x81, 0x40.
            for (int i = range.nBytes - 1; i >= 0; --i) {
                out[i] = static_cast<char>(code & 0xff);
                code >>= 8;
            }
            return range.nBytes;
        }
    }
    for (const Exception& entry : exceptions_) {
        if (entry.u != u) continue;
        if (size < entry.nBytes) return 0;
        std::memcpy(out, entry.code, static_cast<size_t>(entry.nBytes));
        return entry.nBytes;
    }
    return 0;
}

int map_utf8(uint32_t u, char* out, int size) {
    // The byte count follows from the code point; e.g. U+00E9 is below 0x800, so it takes 2 bytes.
    // Values above 0x10FFFF get 0 and no output.
    int n = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : u <= 0x10ffff ? 4 : 0;
    if (n == 0 || size < n) return 0;
    static constexpr unsigned char kLead[5] = {0, 0x00, 0xc0, 0xe0, 0xf0};
    // Trailing bytes take six bits each, last byte first, and what remains of u fills the lead
    // byte. E.g. for U+00E9, out[1] = 0x80|0x29 = 0xA9, u becomes 3, and out[0] = 0xC0|3 = 0xC3.
    for (int i = n - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (u & 0x3f));
        u >>= 6;
    }
    out[0] = static_cast<char>(kLead[n] | u);
    return n;
}

int map_ucs2(uint32_t u, char* out, int size) {
    if (u > 0xffff || size < 2) return 0;
    out[0] = static_cast<char>(u >> 8);
    out[1] = static_cast<char>(u & 0xff);
    return 2;
}

UnicodeEncodingMap* UnicodeMapCache::getUnicodeMap(const char* encodingName) {
    auto matches = [&](UnicodeEncodingMap* map) { return map->matches(encodingName); };
    if (UnicodeEncodingMap* map = slots_.find(matches)) return map;
    UnicodeEncodingMap* map =
        run_parser([&] { return UnicodeEncodingMap::parseFile(finder_, encodingName); }, [&] {
            report_error(ErrorCategory::SyntaxError, -1,
                         "Damaged unicodeMap file for the '%s' encoding", encodingName);
            return static_cast<UnicodeEncodingMap*>(nullptr);
        });
    // Only successful loads enter the cache, so a missing file is looked for again on the next
    // request.
    if (map) slots_.add(map);
    return map;
}
