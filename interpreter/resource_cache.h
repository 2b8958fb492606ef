// The resources one page run has parsed, by the indirect object they came
// from: a function, shading, pattern or colour space that the page names many
// times (a shading painted by every `sh`, a tint transform behind every
// colour) is parsed and its data decoded once, and each use gets a copy of the
// kept object; stream data used many times (images, their masks, lookup
// tables) are kept too, through KeptStreamSource, once a second use reads
// them. The cache belongs to one interpreter run of one page, forms, patterns
// and glyph procedures included, and is emptied at its end. What it keeps is
// bounded by one memory budget; past it, later objects are parsed, and later
// data decoded, at each use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "interpreter/color_space.h"
#include "interpreter/function.h"
#include "interpreter/pattern.h"
#include "interpreter/shading.h"
#include "pdf/object.h"
#include "support/report_error.h"

// What one page run knows of a stream named by reference.
struct KeptStream {
    // The data from their start, once kept: the bytes their user needs, or
    // all of them when the data end before that.
    std::vector<unsigned char> bytes;
    bool kept = false;
    // A use read the data through the chain, so the next one keeps them;
    // and whether that copy was made, kept or not: it is made once.
    bool readThrough = false;
    bool copied = false;
    int64_t end = -1;  // where the data end, once a use met their end
    // Some use read the data whole, so their damage has been reported.
    bool readWhole = false;
    // The stream's answer to imageParams: asking may read the data.
    bool paramsAsked = false;
    bool bitsGiven = false, modeGiven = false;
    int bits = 0, colorMode = 0;
    // What reading the chain reported, which reading it again repeats.
    ReportRepeats reports;
};

class ResourceCache {
public:
    static constexpr size_t kMemoryBudget = size_t{256} << 20;

    explicit ResourceCache(size_t budget = kMemoryBudget) : budget_(budget) {}
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;
    ~ResourceCache();

    // A copy of what parse(keep) made of the object ref names, parsing it
    // only the first time (a failure is kept as null, so it is reported
    // once). parse clears keep when its result depends on more than the
    // object (a parse budget ran out). depth tells apart the places a
    // function is parsed at, whose nesting limit may give different results.
    // found, when given, tells whether the object had been parsed before.
    template <class T, class Parse>
    std::unique_ptr<T> parseOnce(const PdfRef& ref, int depth, Parse&& parse,
                                 bool* found = nullptr) {
        auto& map = entries<T>();
        const auto key = std::make_tuple(ref.num, ref.gen, depth);
        if (auto it = map.find(key); it != map.end()) {
            if (found) *found = true;
            return it->second ? it->second->copy() : nullptr;
        }
        if (found) *found = false;
        ++parses_;
        bool keep = true;
        std::unique_ptr<T> made = std::forward<Parse>(parse)(keep);
        const size_t bytes = made ? made->footprint() : sizeof(key);
        if (keep && charge(bytes)) {
            map.emplace(key, made ? made->copy() : nullptr);
        }
        return made;
    }

    // Objects parsed through the cache since it was made: what a page's
    // repeated uses cost, for tests.
    uint64_t parses() const { return parses_; }
    size_t bytesKept() const { return bytes_; }

    // The page run's record of the stream ref names, made at its first use;
    // null when the budget has no room for it.
    KeptStream* keptStream(const PdfRef& ref);
    // Takes bytes from the budget; false, taking nothing, when they do not fit.
    bool charge(size_t bytes);
    size_t room() const { return budget_ - bytes_; }
    // Kept streams whose chains were rewound to decode their data, and whose
    // chains were asked their image parameters: what repeated uses cost, for
    // tests.
    void countDecode() { ++decodes_; }
    void countParamsQuery() { ++paramsQueries_; }
    uint64_t decodes() const { return decodes_; }
    uint64_t paramsQueries() const { return paramsQueries_; }
    // Bytes of stream data copied into the page run's copies, kept or not:
    // what keeping costs, for tests.
    void countRecorded(size_t bytes) { bytesRecorded_ += bytes; }
    uint64_t bytesRecorded() const { return bytesRecorded_; }

    // The decoded bytes of a nested content stream (a form, a soft mask's
    // group, a glyph procedure) that ref names, for its run: null on its
    // first run in the page run, which reads the stream itself, and where
    // its data do not fit the budget; from its second run on, the page run's
    // copy, decoded from stream once. A content stream runs many times far
    // more rarely than once, so only then is it decoded ahead and kept.
    // firstRun, when given, is set to what the stream's first run reports
    // through (for its decode ahead to report nothing again), on that run,
    // and to null on the others.
    const std::vector<unsigned char>* keptContent(const PdfRef& ref, ByteSource* stream,
                                                  ReportRepeats** firstRun = nullptr);
    // Nested content streams read from their chains, for tests.
    uint64_t contentReads() const { return contentReads_; }
    // Drops everything kept; the counts stay.
    void clear();

private:
    template <class T>
    std::map<std::tuple<int, int, int>, std::unique_ptr<T>>& entries() {
        if constexpr (std::is_same_v<T, Function>) return functions_;
        if constexpr (std::is_same_v<T, Shading>) return shadings_;
        if constexpr (std::is_same_v<T, Pattern>) return patterns_;
        if constexpr (std::is_same_v<T, ColorSpace>) return spaces_;
    }

    std::map<std::tuple<int, int, int>, std::unique_ptr<Function>> functions_;
    std::map<std::tuple<int, int, int>, std::unique_ptr<Shading>> shadings_;
    std::map<std::tuple<int, int, int>, std::unique_ptr<Pattern>> patterns_;
    std::map<std::tuple<int, int, int>, std::unique_ptr<ColorSpace>> spaces_;
    std::map<std::pair<int, int>, std::unique_ptr<KeptStream>> streams_;
    struct KeptContent {
        bool decoded = false;  // the decode ahead was made, kept or not
        bool kept = false;
        std::vector<unsigned char> bytes;
        ReportRepeats reports;
    };
    std::map<std::pair<int, int>, std::unique_ptr<KeptContent>> contents_;
    size_t budget_;
    size_t bytes_ = 0;
    uint64_t parses_ = 0;
    uint64_t decodes_ = 0;
    uint64_t paramsQueries_ = 0;
    uint64_t contentReads_ = 0;
    uint64_t bytesRecorded_ = 0;
};

// parse() of an object as its container holds it (raw: a reference kept),
// through the cache when there is one and raw is a reference; depth as for
// parseOnce.
template <class T, class Parse>
std::unique_ptr<T> parse_kept(ResourceCache* cache, const PdfValue& raw, Parse&& parse,
                              int depth = 0) {
    if (!cache || !raw.isRef()) return std::forward<Parse>(parse)();
    return cache->parseOnce<T>(raw.u.ref, depth,
                               [&](bool&) { return std::forward<Parse>(parse)(); });
}
