// The engine-wide error reporter. Every caller carries on with its own
// recovery, so a damaged file degrades instead of failing; the reports are
// kept in the warning sink of the document being read, where tests and
// diagnostics can see them. SHEAF_WARNINGS=1 also prints them to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class ErrorCategory {
    SyntaxWarning,
    SyntaxError,
    Config,
    Io,
    Permission,
    Unimplemented,
    Internal,
};

void report_error(ErrorCategory category, int64_t position, const char* message, ...)
    __attribute__((format(printf, 3, 4)));

// The reports about one document: the first kMaxKept in full, then only a
// count. Reports of one cause (one message template) are kept for the first
// kKeptPerCause times, one more saying that the rest are only counted: damage
// repeated a million times costs a count, not a million messages, and never
// crowds the other causes out of what is kept.
class WarningSink {
public:
    static constexpr size_t kMaxKept = 100;
    static constexpr int64_t kKeptPerCause = kMaxKept / 2;

    struct Warning {
        ErrorCategory category;
        int64_t position;  // file offset, or -1
        std::string message;
    };

    void add(ErrorCategory category, int64_t position, std::string message);
    // Counts a report of cause: how many of that cause came so far, this one
    // included. Past kKeptPerCause the report is counted in total and repeats
    // and no message is to be added; the one just past it is added with a
    // note saying so.
    int64_t admit(const void* cause);
    const std::vector<Warning>& kept() const { return kept_; }
    // Every report, kept or not.
    int64_t total() const { return total_; }
    // Reports only counted because their cause had been reported enough.
    int64_t repeats() const { return repeats_; }
    // True when a kept message contains text.
    bool contains(std::string_view text) const;
    void clear();

private:
    std::vector<Warning> kept_;
    int64_t total_ = 0;
    int64_t repeats_ = 0;
    std::unordered_map<const void*, int64_t> perCause_;
};

// While alive, reports made on this thread go to sink (null keeps the sink
// already in place); scopes nest, and the outer sink is back when one ends.
class WarningScope {
public:
    explicit WarningScope(WarningSink* sink);
    ~WarningScope();
    WarningScope(const WarningScope&) = delete;
    WarningScope& operator=(const WarningScope&) = delete;

private:
    WarningSink* outer_;
};
