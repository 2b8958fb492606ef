// The decode work of one job, shared by every stream the job decodes.
#pragma once

#include <cstdint>
#include <string>

class ByteSource;

// What the decoders of one job may spend together: a document open (its
// object and cross-reference streams, whatever their filters) or a page run
// (contents, forms, images, masks, functions, patterns, shadings). A budget
// of each stream's own would let a file multiply it by its streams. Decoders
// whose work can grow far past their data charge it as they work, each kind
// at what it costs: a unit is about a quarter of a nanosecond of CPU. Past the
// budget a stream is left out, or cut, with a report naming it, and the job
// goes on.
//
// A job installs its budget with DecodeBudgetScope while it decodes; a
// decoder started outside every scope is a job of its own.
class DecodeBudget {
public:
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing keeps its pace; release builds test the real budget.
    static constexpr int64_t kJobUnits = int64_t{1} << 22;
#else
    // A quarter to half a second of CPU on any path (bench_jbig2 measures
    // them), so that a job of many hostile streams ends within a second; the
    // largest valid JBIG2 page of the tests, a halftone at A0 and 600 dpi,
    // takes a ninth of it, since drawing its own pixels is paid by its area.
    static constexpr int64_t kJobUnits = int64_t{3} << 29;
#endif

    explicit DecodeBudget(int64_t units = kJobUnits) : units_(units) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    int64_t units() const { return units_; }
    int64_t spent() const { return spent_; }
    int64_t left() const { return spent_ < units_ ? units_ - spent_ : 0; }
    bool exhausted() const { return spent_ >= units_; }
    void spend(int64_t units);

    // Streams that charged the budget, and those it left out whole or in
    // part: what a job's decoding cost, for tests and reports.
    void countDecode() { ++decodes_; }
    void countCut() { ++cuts_; }
    int64_t decodes() const { return decodes_; }
    int64_t cuts() const { return cuts_; }

    // The budget decoders on this thread charge now; null outside every scope.
    static DecodeBudget* current();

private:
    int64_t units_;
    int64_t spent_ = 0;
    int64_t decodes_ = 0;
    int64_t cuts_ = 0;
};

// While alive, decoders on this thread charge budget (null keeps the budget
// already in place); scopes nest, and the outer budget is back when one ends.
class DecodeBudgetScope {
public:
    explicit DecodeBudgetScope(DecodeBudget* budget);
    ~DecodeBudgetScope();
    DecodeBudgetScope(const DecodeBudgetScope&) = delete;
    DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;

private:
    DecodeBudget* outer_;
};

// How reports name the stream a chain decodes: "object 12" for a stream of a
// file, "a stream" where its object is not known.
std::string stream_label(ByteSource* chain);
