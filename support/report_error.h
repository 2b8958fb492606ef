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

// The reports about one document. A cause is a message template (or, for a
// template that is only "%s", the text it passes on). The first report of
// every cause is kept, however many came before, so that a flood of one kind
// of damage never hides another. A cause's repeats are kept up to
// kKeptPerCause times, the last of them saying that further ones are only
// counted, while fewer than kMaxKept messages are kept in all; past either
// bound they are counted. So damage repeated a million times costs a count,
// and what is kept grows only with the causes, which the code's templates
// bound.
class WarningSink {
public:
    static constexpr size_t kMaxKept = 100;
    static constexpr int64_t kKeptPerCause = kMaxKept / 2;

    struct Warning {
        ErrorCategory category;
        int64_t position;  // file offset, or -1
        std::string message;
    };

    enum class Admission {
        Count,     // only counted: no message is to be made
        Keep,      // to be kept
        KeepLast,  // to be kept with a note that further ones are only counted
    };
    // Counts a report of cause and says what becomes of its message.
    Admission admit(const void* cause);
    // Keeps the message of a report admitted for keeping.
    void keep(ErrorCategory category, int64_t position, std::string message);
    const std::vector<Warning>& kept() const { return kept_; }
    // Every report, kept or not.
    int64_t total() const { return total_; }
    // Reports only counted: repeats of a cause already kept.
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

// What the passes over one stream's data reported, for data that many uses
// read again: a pass repeats no report an earlier pass made (same category,
// place and text), so that the damage of such data is reported once, while
// each pass reports all else as it would alone. The first kKept reports
// are remembered; past them reports are made as they come.
class ReportRepeats {
public:
    static constexpr size_t kKept = 8;

    // A pass over the data begins.
    void newPass() { ++pass_; }
    // Whether the report of key is made: not when an earlier pass made it.
    bool admit(uint64_t key);

private:
    struct Seen {
        uint64_t key;
        uint32_t pass;
    };
    Seen seen_[kKept] = {};
    uint32_t count_ = 0;
    uint32_t pass_ = 0;
};

// While alive, reports made on this thread go through repeats first (null
// lets them all through); scopes nest, the outer one back when one ends.
class ReportRepeatsScope {
public:
    explicit ReportRepeatsScope(ReportRepeats* repeats);
    ~ReportRepeatsScope();
    ReportRepeatsScope(const ReportRepeatsScope&) = delete;
    ReportRepeatsScope& operator=(const ReportRepeatsScope&) = delete;

private:
    ReportRepeats* outer_;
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
