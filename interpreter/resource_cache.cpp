/*
 * Implements the cache's memory budget and its two kinds of per-reference stream records.
 * keptStream makes a KeptStream on a reference's first use. keptContent decides, for each run of a
 * nested content stream, whether the run reads the chain itself or gets bytes decoded ahead and
 * kept. Every new record and every kept byte goes through charge. clear drops all records and
 * resets the charge, while the counters stay.
 */
#include "interpreter/resource_cache.h"

#include "codecs/byte_source.h"
#include "support/report_error.h"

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
    // Compared against the room left so that bytes_ + bytes cannot overflow; bytes_ never passes
    // budget_, so the subtraction cannot wrap. With a budget of 100 and 90 charged, 11 bytes fail
    // and 10 succeed.
    if (bytes > budget_ - bytes_) return false;
    bytes_ += bytes;
    return true;
}

KeptStream* ResourceCache::keptStream(const PdfRef& ref) {
    const auto key = std::make_pair(ref.num, ref.gen);
    if (auto it = streams_.find(key); it != streams_.end()) return it->second.get();
    // Only a new record is charged; finding an existing one costs nothing.
    if (!charge(sizeof(KeptStream) + sizeof(key))) return nullptr;
    return streams_.emplace(key, std::make_unique<KeptStream>()).first->second.get();
}

const std::vector<unsigned char>* ResourceCache::keptContent(const PdfRef& ref,
                                                             ByteSource* stream,
                                                             ReportRepeats** firstRun) {
    // Stays null except on a first run whose record fitted the budget.
    if (firstRun) *firstRun = nullptr;
    const auto key = std::make_pair(ref.num, ref.gen);
    auto it = contents_.find(key);
    // First run: the record is made if it fits, but nothing is decoded, and the caller reads the
    // stream itself.
    if (it == contents_.end()) {
        if (charge(sizeof(KeptContent) + sizeof(key))) {
            KeptContent& content =
                *contents_.emplace(key, std::make_unique<KeptContent>()).first->second;
            if (firstRun) *firstRun = &content.reports;
        }
        ++contentReads_;
        return nullptr;
    }
    KeptContent& content = *it->second;
    // From the second run on, the kept copy when there is one; a decode ahead is tried only once,
    // and after a failed one each run reads the chain again.
    if (content.kept) return &content.bytes;
    ++contentReads_;
    if (content.decoded) return nullptr;
    content.decoded = true;
    std::vector<unsigned char> bytes;
    // Off the stack: nested content runs deep.
    std::vector<unsigned char> block(65536);
    bool fits = true;
    // The first run read these data already and made their reports.
    content.reports.newPass();
    const ReportRepeatsScope repeats(&content.reports);
    stream->reset();
    for (int got;
         fits && (got = stream->readBlock(block.data(), static_cast<int>(block.size()))) > 0;) {
        // Each block is checked against the room left less what this decode already holds, since
        // nothing is charged until the end; the first block that would not fit stops the read.
        fits = static_cast<size_t>(got) <= room() - bytes.size();
        if (fits) bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
    stream->close();
    // Counted whether or not the copy is then kept.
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
