// The calculator function (type 4): its tokenizer, its parser into code
// entries, the stack machine that runs the code, and the operand stack.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "codecs/byte_source.h"
#include "interpreter/function.h"
#include "pdf/object.h"
#include "support/report_error.h"
#include "support/saturate.h"

namespace {

// The constructor, the parser and the stack methods in this file all send their failures through
// here, as a SyntaxError with position -1.
void report(const char* message) {
    report_error(ErrorCategory::SyntaxError, -1, "%s", message);
}

// The standard's 40 operators in byte order; the index is the operator code.
constexpr const char* kOperatorNames[] = {
    "abs",   "add", "and",  "atan",  "bitshift", "ceiling", "copy",  "cos",  "cvi",      "cvr",
    "div",   "dup", "eq",   "exch",  "exp",      "false",   "floor", "ge",   "gt",       "idiv",
    "index", "le",  "ln",   "log",   "lt",       "mod",     "mul",   "ne",   "neg",      "not",
    "or",    "pop", "roll", "round", "sin",      "sqrt",    "sub",   "true", "truncate", "xor"};
// This must equal the table's length. find_operator's binary search also needs kOperatorNames
// sorted by strcmp order.
constexpr int kOperatorCount = 40;

// Binary search over the sorted names. The index found is the operator code that execute switches
// on. For example, "dup" probes idiv (19), cvr (9), exp (14) and then dup, returning 11. Neither
// "if" nor "ifelse" is in the table, so either one standing alone returns -1.
int find_operator(const std::string& name) {
    int lo = 0, hi = kOperatorCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int cmp = std::strcmp(name.c_str(), kOperatorNames[mid]);
        if (cmp == 0) return mid;
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// NUL counts as whitespace along with the usual space and control characters.
bool is_white(int c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
// A token whose first character is a digit, '.' or '-' is read as a number. A leading '+' is not,
// so "+1" becomes a word that fails lookup.
bool is_number_char(int c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}
// Only letters and digits continue a word. Any other character ends the token and starts a new
// one.
bool is_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Integer arithmetic of the calculator wraps like 32-bit two's complement.
int wrap(uint32_t v) {
    // The conversion is modular, so 0x80000000 becomes INT_MIN. add, sub, mul, neg and abs build
    // their results in uint32_t and wrap them here.
    return static_cast<int>(v);
}

// The most code one function may hold; a stream can be any length.
constexpr size_t kMaxCode = size_t{1} << 20;

}  // namespace

// Splits the code stream into numbers, braces and words.
class CalculatorTokens {
public:
    // The source is only borrowed. The constructor resets it before tokenizing and closes it
    // afterwards.
    explicit CalculatorTokens(ByteSource* source) : source_(source) {}

    // The next token; empty at the end of the data.
    std::string next() {
        int c;
        // Skips whitespace and comments until the first byte of a token is found.
        for (;;) {
            c = source_->getByte();
            // An empty token marks the end of the data. parseBlock treats it as an unterminated
            // block.
            if (c < 0) return {};
            // A comment runs up to the line break. The break itself is left for the whitespace
            // test on the next pass.
            if (c == '%') {
                while ((c = source_->peekByte()) >= 0 && c != '\r' && c != '\n') source_->getByte();
                continue;
            }
            if (!is_white(c)) break;
        }
        std::string token(1, static_cast<char>(c));
        // A brace is always a token on its own, so "{1" yields "{" and then "1".
        if (c == '{' || c == '}') return token;
        // The first character fixes the class of the rest of the token: "1add" splits into "1" and
        // "add", and "abs-1" into "abs" and "-1".
        bool number = is_number_char(c);
        while ((c = source_->peekByte()) >= 0 && (number ? is_number_char(c) : is_alnum(c))) {
            source_->getByte();
            // Long runs are consumed but not kept: no number or name needs them.
            if (token.size() < kMaxToken) token += static_cast<char>(c);
        }
        return token;
    }

private:
    static constexpr size_t kMaxToken = 64;
    ByteSource* source_;
};

// ---------------------------------------------------------------------------
// CalculatorFunction

CalculatorFunction::CalculatorFunction(const PdfValue& value, PdfDict* dict) {
    // Each failure returns before the line that sets ok_.
    if (!readDomainAndRange(dict)) return;
    // A range is required because transform clamps every output to it.
    if (!hasRange_) {
        report("Calculator function has no range");
        return;
    }
    if (!value.isStream()) {
        report("Calculator function is not a stream");
        return;
    }
    ByteSource* source = value.u.stream;
    source->reset();
    CalculatorTokens tokens(source);
    // The code must open with "{". parseBlock at nesting 1 reads up to the matching "}", and
    // nothing after it is read.
    bool parsed = tokens.next() == "{" && parseBlock(tokens, 1);
    // The source is closed whether the parse succeeded or not.
    source->close();
    if (!parsed) {
        report("Calculator function code is not usable");
        return;
    }
    FunctionArgs low{}, out{};
    // The inputs are the lower end of each domain interval.
    for (int j = 0; j < m_; ++j) low[j] = domain_[j][0];
    // ok_ is set before this trial run, whose outputs are discarded.
    ok_ = true;
    evaluate(low, out);
}

// Appends code up to the matching '}', which becomes a Return entry. A conditional takes three
// slots at p: the operator, the start of the else block and the position after both blocks.
// Example: "{ true { 1 } if }" gives 0 true, 1 If, 2 unused, 3 after=6, 4 Integer 1, 5 Return, 6
// Return.
bool CalculatorFunction::parseBlock(CalculatorTokens& tokens, int nesting) {
    // kMaxNesting bounds the recursion here and in execute, which goes one level deeper for each
    // conditional block.
    if (nesting > kMaxNesting) {
        report("Calculator blocks nested too deeply");
        return false;
    }
    for (;;) {
        // Three entries is the most that one token adds here, so checking before every token keeps
        // code_ within kMaxCode.
        if (code_.size() + 3 > kMaxCode) {
            report("Calculator code too long");
            return false;
        }
        std::string token = tokens.next();
        // The data ended before the block's closing brace.
        if (token.empty()) return false;
        char first = token[0];
        if (is_number_char(first)) {
            CodeEntry entry;
            // A dot makes a real, and anything else is an integer. A lone "-" or "." parses as 0.
            if (token.find('.') != std::string::npos) {
                entry.kind = CodeEntry::Kind::Real;
                entry.real = std::strtod(token.c_str(), nullptr);
            } else {
                entry.kind = CodeEntry::Kind::Integer;
                long long v = std::strtoll(token.c_str(), nullptr, 10);
                // Out-of-range integers saturate; for example "99999999999" becomes INT_MAX.
                entry.integer = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
            }
            code_.push_back(entry);
        } else if (first == '}') {
            code_.push_back({CodeEntry::Kind::Operator, Return});
            return true;
        } else if (first == '{') {
            size_t p = code_.size();
            // Placeholder slots, filled in once the conditional word after the block or blocks is
            // known.
            code_.resize(p + 3, {CodeEntry::Kind::BlockAddress, 0});
            if (!parseBlock(tokens, nesting + 1)) return false;
            // The next token is either a second block or the conditional word.
            token = tokens.next();
            int elsePos = -1;
            if (token == "{") {
                // The else block starts right after the then block's Return entry.
                elsePos = static_cast<int>(code_.size());
                if (!parseBlock(tokens, nesting + 1)) return false;
                token = tokens.next();
            }
            int after = static_cast<int>(code_.size());
            // "if" is accepted only after one block and "ifelse" only after two. "{1} {2} if" is
            // rejected.
            if (token == "if" && elsePos < 0) {
                code_[p] = {CodeEntry::Kind::Operator, If};
            } else if (token == "ifelse" && elsePos >= 0) {
                code_[p] = {CodeEntry::Kind::Operator, IfElse};
                // For If, slot p+1 keeps its placeholder 0 and is never read.
                code_[p + 1].integer = elsePos;
            } else {
                report("Calculator block without its conditional");
                return false;
            }
            // Both If and IfElse resume at this position once their chosen block returns.
            code_[p + 2].integer = after;
        } else {
            int op = find_operator(token);
            if (op < 0) {
                report("Unknown calculator operator");
                return false;
            }
            code_.push_back({CodeEntry::Kind::Operator, op});
        }
    }
}

std::unique_ptr<Function> CalculatorFunction::copy() const {
    return std::make_unique<CalculatorFunction>(*this);
}

size_t CalculatorFunction::footprint() const {
    // Counts the object and the code_ entries. The operand stack is not counted because it exists
    // only during transform.
    return sizeof(*this) + code_.size() * sizeof(CodeEntry);
}

void CalculatorFunction::transform(const FunctionArgs& in, FunctionArgs& out) {
    // One-entry cache of the last call. Only the first m_ inputs are compared.
    if (cached_ && std::equal(in.begin(), in.begin() + m_, cacheIn_.begin())) {
        out = cacheOut_;
        return;
    }
    CalculatorStack stack;
    // Each call starts with a fresh stack. The inputs are pushed as reals, so in[0] lies deepest.
    for (int i = 0; i < m_; ++i) stack.pushReal(in[i]);
    execute(stack, 0, 1);
    // The top of the stack is the last output. With n_ = 3 and a b c on the stack (c on top), out
    // becomes {a, b, c}. Missing values come back as 0 with an error, and any extra values below
    // are ignored.
    for (int i = n_ - 1; i >= 0; --i) out[i] = clampToRange(i, stack.popNumber());
    cacheIn_ = in;
    cacheOut_ = out;
    cached_ = true;
}

void CalculatorFunction::execute(CalculatorStack& s, int pos, int nesting) const {
    constexpr double kDegree = std::numbers::pi / 180;
    for (;;) {
        const CodeEntry& entry = code_[static_cast<size_t>(pos)];
        if (entry.kind == CodeEntry::Kind::Integer) {
            s.pushInteger(entry.integer);
            ++pos;
            continue;
        }
        if (entry.kind == CodeEntry::Kind::Real) {
            s.pushReal(entry.real);
            ++pos;
            continue;
        }
        // Taken before any pop. It tells the binary operators whether both top entries are
        // integers; the unary operators ignore it.
        const bool ints = s.isInteger(0) && s.isInteger(1);
        switch (entry.integer) {
            case 0:  // abs
                if (s.isInteger()) {
                    int i = s.popInteger();
                    // Negation goes through unsigned, so abs of INT_MIN stays INT_MIN.
                    s.pushInteger(i < 0 ? wrap(0u - static_cast<uint32_t>(i)) : i);
                } else {
                    s.pushReal(std::fabs(s.popNumber()));
                }
                break;
            case 1:  // add
                if (ints) {
                    uint32_t b = static_cast<uint32_t>(s.popInteger());
                    // The second operand is the one on top. INT_MAX 1 add wraps to INT_MIN.
                    s.pushInteger(wrap(static_cast<uint32_t>(s.popInteger()) + b));
                } else {
                    double b = s.popNumber();
                    s.pushReal(s.popNumber() + b);
                }
                break;
            case 2:  // and
                if (ints) {
                    int b = s.popInteger();
                    s.pushInteger(s.popInteger() & b);
                } else {
                    bool b = s.popBoolean();
                    bool a = s.popBoolean();
                    s.pushBoolean(a && b);
                }
                break;
            // The result is in degrees in [0, 360). num -1 and den 0 give atan2 = -90, which
            // becomes 270.
            case 3: {  // atan
                double den = s.popNumber();
                double num = s.popNumber();
                double angle = std::atan2(num, den) / kDegree;
                s.pushReal(angle < 0 ? angle + 360 : angle);
                break;
            }
            case 4: {  // bitshift
                int shift = s.popInteger();
                uint32_t v = static_cast<uint32_t>(s.popInteger());
                // A shift of 32 or more either way gives 0 rather than an undefined shift. Right
                // shifts are logical: -8 -1 bitshift gives 2147483644.
                if (shift >= 32 || shift <= -32)
                    v = 0;
                else if (shift > 0)
                    v <<= shift;
                else if (shift < 0)
                    v >>= -shift;
                s.pushInteger(wrap(v));
                break;
            }
            case 5:  // ceiling
                // An integer stays as it is, and a real is replaced by its ceiling as a real.
                // floor, round and truncate work the same way.
                if (!s.isInteger()) s.pushReal(std::ceil(s.popNumber()));
                break;
            case 6:  // copy
                // Copies the top n entries above themselves; duplicateTop ignores an n that is out
                // of range.
                s.duplicateTop(s.popInteger());
                break;
            case 7:  // cos
                s.pushReal(std::cos(s.popNumber() * kDegree));
                break;
            case 8:  // cvi
                if (!s.isInteger()) s.pushInteger(saturate_to_int(s.popNumber()));
                break;
            case 9:  // cvr
                if (!s.isReal()) s.pushReal(s.popNumber());
                break;
            case 10: {  // div
                double b = s.popNumber();
                // Always gives a real, so 7 2 div is 3.5. Division by zero follows IEEE double
                // rules.
                s.pushReal(s.popNumber() / b);
                break;
            }
            case 11:  // dup
                s.pushCopyOf(0);
                break;
            case 12:    // eq
            case 27: {  // ne
                bool equal;
                // Integers compare exactly and mixed numbers compare as doubles, so 1 1.0 eq is
                // true. Anything else is compared as booleans.
                if (ints) {
                    int b = s.popInteger();
                    equal = s.popInteger() == b;
                } else if (s.isNumber(0) && s.isNumber(1)) {
                    double b = s.popNumber();
                    equal = s.popNumber() == b;
                } else {
                    bool b = s.popBoolean();
                    equal = s.popBoolean() == b;
                }
                s.pushBoolean(entry.integer == 12 ? equal : !equal);
                break;
            }
            case 13:  // exch
                // exch is a one-step roll of the top two entries.
                s.rotate(2, 1);
                break;
            case 14: {  // exp
                double e = s.popNumber();
                s.pushReal(std::pow(s.popNumber(), e));
                break;
            }
            case 15:  // false
                s.pushBoolean(false);
                break;
            case 16:  // floor
                if (!s.isInteger()) s.pushReal(std::floor(s.popNumber()));
                break;
            case 17:    // ge
            case 18:    // gt
            case 21:    // le
            case 24: {  // lt
                double a, b;
                // Both branches compare as doubles, which hold any 32-bit integer exactly.
                if (ints) {
                    b = s.popInteger();
                    a = s.popInteger();
                } else {
                    b = s.popNumber();
                    a = s.popNumber();
                }
                bool r = entry.integer == 17   ? a >= b
                         : entry.integer == 18 ? a > b
                         : entry.integer == 21 ? a <= b
                                               : a < b;
                s.pushBoolean(r);
                break;
            }
            case 19:    // idiv
            case 25: {  // mod
                // C++ division truncates, so -7 2 idiv is -3 and -7 2 mod is -1.
                int b = s.popInteger();
                int a = s.popInteger();
                // Division by 0 and INT_MIN / -1 have no 32-bit result.
                if (b == 0 || (a == INT_MIN && b == -1))
                    s.pushInteger(0);
                else
                    s.pushInteger(entry.integer == 19 ? a / b : a % b);
                break;
            }
            case 20:  // index
                // The count is taken after popping it, so 0 index duplicates the new top.
                s.pushCopyOf(s.popInteger());
                break;
            case 22:  // ln
                // Zero and negative arguments give the library's -inf or NaN results.
                s.pushReal(std::log(s.popNumber()));
                break;
            case 23:  // log
                s.pushReal(std::log10(s.popNumber()));
                break;
            case 26:  // mul
                if (ints) {
                    uint32_t b = static_cast<uint32_t>(s.popInteger());
                    s.pushInteger(wrap(static_cast<uint32_t>(s.popInteger()) * b));
                } else {
                    double b = s.popNumber();
                    s.pushReal(s.popNumber() * b);
                }
                break;
            case 28:  // neg
                if (s.isInteger())
                    s.pushInteger(wrap(0u - static_cast<uint32_t>(s.popInteger())));
                else
                    s.pushReal(-s.popNumber());
                break;
            case 29:  // not
                if (s.isInteger())
                    s.pushInteger(~s.popInteger());
                else
                    s.pushBoolean(!s.popBoolean());
                break;
            case 30:    // or
            case 39: {  // xor
                bool isOr = entry.integer == 30;
                if (ints) {
                    int b = s.popInteger();
                    int a = s.popInteger();
                    s.pushInteger(isOr ? a | b : a ^ b);
                } else {
                    bool b = s.popBoolean();
                    bool a = s.popBoolean();
                    s.pushBoolean(isOr ? a || b : a != b);
                }
                break;
            }
            case 31:  // pop
                s.discardTop();
                break;
            case 32: {  // roll
                // j is on top and n below it. a b c 3 1 roll gives c a b.
                int j = s.popInteger();
                s.rotate(s.popInteger(), j);
                break;
            }
            case 33:  // round
                if (!s.isInteger()) {
                    double r = s.popNumber();
                    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
                    s.pushReal(r >= 0 ? std::floor(r + 0.5) : std::ceil(r - 0.5));
                }
                break;
            case 34:  // sin
                s.pushReal(std::sin(s.popNumber() * kDegree));
                break;
            case 35:  // sqrt
                s.pushReal(std::sqrt(s.popNumber()));
                break;
            case 36:  // sub
                if (ints) {
                    uint32_t b = static_cast<uint32_t>(s.popInteger());
                    s.pushInteger(wrap(static_cast<uint32_t>(s.popInteger()) - b));
                } else {
                    double b = s.popNumber();
                    s.pushReal(s.popNumber() - b);
                }
                break;
            case 37:  // true
                s.pushBoolean(true);
                break;
            case 38:  // truncate
                if (!s.isInteger()) s.pushReal(std::trunc(s.popNumber()));
                break;
            case If:
                // The then block begins right after the three slots. Execution resumes at the
                // position stored in slot p+2 whether or not the block ran.
                if (s.popBoolean()) execute(s, pos + 3, nesting + 1);
                pos = code_[static_cast<size_t>(pos) + 2].integer;
                continue;
            case IfElse: {
                bool b = s.popBoolean();
                // Runs either the then block at pos+3 or the else block whose start is stored in
                // slot p+1.
                execute(s, b ? pos + 3 : code_[static_cast<size_t>(pos) + 1].integer, nesting + 1);
                pos = code_[static_cast<size_t>(pos) + 2].integer;
                continue;
            }
            case Return:
            default:
                // Ends this block and hands control back to transform or to the enclosing
                // conditional.
                return;
        }
        ++pos;
    }
}

// ---------------------------------------------------------------------------
// CalculatorStack

bool CalculatorStack::push(CalculatorValue v) {
    // entries_ fills from the high end down, and sp_ indexes the top entry. When sp_ is 0 the
    // stack is full and the value is dropped.
    if (sp_ == 0) {
        report("Calculator stack overflow");
        return false;
    }
    entries_[--sp_] = v;
    return true;
}

void CalculatorStack::pushBoolean(bool b) {
    CalculatorValue v{CalculatorValue::Kind::Boolean, {}};
    // A boolean is stored as 0 or 1 in the integer field.
    v.integer = b ? 1 : 0;
    push(v);
}

void CalculatorStack::pushInteger(int i) {
    CalculatorValue v{CalculatorValue::Kind::Integer, {}};
    v.integer = i;
    push(v);
}

void CalculatorStack::pushReal(double r) {
    CalculatorValue v{CalculatorValue::Kind::Real, {}};
    v.real = r;
    push(v);
}

bool CalculatorStack::popBoolean() {
    // On a type mismatch it reports, returns false and leaves the entry on the stack. popInteger
    // does the same and returns 0.
    if (!isBoolean()) {
        report("Calculator stack: boolean expected");
        return false;
    }
    return entries_[sp_++].integer != 0;
}

int CalculatorStack::popInteger() {
    if (!isInteger()) {
        report("Calculator stack: integer expected");
        return 0;
    }
    return entries_[sp_++].integer;
}

double CalculatorStack::popNumber() {
    // Integers are widened to double. A non-number is left in place and 0 is returned.
    if (isInteger()) return entries_[sp_++].integer;
    if (isReal()) return entries_[sp_++].real;
    report("Calculator stack: number expected");
    return 0;
}

void CalculatorStack::duplicateTop(int n) {
    // n must fit both within the current depth and within the free room below sp_. For example, a
    // b c 2 copy gives a b c b c.
    if (n < 0 || n > depth() || n > sp_) return;
    std::copy(entries_.begin() + sp_, entries_.begin() + sp_ + n, entries_.begin() + sp_ - n);
    sp_ -= n;
}

void CalculatorStack::rotate(int n, int j) {
    if (n <= 0 || n > kSize || n > depth()) return;
    // j is reduced modulo n into 0..n-1, so a j of -1 with n = 3 becomes 2.
    j %= n;
    if (j < 0) j += n;
    if (j == 0) return;
    // Moving the top entry to the bottom of the window, j times.
    std::rotate(entries_.begin() + sp_, entries_.begin() + sp_ + j, entries_.begin() + sp_ + n);
}

void CalculatorStack::pushCopyOf(int i) {
    // Index 0 is the top. An index outside the stack pushes nothing.
    if (i < 0 || i >= depth()) return;
    push(entries_[static_cast<size_t>(sp_ + i)]);
}

void CalculatorStack::discardTop() {
    // Popping an empty stack does nothing.
    if (!empty()) ++sp_;
}
