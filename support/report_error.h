// The engine-wide error reporter. Every caller carries on with its own
// recovery, so a damaged file degrades instead of failing; the reports are
// kept in the warning sink of the document being read, where tests and
// diagnostics can see them. SHEAF_WARNINGS=1 also prints them to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The reports about one document: the first kMaxKept in full, then only a count.
class WarningSink {
public:
    static constexpr size_t kMaxKept = 100;

    struct Warning {
        ErrorCategory category;
        int64_t position;  // file offset, or -1
        std::string message;
    };

    void add(ErrorCategory category, int64_t position, std::string message);
    const std::vector<Warning>& kept() const { return kept_; }
    // Every report, kept or not.
    int64_t total() const { return total_; }
    // True when a kept message contains text.
    bool contains(std::string_view text) const;
    void clear();

private:
    std::vector<Warning> kept_;
    int64_t total_ = 0;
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
