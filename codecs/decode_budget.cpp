/*
 * Tracks per thread which budget decoders charge; scopes install one and put the outer one back
 * when they end.
 */
#include "codecs/decode_budget.h"

#include <limits>

#include "codecs/byte_source.h"

namespace {
thread_local DecodeBudget* currentBudget = nullptr;
}  // namespace

void DecodeBudget::spend(int64_t units) {
    if (units <= 0) return;
    // Checking against the maximum minus spent_ avoids an overflowing sum; such a charge pins
    // spent_ at the maximum, keeping exhausted() true.
    spent_ = units > std::numeric_limits<int64_t>::max() - spent_
                 ? std::numeric_limits<int64_t>::max()
                 : spent_ + units;
}

DecodeBudget* DecodeBudget::current() { return currentBudget; }

DecodeBudgetScope::DecodeBudgetScope(DecodeBudget* budget) : outer_(currentBudget) {
    if (budget) currentBudget = budget;
}

DecodeBudgetScope::~DecodeBudgetScope() { currentBudget = outer_; }

std::string stream_label(ByteSource* chain) {
    const SourceAttachment* attachment = chain ? chain->attachment() : nullptr;
    const int num = attachment ? attachment->objectNumber() : -1;
    return num > 0 ? "object " + std::to_string(num) : "a stream";
}
