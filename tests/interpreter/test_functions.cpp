/*
 * Tests parsing and evaluating functions of the five kinds, and the operand stack the calculator
 * functions use. The helpers turn dictionary or stream text into a Function through ParsedObject
 * and Function::parse, then evaluate it at chosen inputs. A refused parse comes back as an empty
 * vector, so one table of cases can cover both results and refusals. Further tests check that
 * Identity passes every argument through, that a copied stitching function still works after its
 * original is gone, and how CalculatorStack handles rotation, wrong types, out-of-range copies and
 * overflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interpreter/function.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::ParsedObject;

namespace {

// Outputs of the function in text at one point, or nothing when refused.
std::vector<double> outputs(const std::string& text, std::vector<double> xs) {
    ParsedObject object(text);
    auto func = Function::parse(object.value());
    // The empty vector stands for refusal, which is what an empty `expected` means in the case
    // table.
    if (!func) return {};
    // `in` is zero-filled, so any argument that xs does not supply is 0; xs must fit in
    // FunctionArgs.
    FunctionArgs in{}, out;
    std::copy(xs.begin(), xs.end(), in.begin());
    func->evaluate(in, out);
    // Only the first getOutputSize() entries are compared, so unused slots of `out` never affect a
    // case.
    return std::vector<double>(out.begin(), out.begin() + func->getOutputSize());
}

// Builds a type 4 stream whose /Length is the size of the code. The default range has one pair, so
// there is one output, and it is wide enough for every expected value in the table.
std::string calculator(const std::string& code,
                       const std::string& range = "[-3000000000.0 3000000000.0]",
                       const std::string& domain = "[0 1]") {
    return "<< /FunctionType 4 /Domain " + domain + " /Range " + range + " /Length " +
           std::to_string(code.size()) + " >>\nstream\n" + code + "\nendstream";
}

// A stitching function nested `levels` deep around an exponential function.
std::string nested_stitching(int levels) {
    // Each level has a single subfunction, no bounds and encode [0 1]; the depth cases expect
    // input 0.25 to come out as 0.25.
    std::string text = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
    for (int i = 0; i < levels; ++i)
        text = "<< /FunctionType 3 /Domain [0 1] /Functions [" + text +
               "] /Bounds [] /Encode [0 1] >>";
    return text;
}

// Two numbers per input, so 2 inputs give "[0 1 0 1 ]".
std::string domain_of(int inputs) {
    std::string d = "[";
    for (int i = 0; i < inputs; ++i) d += "0 1 ";
    return d + "]";
}

}  // namespace

TEST(FunctionTest, CasesOfTheFiveKinds) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<double> in;
        std::vector<double> expected;  // empty: refused
    };
    // Two 8-bit samples over domain [0 1]; the cases expect 0.5 halfway and 1 at the top index.
    const std::string sampled =
        "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Length 2 >>\n"
        "stream\n" +
        std::string("\x00\xff", 2) + "\nendstream";
    // An input equal to a stitching bound goes to the later subfunction, giving 7. In the roll
    // case, both rolls turn 1 2 3 into 2 3 1, leaving 2 3 1 2 3 1. Then 4 -1 roll turns the top
    // four, 1 2 3 1, into 2 3 1 1, and sub leaves 2 3 2 3 0. The limits accepted are 32 inputs and
    // a stitching depth of 8.
    const Case cases[] = {
        {"sampled halfway", sampled, {0.5}, {0.5}},
        {"sampled at the top index", sampled, {1}, {1}},
        {"exponential", "<< /FunctionType 2 /Domain [0 1] /N 2 /C0 [0] /C1 [1] >>", {0.5}, {0.25}},
        {"stitching bound goes to the later function",
         "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions"
         " [<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [5] /C1 [5] >>"
         " << /FunctionType 2 /Domain [0 1] /N 1 /C0 [7] /C1 [7] >>] >>",
         {0.5},
         {7}},
        {"calculator add", calculator("{ pop 2 3 add }"), {0.5}, {5}},
        {"calculator sine of 90", calculator("{ pop 90 sin }"), {0}, {1}},
        {"calculator rounds negative halves away from zero",
         calculator("{ pop -2.5 round }"),
         {0},
         {-3}},
        {"calculator roll 3 by -1 equals roll 3 by 2",
         calculator("{ pop 1 2 3 3 -1 roll 1 2 3 3 2 roll 4 -1 roll sub }",
                    "[-9 9 -9 9 -9 9 -9 9 -9 9]"),
         {0},
         {2, 3, 2, 3, 0}},
        {"calculator roll of 0 entries",
         calculator("{ pop 1 2 0 1 roll }", "[0 9 0 9]"),
         {0},
         {1, 2}},
        {"32 inputs accepted", calculator("{ }", "[0 1]", domain_of(32)), {0.25}, {0}},
        {"33 inputs refused", calculator("{ }", "[0 1]", domain_of(33)), {0}, {}},
        {"stitching at depth 8 parses", nested_stitching(8), {0.25}, {0.25}},
        {"stitching at depth 9 is refused", nested_stitching(9), {0.25}, {}},
        {"calculator without its range",
         "<< /FunctionType 4 /Domain [0 1] /Length 3 >>\nstream\n{ }\nendstream",
         {0},
         {}},
        {"calculator unknown operator", calculator("{ 1 frob }"), {0}, {}},
        {"calculator if with two blocks", calculator("{ true { 1 } { 2 } if }"), {0}, {}},
        {"calculator without its closing brace", calculator("{ 1 2 add"), {0}, {}},
    };
    // Each failure reports the case's label.
    for (const auto& c : cases) EXPECT_EQ(outputs(c.text, c.in), c.expected) << c.what;
}

TEST(FunctionTest, IdentityAndCopiesEvaluateAlike) {
    ParsedObject identity("/Identity");
    auto func = Function::parse(identity.value());
    ASSERT_TRUE(func);
    FunctionArgs in{}, out;
    // Every slot gets a distinct value, so the check covers all kMaxFunctionArgs arguments.
    for (int i = 0; i < kMaxFunctionArgs; ++i) in[i] = i * 0.5;
    func->evaluate(in, out);
    EXPECT_EQ(out, in);

    ParsedObject stitching(
        "<< /FunctionType 3 /Domain [0 2] /Bounds [1] /Encode [0 1 1 0] /Functions"
        " [<< /FunctionType 2 /Domain [0 1] /N 2 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>");
    auto original = Function::parse(stitching.value());
    ASSERT_TRUE(original);
    auto copy = original->copy();
    // The original is destroyed before evaluation, so the copy must work without it.
    original.reset();
    FunctionArgs a{}, b{};
    a[0] = 1.5;
    // 1.5 passes the bound 1 and goes to the second subfunction. Encode [1 0] maps the subdomain
    // [1 2] onto [1 0], so 1.5 becomes 0.5, and x^1 leaves 0.5.
    copy->evaluate(a, b);
    EXPECT_DOUBLE_EQ(b[0], 0.5);
    EXPECT_EQ(copy->functionType(), 3);
}

TEST(CalculatorStackTest, RotateCopyAndIndex) {
    CalculatorStack s;
    s.pushInteger(1);
    s.pushInteger(2);
    s.pushInteger(3);
    // rotate(3, 1) moves each of the top three up one place, so 1 2 3 becomes 3 1 2 and the pops
    // return 2, 1, 3.
    s.rotate(3, 1);  // 3 1 2 from the bottom
    EXPECT_EQ(s.popInteger(), 2);
    EXPECT_EQ(s.popInteger(), 1);
    EXPECT_EQ(s.popInteger(), 3);
    EXPECT_TRUE(s.empty());
    // Popping an empty stack gives 0.
    EXPECT_EQ(s.popInteger(), 0);
    s.pushBoolean(true);
    EXPECT_EQ(s.popInteger(), 0);  // wrong type: left in place
    EXPECT_TRUE(s.popBoolean());
    // duplicateTop(1) and pushCopyOf(1) each add one copy of the real, for a depth of 3. Index 5
    // is deeper than the stack, so that copy adds nothing.
    s.pushReal(1.5);
    s.duplicateTop(1);
    s.pushCopyOf(1);
    s.pushCopyOf(5);  // beyond the depth: nothing
    EXPECT_EQ(s.depth(), 3);
    // Pushes past capacity are dropped, and the depth stays at kSize.
    for (int i = 0; i < 200; ++i) s.pushInteger(i);
    EXPECT_EQ(s.depth(), CalculatorStack::kSize);
}
