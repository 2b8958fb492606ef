// PDF functions: m input numbers to n output numbers. Colour spaces evaluate
// them as tint transforms, shadings for their colours, the graphics state as
// transfer functions.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "pdf/object.h"

class CalculatorTokens;
class ResourceCache;

inline constexpr int kMaxFunctionArgs = 32;
// Inputs and outputs of every evaluation, always all 32 entries: a function
// reads only its own inputs, and the outputs past its own are 0, so a caller
// never sees stale or uninitialised values.
using FunctionArgs = std::array<double, kMaxFunctionArgs>;

class Function {
public:
    // How many functions one top-level parse may build, whatever the nesting:
    // a stitching array that names one function k times, nine levels deep,
    // would otherwise build k^9.
    static constexpr int kParseBudget = 1000;
    static constexpr int kMaxDepth = 9;

    Function() = default;
    Function(const Function&) = default;
    Function& operator=(const Function&) = delete;
    virtual ~Function() = default;

    // A valid function, or null (reported). Callers outside this family pass
    // depth 0. With a cache, a function reached through ref (num < 0: a
    // direct object) is parsed once for the cache's page run.
    static std::unique_ptr<Function> parse(const PdfValue& value, int depth = 0,
                                           ResourceCache* cache = nullptr, PdfRef ref = {-1, -1});
    // The function element i of an array holds, its reference kept for the
    // cache.
    static std::unique_ptr<Function> parseElement(PdfArray* array, int i, ResourceCache* cache);

    virtual std::unique_ptr<Function> copy() const = 0;
    // 0, 2, 3, 4, or -1 for the identity.
    virtual int functionType() const = 0;
    // Always fills all 32 outputs; the cache of sampled and calculator
    // functions is updated, so evaluation is not free of side effects.
    void evaluate(const FunctionArgs& in, FunctionArgs& out);
    bool isValid() const { return ok_; }

    int getInputSize() const { return m_; }
    int getOutputSize() const { return n_; }
    bool hasRange() const { return hasRange_; }
    // True when the function reads exactly `inputs` numbers; the identity
    // takes whatever it is given.
    bool takesInputs(int inputs) const { return functionType() == -1 || m_ == inputs; }
    // Bytes the function holds, its shared data counted in full.
    virtual size_t footprint() const { return sizeof(Function); }

protected:
    struct Budget {
        int left = kParseBudget;
        ResourceCache* cache = nullptr;
        // The references being parsed, outermost first: one met again is a
        // cycle.
        std::vector<PdfRef> open;
    };
    static std::unique_ptr<Function> parse(const PdfValue& value, int depth, Budget& budget,
                                           PdfRef ref);
    // A function reached through ref, not already being parsed: through the
    // cache when there is one.
    static std::unique_ptr<Function> parseNamed(const PdfValue& value, int depth, Budget& budget,
                                                PdfRef ref);
    // Parses without the cache.
    static std::unique_ptr<Function> build(const PdfValue& value, int depth, Budget& budget);
    bool readDomainAndRange(PdfDict* dict);
    virtual void transform(const FunctionArgs& in, FunctionArgs& out) = 0;
    // Output i brought into its range pair; NaN gives the low end.
    double clampToRange(int i, double v) const;

    int m_ = 0;
    int n_ = 0;
    std::array<std::array<double, 2>, kMaxFunctionArgs> domain_{};
    std::array<std::array<double, 2>, kMaxFunctionArgs> range_{};
    bool hasRange_ = false;
    bool ok_ = false;
    // Functions this one's parse built, itself included: what a kept copy
    // charges to the parse budget in place of the parse.
    int nodes_ = 1;
    static int nodesOf(const Function& f) { return f.nodes_; }
};

class IdentityFunction : public Function {
public:
    IdentityFunction();
    std::unique_ptr<Function> copy() const override;
    int functionType() const override { return -1; }

private:
    void transform(const FunctionArgs& in, FunctionArgs& out) override;
};

// Type 0: multilinear interpolation in a table of samples.
class SampledFunction : public Function {
public:
    static constexpr int kMaxInputs = 16;
    // n x the product of the sizes may not exceed this many samples.
    static constexpr long long kMaxSamples = 1LL << 24;

    SampledFunction(const PdfValue& value, PdfDict* dict);
    std::unique_ptr<Function> copy() const override;
    int functionType() const override { return 0; }
    size_t footprint() const override;

private:
    void transform(const FunctionArgs& in, FunctionArgs& out) override;
    bool readSamples(const PdfValue& value, int bits, long long count);

    std::array<int, kMaxInputs> size_{};
    int bitsPerSample_ = 0;
    std::array<std::array<double, 2>, kMaxInputs> encode_{};
    std::array<std::array<double, 2>, kMaxFunctionArgs> decode_{};
    std::array<double, kMaxInputs> inputMul_{};
    std::vector<int> cornerOffset_;
    // Shared by copies: never changed once read.
    std::shared_ptr<const std::vector<double>> samples_;
    std::vector<double> work_;
    FunctionArgs cacheIn_{};
    FunctionArgs cacheOut_{};
    bool cached_ = false;
};

// Type 2: c0 + x^exponent (c1 - c0).
class ExponentialFunction : public Function {
public:
    explicit ExponentialFunction(PdfDict* dict);
    std::unique_ptr<Function> copy() const override;
    int functionType() const override { return 2; }

private:
    void transform(const FunctionArgs& in, FunctionArgs& out) override;

    std::array<double, kMaxFunctionArgs> c0_{};
    std::array<double, kMaxFunctionArgs> c1_{};
    double exponent_ = 1;
};

// Type 3: one-input sub-functions over the sub-intervals of the domain.
class StitchingFunction : public Function {
public:
    StitchingFunction(PdfDict* dict, int depth, Budget& budget);
    std::unique_ptr<Function> copy() const override;
    int functionType() const override { return 3; }
    size_t footprint() const override;

private:
    void transform(const FunctionArgs& in, FunctionArgs& out) override;

    // Shared by copies, like a sampled function's data; evaluation changes
    // only their last-input memo, which gives the same outputs to any caller.
    std::vector<std::shared_ptr<Function>> funcs_;
    std::vector<double> bounds_;
    std::vector<double> encode_;
    std::vector<double> scale_;
};

// An entry of the calculator's stack.
struct CalculatorValue {
    enum class Kind { Boolean, Integer, Real } kind;
    union {
        int integer;  // also 0 or 1 for a boolean
        double real;
    };
};

// The calculator's operand stack: 100 entries, filled downward from the top.
class CalculatorStack {
public:
    static constexpr int kSize = 100;

    void pushBoolean(bool b);
    void pushInteger(int i);
    void pushReal(double r);
    bool popBoolean();
    int popInteger();
    double popNumber();
    void duplicateTop(int n);
    void rotate(int n, int j);
    void pushCopyOf(int i);
    void discardTop();

    int depth() const { return kSize - sp_; }
    bool empty() const { return sp_ == kSize; }
    // Type tests of the entry i places below the top (false when absent).
    bool isInteger(int i = 0) const {
        return has(i) && entries_[sp_ + i].kind == CalculatorValue::Kind::Integer;
    }
    bool isReal(int i = 0) const {
        return has(i) && entries_[sp_ + i].kind == CalculatorValue::Kind::Real;
    }
    bool isBoolean(int i = 0) const {
        return has(i) && entries_[sp_ + i].kind == CalculatorValue::Kind::Boolean;
    }
    bool isNumber(int i = 0) const { return isInteger(i) || isReal(i); }

private:
    bool has(int i) const { return i >= 0 && sp_ + i < kSize; }
    bool push(CalculatorValue v);

    std::array<CalculatorValue, kSize> entries_{};
    int sp_ = kSize;
};

// Type 4: a PostScript-like program run on a CalculatorStack.
class CalculatorFunction : public Function {
public:
    // Blocks nest at most this deep; parsing and running recurse per block.
    static constexpr int kMaxNesting = 100;

    CalculatorFunction(const PdfValue& value, PdfDict* dict);
    std::unique_ptr<Function> copy() const override;
    int functionType() const override { return 4; }
    size_t footprint() const override;

    // The operator codes: 0-39 the standard's operators in alphabetical order.
    enum Op : int { If = 40, IfElse = 41, Return = 42 };
    struct CodeEntry {
        enum class Kind { Integer, Real, Operator, BlockAddress } kind;
        int integer = 0;
        double real = 0;
    };

private:
    void transform(const FunctionArgs& in, FunctionArgs& out) override;
    bool parseBlock(CalculatorTokens& tokens, int nesting);
    void execute(CalculatorStack& stack, int pos, int nesting) const;

    std::vector<CodeEntry> code_;
    FunctionArgs cacheIn_{};
    FunctionArgs cacheOut_{};
    bool cached_ = false;
};
