/*
 * Sends each report through the thread's current ReportRepeats, then its WarningSink, then to
 * stderr when SHEAF_WARNINGS is 1. The scope classes set these thread-local pointers and restore
 * the outer ones when they end. A report is formatted into a 512-byte buffer, cut off beyond that,
 * only when something will use it, and each path ends the argument list once.
 */
#include "support/report_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
thread_local WarningSink* currentSink = nullptr;
thread_local ReportRepeats* currentRepeats = nullptr;

// FNV-1a over a report's category, place and text.
uint64_t report_key(ErrorCategory category, int64_t position, const char* text) {
    uint64_t h = 14695981039346656037u;
    auto add = [&h](uint64_t byte) { h = (h ^ byte) * 1099511628211u; };
    add(static_cast<uint64_t>(category));
    // The position's eight bytes go in from the least significant up, so -1 hashes as all bits
    // set.
    for (int i = 0; i < 8; ++i) add(static_cast<uint64_t>(position) >> (8 * i) & 0xFF);
    for (const char* p = text; *p; ++p) add(static_cast<unsigned char>(*p));
    return h;
}

bool print_warnings() {
    // Read once per process; later changes to the variable have no effect.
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
    if (!sink && !print) return;
    va_list args;
    va_start(args, message);
    // A template that only passes a text on is no cause of its own; the text
    // is, and its callers give it as a literal.
    const void* cause = message;
    if (std::strcmp(message, "%s") == 0) {
        va_list peek;
        // The argument is read through a copy, so args still starts at the text when it is
        // formatted below.
        va_copy(peek, args);
        cause = va_arg(peek, const char*);
        va_end(peek);
    }
    char text[512];
    // A repeat of an earlier pass is no report at all: the text decides.
    ReportRepeats* repeats = currentRepeats;
    if (repeats) {
        // The repeat key hashes the formatted text, so this path formats first and ends args here.
        std::vsnprintf(text, sizeof text, message, args);
        va_end(args);
        // A report refused here never reaches the sink, so its total does not count it.
        if (!repeats->admit(report_key(category, position, text))) return;
    }
    const auto admission = sink ? sink->admit(cause) : WarningSink::Admission::Keep;
    if (admission == WarningSink::Admission::Count) {
        if (!repeats) va_end(args);
        return;
    }
    if (!repeats) {
        std::vsnprintf(text, sizeof text, message, args);
        va_end(args);
    }
    if (admission == WarningSink::Admission::KeepLast) {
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
    if (sink) sink->keep(category, position, text);
}

WarningSink::Admission WarningSink::admit(const void* cause) {
    ++total_;
    const int64_t seen = ++perCause_[cause];
    // A cause's first report is kept even when kMaxKept messages are already held.
    if (seen == 1) return Admission::Keep;
    if (seen <= kKeptPerCause + 1 && kept_.size() < kMaxKept)
        return seen == kKeptPerCause + 1 ? Admission::KeepLast : Admission::Keep;
    ++repeats_;
    return Admission::Count;
}

void WarningSink::keep(ErrorCategory category, int64_t position, std::string message) {
    kept_.push_back({category, position, std::move(message)});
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

bool ReportRepeats::admit(uint64_t key) {
    for (uint32_t i = 0; i < count_; ++i)
        if (seen_[i].key == key) return seen_[i].pass == pass_;
    // Once kKept keys are held, new keys are not remembered and always pass.
    if (count_ < kKept) seen_[count_++] = {key, pass_};
    return true;
}

ReportRepeatsScope::ReportRepeatsScope(ReportRepeats* repeats) : outer_(currentRepeats) {
    currentRepeats = repeats;
}

ReportRepeatsScope::~ReportRepeatsScope() { currentRepeats = outer_; }

WarningScope::WarningScope(WarningSink* sink) : outer_(currentSink) {
    if (sink) currentSink = sink;
}

WarningScope::~WarningScope() { currentSink = outer_; }
