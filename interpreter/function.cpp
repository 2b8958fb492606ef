/*
 * Parses PDF function objects into Function subclasses and evaluates them. A top-level parse
 * creates one Budget that every nested parse shares: parse refuses a reference already open
 * further up the nesting, parseNamed sends a referenced function through the ResourceCache when
 * there is one, and build dispatches on FunctionType to a subclass constructor, which sets ok_
 * only once every entry has checked out. Stitching functions call back into parse one level
 * deeper, so depth, budget and the open-reference stack bound the whole tree. evaluate clamps
 * inputs into the domain and hands them to the subclass's transform.
 */
#include "interpreter/function.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/byte_source.h"
#include "interpreter/pdf_numbers.h"
#include "interpreter/resource_cache.h"
#include "pdf/scoped_value.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// Every parse failure in this family goes out as a syntax error with no stream position.
void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

}  // namespace

// ---------------------------------------------------------------------------
// Function

std::unique_ptr<Function> Function::parse(const PdfValue& value, int depth, ResourceCache* cache,
                                          PdfRef ref) {
    // One Budget per top-level parse: its count and its stack of open references are shared by all
    // nested parses beneath it.
    Budget budget;
    budget.cache = cache;
    return parse(value, depth, budget, ref);
}

std::unique_ptr<Function> Function::parseElement(PdfArray* array, int i, ResourceCache* cache) {
    ScopedValue raw, element;
    // getRaw keeps the element unresolved so a reference survives to key the cache and the cycle
    // check; get gives the resolved value that is parsed. A direct element gets {-1, -1} and skips
    // both.
    array->getRaw(i, raw.get());
    array->get(i, element.get());
    return parse(element.value, 0, cache, raw->isRef() ? raw->u.ref : PdfRef{-1, -1});
}

std::unique_ptr<Function> Function::parse(const PdfValue& value, int depth, Budget& budget,
                                          PdfRef ref) {
    // A direct object has no reference to repeat or cache, so it is built straight away.
    if (ref.num < 0) return build(value, depth, budget);
    // Both num and gen must match; the stack holds at most one entry per referenced level of
    // nesting, so a linear scan suffices.
    for (const PdfRef& open : budget.open) {
        if (open.num == ref.num && open.gen == ref.gen) {
            report("Function names itself");
            return nullptr;
        }
    }
    // Pushed before and popped after, so only the chain of enclosing functions counts: two
    // siblings naming the same function are not a cycle, only a function reached again inside
    // itself.
    budget.open.push_back(ref);
    auto func = parseNamed(value, depth, budget, ref);
    budget.open.pop_back();
    return func;
}

std::unique_ptr<Function> Function::parseNamed(const PdfValue& value, int depth, Budget& budget,
                                               PdfRef ref) {
    // Without a cache there is nothing to share, and at the depth limit build reports the nesting
    // error itself.
    if (!budget.cache || depth >= kMaxDepth) return build(value, depth, budget);
    bool found = false;
    // found tells whether the function came out of the cache; when it did not, the builder below
    // has already charged the budget for this parse.
    auto func = budget.cache->parseOnce<Function>(
        ref, depth,
        [&](bool& keep) {
            auto made = build(value, depth, budget);
            // keep is true only when the build left budget.left non-negative.
            keep = budget.left >= 0;
            return made;
        },
        &found);
    if (!found) return func;
    // A kept function charges the budget what its parse would have.
    budget.left -= func ? func->nodes_ : 1;
    // Example: a stitching function over three plain sub-functions has nodes_ 4, so taking it from
    // the cache costs 4, the same as parsing it again; a null entry costs 1.
    if (budget.left < 0) {
        report("Too many functions in one function");
        return nullptr;
    }
    return func;
}

std::unique_ptr<Function> Function::build(const PdfValue& value, int depth, Budget& budget) {
    // Depth is tested before the budget, so an over-deep function reports nesting and costs
    // nothing.
    if (depth >= kMaxDepth) {
        report("Functions nested too deeply");
        return nullptr;
    }
    // Every build costs one before anything is checked, so failing builds use budget too; with
    // kParseBudget 1000 the 1001st build in one top-level parse fails.
    if (--budget.left < 0) {
        report("Too many functions in one function");
        return nullptr;
    }
    PdfDict* dict = value.dictOf();
    if (!dict) {
        // The name Identity, in place of a dictionary, stands for the identity function.
        if (value.isName("Identity")) return std::make_unique<IdentityFunction>();
        report("Expected a function dictionary");
        return nullptr;
    }
    int type;
    // Only types 0, 2, 3 and 4 are built; any other integer, 1 included, is reported as unknown.
    if (!dict_integer(dict, "FunctionType", &type)) {
        report("Function type is missing or not an integer");
        return nullptr;
    }
    std::unique_ptr<Function> func;
    switch (type) {
        case 0:
            func = std::make_unique<SampledFunction>(value, dict);
            break;
        case 2:
            func = std::make_unique<ExponentialFunction>(dict);
            break;
        case 3:
            func = std::make_unique<StitchingFunction>(dict, depth, budget);
            break;
        case 4:
            func = std::make_unique<CalculatorFunction>(value, dict);
            break;
        default:
            report("Unknown function type");
            return nullptr;
    }
    // The constructors report their own failures and leave ok_ false; such objects are dropped
    // here.
    if (!func->isValid()) return nullptr;
    return func;
}

void Function::evaluate(const FunctionArgs& in, FunctionArgs& out) {
    // Zeroing first keeps outputs past n_ at 0, whatever transform writes.
    out.fill(0);
    // The identity skips clamping, so inputs outside [0, 1] pass through unchanged.
    if (functionType() == -1) {
        transform(in, out);
        return;
    }
    // Inputs outside the domain (NaN included) are brought into it before
    // any of them becomes an index.
    FunctionArgs clipped{};
    // Only the first m_ inputs are copied; the rest of clipped stays 0. Example: domain [0, 1]
    // turns 1.5 into 1 and -2 into 0.
    for (int i = 0; i < m_; ++i) clipped[i] = clamp_number(in[i], domain_[i][0], domain_[i][1]);
    transform(clipped, out);
}

// Domain is required, Range optional; each pair of numbers is one input or output, and an odd last
// number is dropped by the halving, so five Domain numbers give m_ 2. Without Range, hasRange_
// stays false and n_ stays 0 for the subclass to set.
bool Function::readDomainAndRange(PdfDict* dict) {
    std::vector<double> values;
    if (!dict_number_array(dict, "Domain", &values)) {
        report("Function has no domain of numbers");
        return false;
    }
    if (values.size() / 2 > kMaxFunctionArgs) {
        report("Function has too many inputs");
        return false;
    }
    m_ = static_cast<int>(values.size() / 2);
    for (int i = 0; i < m_; ++i) domain_[i] = {values[2 * i], values[2 * i + 1]};
    ScopedValue range;
    dict->lookup("Range", range.get());
    if (range->isArray()) {
        if (!number_array(range.value, &values)) {
            report("Function range holds a non-number");
            return false;
        }
        if (values.size() / 2 > kMaxFunctionArgs) {
            report("Function has too many outputs");
            return false;
        }
        hasRange_ = true;
        n_ = static_cast<int>(values.size() / 2);
        for (int i = 0; i < n_; ++i) range_[i] = {values[2 * i], values[2 * i + 1]};
    }
    return true;
}

double Function::clampToRange(int i, double v) const {
    return clamp_number(v, range_[i][0], range_[i][1]);
}

// ---------------------------------------------------------------------------
// IdentityFunction

IdentityFunction::IdentityFunction() {
    // Takes and yields all 32 entries; its domain is never applied, because evaluate skips
    // clamping for type -1.
    m_ = n_ = kMaxFunctionArgs;
    for (auto& d : domain_) d = {0, 1};
    ok_ = true;
}

std::unique_ptr<Function> IdentityFunction::copy() const {
    return std::make_unique<IdentityFunction>(*this);
}

void IdentityFunction::transform(const FunctionArgs& in, FunctionArgs& out) {
    out = in;
}

// ---------------------------------------------------------------------------
// SampledFunction

SampledFunction::SampledFunction(const PdfValue& value, PdfDict* dict) {
    if (!readDomainAndRange(dict)) return;
    // Range gives the output count, so this type requires it.
    if (!hasRange_ || n_ < 1 || m_ < 1 || m_ > kMaxInputs) {
        report("Sampled function needs 1 to 16 inputs and a range");
        return;
    }
    if (!value.isStream()) {
        report("Sampled function is not a stream");
        return;
    }
    std::vector<double> values;
    // Size needs one number per input.
    if (!dict_number_array(dict, "Size", &values) || static_cast<int>(values.size()) != m_) {
        report("Sampled function sizes do not match its inputs");
        return;
    }
    // n x the product of the sizes, checked as it grows so it cannot overflow.
    long long count = n_;
    for (int j = 0; j < m_; ++j) {
        double s = values[j];
        // Each size must be a whole number in [1, kMaxSamples] before the cast to int.
        if (s != std::floor(s) || s < 1 || s > static_cast<double>(kMaxSamples)) {
            report("Sampled function size is not a positive integer");
            return;
        }
        size_[j] = static_cast<int>(s);
        count *= size_[j];
        // Example: three outputs with sizes 4096 and 4096 give 3 x 4096 = 12288, then 50331648,
        // over 2^24, so the second size is refused.
        if (count > kMaxSamples) {
            report("Sampled function has too many samples");
            return;
        }
    }
    int bits;
    if (!dict_integer(dict, "BitsPerSample", &bits)) {
        report("Sampled function bits per sample missing");
        return;
    }
    // Only these sample widths are read; for the widest, the 64-bit buffer in readSamples holds at
    // most 39 bits at a time.
    static constexpr int kWidths[] = {1, 2, 4, 8, 12, 16, 24, 32};
    if (std::find(std::begin(kWidths), std::end(kWidths), bits) == std::end(kWidths)) {
        report("Sampled function bits per sample not supported");
        return;
    }
    bitsPerSample_ = bits;

    ScopedValue entry;
    dict->lookup("Encode", entry.get());
    // Encode is used only as an array of exactly 2m numbers; any other length falls back to [0,
    // size - 1] per input without a report.
    if (entry->isArray() && entry->u.array->getLength() == 2 * m_) {
        if (!number_array(entry.value, &values)) {
            report("Sampled function encode holds a non-number");
            return;
        }
        for (int j = 0; j < m_; ++j) encode_[j] = {values[2 * j], values[2 * j + 1]};
    } else {
        for (int j = 0; j < m_; ++j) encode_[j] = {0, static_cast<double>(size_[j] - 1)};
    }
    for (int j = 0; j < m_; ++j) {
        double width = domain_[j][1] - domain_[j][0];
        // inputMul_ maps the domain onto the encode pair; a zero-width domain gives 0, so every
        // input encodes to encode_[j][0]. Example: domain [0, 1], size 5 and default encode [0, 4]
        // give 4, and input 0.3 encodes to 1.2.
        inputMul_[j] = width == 0 ? 0 : (encode_[j][1] - encode_[j][0]) / width;
    }
    // The entry is freed before it is reused for Decode.
    entry->free();
    dict->lookup("Decode", entry.get());
    // Decode follows the same rule with 2n numbers, defaulting to Range.
    if (entry->isArray() && entry->u.array->getLength() == 2 * n_) {
        if (!number_array(entry.value, &values)) {
            report("Sampled function decode holds a non-number");
            return;
        }
        for (int i = 0; i < n_; ++i) decode_[i] = {values[2 * i], values[2 * i + 1]};
    } else {
        for (int i = 0; i < n_; ++i) decode_[i] = range_[i];
    }

    // Bit j of a corner number selects the upper sample along input j.
    cornerOffset_.assign(size_t{1} << m_, 0);
    // Each corner's offset adds the grid step of every input whose bit is set, times n_ because a
    // grid point's outputs are stored side by side; a size-1 input adds nothing. Example: sizes 3
    // and 4 with two outputs put corner 3 at 1 + 3 = 4 points on, offset 8.
    for (size_t c = 0; c < cornerOffset_.size(); ++c) {
        long long offset = 0, stride = 1;
        for (int j = 0; j < m_; ++j) {
            if ((c >> j) & 1 && size_[j] > 1) offset += stride;
            stride *= size_[j];
        }
        cornerOffset_[c] = static_cast<int>(offset * n_);
    }
    // One work slot per corner, reused by every evaluation.
    work_.assign(cornerOffset_.size(), 0);
    if (!readSamples(value, bits, count)) return;

    // The result of this run at the domain's low corner is discarded; transform leaves that input
    // and output in its memo.
    FunctionArgs low{}, out{};
    for (int j = 0; j < m_; ++j) low[j] = domain_[j][0];
    ok_ = true;
    evaluate(low, out);
}

bool SampledFunction::readSamples(const PdfValue& value, int bits, long long count) {
    ByteSource* source = value.u.stream;
    source->reset();
    // Zero-filled, so a short stream leaves its missing samples as 0; the table is shared with
    // copies through samples_.
    auto samples = std::make_shared<std::vector<double>>(static_cast<size_t>(count), 0);
    samples_ = samples;
    // Maps the largest code to 1: with 8 bits the scale is 1/255 and code 255 reads as 1.0.
    const double scale = 1.0 / (std::ldexp(1.0, bits) - 1);
    uint64_t buffer = 0;
    int held = 0;
    for (long long i = 0; i < count; ++i) {
        // Bits are taken most significant first across byte boundaries; held counts the unread low
        // bits of buffer, topped up a byte at a time. Example: 12-bit samples from bytes 0xAB
        // 0xCD: held reaches 16, drops to 4, the sample is 0xABC and 0xD stays for the next.
        while (held < bits) {
            int c = source->getByte();
            // An early end still returns true: the function stays usable, with zeros for the rest.
            if (c < 0) {
                report("Sampled function data end early; the rest reads as 0");
                source->close();
                return true;
            }
            buffer = (buffer << 8) | static_cast<unsigned>(c);
            held += 8;
        }
        held -= bits;
        uint64_t sample = (buffer >> held) & ((uint64_t{1} << bits) - 1);
        buffer &= (uint64_t{1} << held) - 1;
        (*samples)[static_cast<size_t>(i)] = static_cast<double>(sample) * scale;
    }
    source->close();
    return true;
}

std::unique_ptr<Function> SampledFunction::copy() const {
    return std::make_unique<SampledFunction>(*this);
}

// Shared samples are counted in full for every copy.
size_t SampledFunction::footprint() const {
    return sizeof(*this) + (samples_ ? samples_->size() * sizeof(double) : 0) +
           (cornerOffset_.size() + work_.size()) * sizeof(double);
}

void SampledFunction::transform(const FunctionArgs& in, FunctionArgs& out) {
    // A memo hit needs only the first m_ inputs to match the last call's.
    if (cached_ && std::equal(in.begin(), in.begin() + m_, cacheIn_.begin())) {
        out = cacheOut_;
        return;
    }
    std::array<double, kMaxInputs> t{};
    long long base = 0, stride = 1;
    for (int j = 0; j < m_; ++j) {
        double e = (in[j] - domain_[j][0]) * inputMul_[j] + encode_[j][0];
        // The encoded coordinate is held on the grid, in [0, size - 1].
        e = clamp_number(e, 0, size_[j] - 1);
        int i = static_cast<int>(e);
        // At the top edge the cell steps back one so its upper corner stays on the grid, with t 1.
        // Example: size 5 and e 4 give cell 3 and t 1; a size-1 input keeps cell 0 and t 0.
        if (i == size_[j] - 1 && size_[j] > 1) i = size_[j] - 2;
        t[j] = e - i;
        // Grid index with input 0 varying fastest, the order the samples are stored in; it is
        // scaled by n_ below for the interleaved outputs.
        base += i * stride;
        stride *= size_[j];
    }
    base *= n_;
    for (int k = 0; k < n_; ++k) {
        for (size_t c = 0; c < cornerOffset_.size(); ++c)
            work_[c] = (*samples_)[static_cast<size_t>(base + cornerOffset_[c] + k)];
        // Each pass halves the live slots, blending pairs that differ in the lowest remaining
        // corner bit, which is input j; after m_ passes work_[0] holds the interpolated sample.
        // Example: one input, samples 0.2 and 0.6, t 0.25 give 0.75 x 0.2 + 0.25 x 0.6 = 0.3.
        for (int j = 0, half = static_cast<int>(cornerOffset_.size()) / 2; j < m_; ++j, half /= 2)
            for (int p = 0; p < half; ++p)
                work_[p] = (1 - t[j]) * work_[2 * p] + t[j] * work_[2 * p + 1];
        // The interpolated value in [0, 1] is spread over the decode pair, then clamped to Range.
        out[k] = clampToRange(k, decode_[k][0] + (decode_[k][1] - decode_[k][0]) * work_[0]);
    }
    cacheIn_ = in;
    cacheOut_ = out;
    cached_ = true;
}

// ---------------------------------------------------------------------------
// ExponentialFunction

ExponentialFunction::ExponentialFunction(PdfDict* dict) {
    if (!readDomainAndRange(dict)) return;
    if (m_ != 1) {
        report("Exponential function needs one input");
        return;
    }
    std::vector<double> values;
    ScopedValue entry;
    dict->lookup("C0", entry.get());
    // C0 fixes the output count; with Range the pair count must agree with it. Without C0 there is
    // one output starting at 0.
    if (entry->isArray()) {
        if (!number_array(entry.value, &values) || values.size() > kMaxFunctionArgs ||
            (hasRange_ && static_cast<size_t>(n_) != values.size())) {
            report("Exponential function C0 does not fit");
            return;
        }
        n_ = static_cast<int>(values.size());
        std::copy(values.begin(), values.end(), c0_.begin());
    } else {
        if (hasRange_ && n_ != 1) {
            report("Exponential function without C0 needs one output");
            return;
        }
        n_ = 1;
        c0_[0] = 0;
    }
    entry->free();
    dict->lookup("C1", entry.get());
    if (entry->isArray()) {
        // C1 must give exactly n_ numbers; when absent it is 1, allowed only for one output.
        if (!number_array(entry.value, &values) || static_cast<int>(values.size()) != n_) {
            report("Exponential function C1 does not fit");
            return;
        }
        std::copy(values.begin(), values.end(), c1_.begin());
    } else {
        if (n_ != 1) {
            report("Exponential function without C1 needs one output");
            return;
        }
        c1_[0] = 1;
    }
    // N has no default.
    if (!dict_number(dict, "N", &exponent_)) {
        report("Exponential function has no exponent");
        return;
    }
    ok_ = true;
}

std::unique_ptr<Function> ExponentialFunction::copy() const {
    return std::make_unique<ExponentialFunction>(*this);
}

void ExponentialFunction::transform(const FunctionArgs& in, FunctionArgs& out) {
    double x = clamp_number(in[0], domain_[0][0], domain_[0][1]);
    // std::pow of a negative x with a non-integer exponent is NaN; with a Range, clampToRange
    // turns that into the range's low end.
    double p = std::pow(x, exponent_);
    for (int i = 0; i < n_; ++i) {
        out[i] = c0_[i] + p * (c1_[i] - c0_[i]);
        if (hasRange_) out[i] = clampToRange(i, out[i]);
    }
}

// ---------------------------------------------------------------------------
// StitchingFunction

StitchingFunction::StitchingFunction(PdfDict* dict, int depth, Budget& budget) {
    if (!readDomainAndRange(dict)) return;
    if (m_ != 1) {
        report("Stitching function needs one input");
        return;
    }
    ScopedValue list;
    dict->lookup("Functions", list.get());
    // At least one sub-function is needed.
    if (!list->isArray() || list->u.array->getLength() < 1) {
        report("Stitching function has no functions");
        return;
    }
    int k = list->u.array->getLength();
    for (int i = 0; i < k; ++i) {
        ScopedValue raw, element;
        list->u.array->getRaw(i, raw.get());
        list->u.array->get(i, element.get());
        // Each sub-function is parsed one level deeper with the same budget, its reference kept so
        // the cycle check and the cache apply to it too.
        auto func = Function::parse(element.value, depth + 1, budget,
                                    raw->isRef() ? raw->u.ref : PdfRef{-1, -1});
        // Its parse reported why it failed.
        if (!func) return;
        // The identity passes as a one-input function; every sub-function must give the first
        // one's output count.
        if (!func->takesInputs(1) ||
            (i > 0 && func->getOutputSize() != funcs_[0]->getOutputSize())) {
            report("Stitching function holds an unusable function");
            return;
        }
        // nodes_ gathers the children's counts, so a cached copy of this function charges for its
        // whole tree.
        nodes_ += nodesOf(*func);
        funcs_.push_back(std::move(func));
    }
    std::vector<double> values;
    if (!dict_number_array(dict, "Bounds", &values) || static_cast<int>(values.size()) != k - 1) {
        report("Stitching function bounds do not fit");
        return;
    }
    // bounds_ ends up with k + 1 entries framing the sub-intervals. Example: domain [0, 1] with
    // Bounds [0.3, 0.7] gives 0, 0.3, 0.7, 1.
    bounds_.push_back(domain_[0][0]);
    bounds_.insert(bounds_.end(), values.begin(), values.end());
    bounds_.push_back(domain_[0][1]);
    if (!dict_number_array(dict, "Encode", &encode_) || static_cast<int>(encode_.size()) != 2 * k) {
        report("Stitching function encode does not fit");
        return;
    }
    for (int i = 0; i < k; ++i) {
        double width = bounds_[i + 1] - bounds_[i];
        // scale_ maps each sub-interval's width onto its encode pair; a zero-width interval gets 0
        // and always encodes to its first encode number.
        scale_.push_back(width == 0 ? 0 : (encode_[2 * i + 1] - encode_[2 * i]) / width);
    }
    // Without Range the output count comes from the first sub-function.
    if (!hasRange_) n_ = funcs_[0]->getOutputSize();
    ok_ = true;
}

std::unique_ptr<Function> StitchingFunction::copy() const {
    return std::make_unique<StitchingFunction>(*this);
}

size_t StitchingFunction::footprint() const {
    size_t bytes =
        sizeof(*this) + (bounds_.size() + encode_.size() + scale_.size()) * sizeof(double);
    for (const auto& f : funcs_) bytes += f->footprint();
    return bytes;
}

void StitchingFunction::transform(const FunctionArgs& in, FunctionArgs& out) {
    double x = clamp_number(in[0], domain_[0][0], domain_[0][1]);
    size_t k = funcs_.size();
    size_t i = 0;
    // i counts the inner bounds at or below x, so a point on a bound goes to the interval on its
    // right: with the bounds above, 0.3 picks sub-function 1 and 1 picks sub-function 2.
    for (size_t j = 1; j < k; ++j)
        if (bounds_[j] <= x) ++i;
    FunctionArgs sub{};
    sub[0] = (x - bounds_[i]) * scale_[i] + encode_[2 * i];
    // The sub-function's own evaluate zeroes out and clamps sub into its domain.
    funcs_[i]->evaluate(sub, out);
    if (hasRange_)
        for (int j = 0; j < n_; ++j) out[j] = clampToRange(j, out[j]);
}
