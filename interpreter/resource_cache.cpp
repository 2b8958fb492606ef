#include "interpreter/resource_cache.h"

ResourceCache::~ResourceCache() = default;

void ResourceCache::clear() {
    functions_.clear();
    shadings_.clear();
    patterns_.clear();
    spaces_.clear();
    streams_.clear();
    bytes_ = 0;
}

bool ResourceCache::charge(size_t bytes) {
    if (bytes > budget_ - bytes_) return false;
    bytes_ += bytes;
    return true;
}

KeptStream* ResourceCache::keptStream(const PdfRef& ref) {
    const auto key = std::make_pair(ref.num, ref.gen);
    if (auto it = streams_.find(key); it != streams_.end()) return it->second.get();
    if (!charge(sizeof(KeptStream) + sizeof(key))) return nullptr;
    return streams_.emplace(key, std::make_unique<KeptStream>()).first->second.get();
}
