#include "interpreter/resource_cache.h"

#include "codecs/byte_source.h"

ResourceCache::~ResourceCache() = default;

void ResourceCache::clear() {
    functions_.clear();
    shadings_.clear();
    patterns_.clear();
    spaces_.clear();
    streams_.clear();
    contents_.clear();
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

const std::vector<unsigned char>* ResourceCache::keptContent(const PdfRef& ref,
                                                             ByteSource* stream) {
    const auto key = std::make_pair(ref.num, ref.gen);
    auto it = contents_.find(key);
    if (it == contents_.end()) {
        if (charge(sizeof(KeptContent) + sizeof(key)))
            contents_.emplace(key, std::make_unique<KeptContent>());
        ++contentReads_;
        return nullptr;
    }
    KeptContent& content = *it->second;
    if (content.kept) return &content.bytes;
    ++contentReads_;
    if (content.decoded) return nullptr;
    content.decoded = true;
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    bool fits = true;
    stream->reset();
    for (int got; fits && (got = stream->readBlock(block, sizeof block)) > 0;) {
        fits = static_cast<size_t>(got) <= room() - bytes.size();
        if (fits) bytes.insert(bytes.end(), block, block + got);
    }
    stream->close();
    countRecorded(bytes.size());
    if (fits) bytes.shrink_to_fit();
    if (!fits || !charge(bytes.size())) {
        // The run reads the chain again.
        ++contentReads_;
        return nullptr;
    }
    content.bytes = std::move(bytes);
    content.kept = true;
    return &content.bytes;
}
