#include "reader/report_error.h"

void report_error(ErrorCategory, int64_t, const char*, ...) {}
