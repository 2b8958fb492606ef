/*
 * Parses colour spaces from PDF object text and checks their mode and their conversions to grey,
 * RGB and CMYK in 16.16 fixed point. It also checks the spaces that are refused, the nesting
 * limit, default colours, colorant masks and whether a space marks, and compares the Lab and CMYK
 * formulas with values a script prints. Every conversion is compared exactly except the scripted
 * ones, which allow an error of two units of 1/65536.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "interpreter/color_space.h"
#include "tests/interpreter/interpreter_fixtures.h"

using interp_test::ParsedObject;

namespace {

// level is the nesting level passed on to ColorSpace::parse; the tests show that 8 is accepted and
// 9 refused.
std::unique_ptr<ColorSpace> space_of(const std::string& text, int level = 0) {
    ParsedObject object(text);
    return ColorSpace::parse(object.value(), level);
}

// Components go to 16.16 fixed point and the cast truncates them; components not listed stay 0.
Color color_of(std::initializer_list<double> components) {
    Color c{};
    int i = 0;
    for (double v : components) c[i++] = static_cast<int>(v * 65536);
    return c;
}

int fixed(double v) {
    return static_cast<int>(v * 65536);
}

// Wraps the entries in an inline ICCBased stream with no data, so only the dictionary entries
// reach the parser.
std::string icc(const std::string& entries) {
    return "[/ICCBased << " + entries + " /Length 0 >>\nstream\n\nendstream]";
}

}  // namespace

TEST(ColorSpaceTest, ParsedSpacesAndTheirConversions) {
    struct Case {
        const char* what;
        std::string text;
        ColorSpaceMode mode;
        Color color;
        int gray;
        RgbColor rgb;
        CmykColor cmyk;
    };
    // The grey expectations match weights of 0.3, 0.59 and 0.11: DeviceRGB red gives 0.3 × 65536 =
    // 19660.8, written 19661; blue gives 7209, green 38666, and CMYK yellow 0.89 × 65536 ≈ 58327.
    // CalRGB red uses 0.299 instead, giving 19595.
    const int one = kFixedOne;
    const Case cases[] = {
        {"RGB abbreviation",
         "/RGB",
         ColorSpaceMode::DeviceRGB,
         color_of({1, 0, 0}),
         19661,
         {one, 0, 0},
         {0, one, one, 0}},
        {"RGB abbreviation in an array",
         "[/RGB]",
         ColorSpaceMode::DeviceRGB,
         color_of({0, 0, 1}),
         7209,
         {0, 0, one},
         {one, one, 0, 0}},
        {"CalRGB gray weights",
         "[/CalRGB << /Gamma [2.2 2.2 2.2] >>]",
         ColorSpaceMode::CalRGB,
         color_of({1, 0, 0}),
         19595,
         {one, 0, 0},
         {0, one, one, 0}},
        {"DeviceGray beyond 1",
         "/DeviceGray",
         ColorSpaceMode::DeviceGray,
         color_of({1.5}),
         one,
         {one, one, one},
         {0, 0, 0, 0}},
        {"CalGray with a short white point",
         "[/CalGray << /WhitePoint [1 1] /Gamma 2 >>]",
         ColorSpaceMode::CalGray,
         color_of({0.25}),
         fixed(0.25),
         {fixed(0.25), fixed(0.25), fixed(0.25)},
         {0, 0, 0, fixed(0.75)}},
        {"CMYK white",
         "/DeviceCMYK",
         ColorSpaceMode::DeviceCMYK,
         color_of({0, 0, 0, 0}),
         one,
         {one, one, one},
         {0, 0, 0, 0}},
        {"CMYK black",
         "/CMYK",
         ColorSpaceMode::DeviceCMYK,
         color_of({1, 1, 1, 1}),
         0,
         {0, 0, 0},
         {one, one, one, one}},
        {"CMYK yellow",
         "/DeviceCMYK",
         ColorSpaceMode::DeviceCMYK,
         color_of({0, 0, 1, 0}),
         58327,
         {one, fixed(0.949), 0},
         {0, 0, one, 0}},
        {"Lab white whatever the white point",
         "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
         ColorSpaceMode::Lab,
         color_of({100, 0, 0}),
         one,
         {one, one, one},
         {0, 0, 0, 0}},
        {"ICCBased 3 without alternate",
         icc("/N 3"),
         ColorSpaceMode::ICCBased,
         color_of({0, 1, 0}),
         38666,
         {0, one, 0},
         {one, 0, one, 0}},
        {"ICCBased 6 taken as 4",
         icc("/N 6"),
         ColorSpaceMode::ICCBased,
         color_of({0, 0, 0, 1}),
         0,
         {8998, 7969, 8224},
         {0, 0, 0, one}},
        {"Indexed 2.5 uses entry 3",
         "[/Indexed /DeviceRGB 3 <000000 ff0000 00ff00 0000ff>]",
         ColorSpaceMode::Indexed,
         color_of({2.5}),
         7209,
         {0, 0, one},
         {one, one, 0, 0}},
        {"Indexed beyond the highest index",
         "[/I /DeviceGray 1 <00 80>]",
         ColorSpaceMode::Indexed,
         color_of({7}),
         fixed(128 / 255.0),
         {fixed(128 / 255.0), fixed(128 / 255.0), fixed(128 / 255.0)},
         {0, 0, 0, one - fixed(128 / 255.0)}},
        {"Separation into CMYK",
         "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] /C1 "
         "[0 0 0 1] >>]",
         ColorSpaceMode::Separation,
         color_of({1}),
         0,
         {8998, 7969, 8224},
         {0, 0, 0, one}},
        {"Pattern converts to black",
         "/Pattern",
         ColorSpaceMode::Pattern,
         color_of({}),
         0,
         {0, 0, 0},
         {0, 0, 0, one}},
    };
    for (const auto& c : cases) {
        auto space = space_of(c.text);
        ASSERT_TRUE(space) << c.what;
        EXPECT_EQ(space->mode(), c.mode) << c.what;
        EXPECT_EQ(space->toGray(c.color), c.gray) << c.what;
        EXPECT_EQ(space->toRGB(c.color), c.rgb) << c.what;
        EXPECT_EQ(space->toCMYK(c.color), c.cmyk) << c.what;
        // The copy is used after the original is destroyed, so it cannot depend on the original's
        // storage.
        auto copy = space->copy();
        space.reset();
        EXPECT_EQ(copy->toRGB(c.color), c.rgb) << c.what << " (copy)";
    }
}

TEST(ColorSpaceTest, RefusedSpaces) {
    // Each text here is refused outright: missing or wrong-typed operands, Indexed high values
    // outside 0 to 255 or a lookup that is not a string, Separation and DeviceN spaces with a bad
    // name, alternate or function, a Pattern with two bases, and an ICCBased space that is a
    // dictionary rather than a stream.
    const char* refused[] = {
        "[/CalGray]",
        "[/Lab 5]",
        "/Unknown",
        "[]",
        "[5 /DeviceRGB]",
        "[/Indexed /DeviceRGB 256 <000000>]",
        "[/Indexed /DeviceRGB -1 <000000>]",
        "[/Indexed /DeviceRGB 0 <000000> 7]",
        "[/Indexed /DeviceRGB 0 7]",
        "[/Separation (Spot) /DeviceGray /Identity]",
        "[/Separation /Spot /Nothing /Identity]",
        "[/Separation /Spot /DeviceGray /Nothing]",
        "[/DeviceN [/A 5] /DeviceGray /Identity]",
        "[/DeviceN [/A /B] /DeviceRGB 5]",
        "[/Pattern /DeviceRGB /DeviceGray]",
        "[/Pattern /Nothing]",
        "[/ICCBased << /N 3 >>]",
    };
    for (const char* text : refused) EXPECT_FALSE(space_of(text)) << text;
    EXPECT_FALSE(space_of(icc("/N 2"))) << "two components and no alternate";
    EXPECT_TRUE(space_of(icc("/N 2 /Alternate /DeviceRGB")));
    EXPECT_FALSE(space_of("/DeviceRGB", 9)) << "nesting level 9";
    EXPECT_TRUE(space_of("/DeviceRGB", 8));
    // A high value of 255 is accepted even though the lookup holds only one entry.
    EXPECT_TRUE(space_of("[/Indexed /DeviceRGB 255 <000000>]"));
    // Nine Indexed levels over a device space pass the nesting limit.
    std::string deep = "/DeviceGray";
    // Each pass wraps the previous space in one more Indexed level.
    for (int i = 0; i < 9; ++i) deep = "[/Indexed " + deep + " 0 <00>]";
    EXPECT_FALSE(space_of(deep));
}

TEST(ColorSpaceTest, DefaultsMasksAndMarking) {
    Color c{};
    // A Separation named None marks nothing, and its default colour is 1 rather than 0.
    auto none = space_of("[/Separation /None /DeviceGray /Identity]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isNonMarking());
    none->defaultColor(&c);
    EXPECT_EQ(c[0], kFixedOne);
    EXPECT_EQ(space_of("[/Separation /Magenta /DeviceGray /Identity]")->colorantMask(),
              ColorSpace::kMagenta);
    EXPECT_EQ(space_of("[/Separation /Spot /DeviceGray /Identity]")->colorantMask(),
              ColorSpace::kAllColorants);

    std::string names;
    for (int i = 0; i < 33; ++i) names += "/N" + std::to_string(i) + " ";
    auto wide = space_of("[/DeviceN [" + names + "] /DeviceGray /Identity]");
    ASSERT_TRUE(wide);
    // 33 colorant names give 32 components.
    EXPECT_EQ(wide->componentCount(), 32);
    auto ck = space_of("[/DeviceN [/Cyan /Black] /DeviceCMYK /Identity]");
    // Naming Cyan and Black gives the mask 9, and a single marking colorant is enough to make the
    // space marking.
    EXPECT_EQ(ck->colorantMask(), 9);
    EXPECT_FALSE(ck->isNonMarking());
    EXPECT_TRUE(space_of("[/DeviceN [/None /None] /DeviceGray /Identity]")->isNonMarking());

    auto lab = space_of("[/Lab << /Range [10 50 -100 -20] >>]");
    lab->defaultColor(&c);
    // Lab's default puts 0 into each range: a's range is 10 to 50, so 0 becomes 10; b's range is
    // -100 to -20, so 0 becomes -20.
    EXPECT_EQ(c[1], 10 * kFixedOne);
    EXPECT_EQ(c[2], -20 * kFixedOne);
    auto range = space_of(icc("/N 3 /Range [0 100 -128 127 -128 127]"));
    // Filling the colour with 7 first shows that defaultColor overwrites all three components,
    // since 0 lies inside every range here.
    c.fill(7);
    range->defaultColor(&c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 0);
    auto cmyk = space_of("/DeviceCMYK");
    cmyk->defaultColor(&c);
    // DeviceCMYK defaults to black, with k at 1.
    EXPECT_EQ(c[3], kFixedOne);
}

// Lab and CMYK to RGB against the script's transcription of the conversions.
TEST(ColorSpaceTest, LabAndCmykMatchTheirFormulas) {
    // Each script line is a kind word, then the inputs (L, a, b and a white point for lab,
    // otherwise C, M, Y, K), then three expected RGB values between 0 and 1.
    std::istringstream lines(interp_test::run_script("colour_reference.py"));
    auto cmyk = space_of("/DeviceCMYK");
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        std::unique_ptr<ColorSpace> space;
        Color color{};
        if (kind == "lab") {
            double l, a, b, wx, wy, wz;
            in >> l >> a >> b >> wx >> wy >> wz;
            std::ostringstream text;
            text << "[/Lab << /WhitePoint [" << wx << " " << wy << " " << wz << "] >>]";
            space = space_of(text.str());
            color = color_of({l, a, b});
        } else {
            double c, m, y, k;
            in >> c >> m >> y >> k;
            color = color_of({c, m, y, k});
        }
        double expected[3];
        in >> expected[0] >> expected[1] >> expected[2];
        // CMYK lines leave space null and share the one DeviceCMYK space.
        RgbColor rgb = (space ? space : cmyk)->toRGB(color);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i] / 65536.0, expected[i], 2 / 65536.0) << line;
        ++checked;
    }
    // The count makes sure the script's whole output was read, not just part of it.
    EXPECT_EQ(checked, 1075);
}
