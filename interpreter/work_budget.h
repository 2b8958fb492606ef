// Counts the work of one interpreter across every run it makes, flushes the
// device at a steady cadence and polls the caller's abort callback. Fills and
// nested runs share the one count, so an abort reaches every level at once.
#pragma once

#include <cstdint>

class WorkBudget {
public:
    // The callback answers nonzero to stop; data is handed back unchanged.
    using AbortCallback = int (*)(void* data);
    using FlushCallback = void (*)(void* data);

    static constexpr uint64_t kFlushInterval = 20000;
    // The abort callback is asked again once more than this many units passed.
    static constexpr uint64_t kPollInterval = 10;

    WorkBudget() = default;
    WorkBudget(AbortCallback abort, void* abortData) : abort_(abort), abortData_(abortData) {}

    void setFlush(FlushCallback flush, void* data) {
        flush_ = flush;
        flushData_ = data;
    }

    // Counts units of work; false once the work must stop (now or earlier).
    // Inline up to the first due flush or poll: every operator counts.
    bool add(uint64_t units) {
        if (stopped_) return false;
        total_ += units;
        if (total_ - lastFlush_ < kFlushInterval && !(abort_ && total_ - lastPoll_ > kPollInterval))
            return true;
        return flushOrPoll();
    }
    // Flushes when anything was counted since the last flush.
    void flushRest();

    bool stopped() const { return stopped_; }
    // Stops for good: every active run ends and no nested run starts.
    void stop() { stopped_ = true; }
    uint64_t total() const { return total_; }

private:
    // The flush and the poll that add found due.
    bool flushOrPoll();

    AbortCallback abort_ = nullptr;
    void* abortData_ = nullptr;
    FlushCallback flush_ = nullptr;
    void* flushData_ = nullptr;
    uint64_t total_ = 0;
    uint64_t lastFlush_ = 0;
    uint64_t lastPoll_ = 0;
    bool stopped_ = false;
};
