// The resources one page run has parsed, by the indirect object they came
// from: a function, shading, pattern or colour space that the page names many
// times (a shading painted by every `sh`, a tint transform behind every
// colour) is parsed and its data decoded once, and each use gets a copy of the
// kept object. The cache belongs to one interpreter run of one page, forms,
// patterns and glyph procedures included, and is emptied at its end. What it
// keeps is bounded by a memory budget; past it, later objects are parsed at
// each use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "interpreter/color_space.h"
#include "interpreter/function.h"
#include "interpreter/pattern.h"
#include "interpreter/shading.h"
#include "pdf/object.h"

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
        if (keep && bytes <= budget_ - bytes_) {
            bytes_ += bytes;
            map.emplace(key, made ? made->copy() : nullptr);
        }
        return made;
    }

    // Objects parsed through the cache since it was made: what a page's
    // repeated uses cost, for tests.
    uint64_t parses() const { return parses_; }
    size_t bytesKept() const { return bytes_; }
    // Drops everything kept; the count of parses stays.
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
    size_t budget_;
    size_t bytes_ = 0;
    uint64_t parses_ = 0;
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
