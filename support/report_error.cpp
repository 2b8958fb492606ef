#include "support/report_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
thread_local WarningSink* currentSink = nullptr;

bool print_warnings() {
    static const bool enabled = [] {
        const char* value = std::getenv("SHEAF_WARNINGS");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}
}  // namespace

void report_error(ErrorCategory category, int64_t position, const char* message, ...) {
    WarningSink* sink = currentSink;
    bool print = print_warnings();
    const int64_t seen = sink ? sink->admit(message) : 0;
    if (seen > WarningSink::kKeptPerCause + 1 || (!sink && !print)) return;
    char text[512];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    if (seen == WarningSink::kKeptPerCause + 1) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used,
                      " (repeated; further reports like it only counted)");
    }
    if (print) {
        if (position >= 0)
            std::fprintf(stderr, "sheaf: %s (at %lld)\n", text, static_cast<long long>(position));
        else
            std::fprintf(stderr, "sheaf: %s\n", text);
    }
    if (sink) sink->add(category, position, text);
}

void WarningSink::add(ErrorCategory category, int64_t position, std::string message) {
    ++total_;
    if (kept_.size() < kMaxKept) kept_.push_back({category, position, std::move(message)});
}

int64_t WarningSink::admit(const void* cause) {
    const int64_t seen = ++perCause_[cause];
    if (seen > kKeptPerCause + 1) {
        ++total_;
        ++repeats_;
    }
    return seen;
}

bool WarningSink::contains(std::string_view text) const {
    for (const Warning& w : kept_)
        if (w.message.find(text) != std::string::npos) return true;
    return false;
}

void WarningSink::clear() {
    kept_.clear();
    total_ = 0;
    repeats_ = 0;
    perCause_.clear();
}

WarningScope::WarningScope(WarningSink* sink) : outer_(currentSink) {
    if (sink) currentSink = sink;
}

WarningScope::~WarningScope() { currentSink = outer_; }
