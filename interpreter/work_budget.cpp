/*
 * Runs what add finds due: a flush every kFlushInterval units and an abort poll, whose nonzero
 * answer stops the work for good.
 */
#include "interpreter/work_budget.h"

bool WorkBudget::flushOrPoll() {
    if (total_ - lastFlush_ >= kFlushInterval) {
        lastFlush_ = total_;
        if (flush_) flush_(flushData_);
    }
    if (abort_ && total_ - lastPoll_ > kPollInterval) {
        lastPoll_ = total_;
        if (abort_(abortData_)) stopped_ = true;
    }
    return !stopped_;
}

void WorkBudget::flushRest() {
    lastFlush_ = total_;
    if (flush_) flush_(flushData_);
}
