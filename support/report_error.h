// The engine-wide error reporter. Reports are discarded on purpose: every
// caller carries on with its own recovery, so a damaged file degrades instead
// of failing.
#pragma once

#include <cstdint>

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
