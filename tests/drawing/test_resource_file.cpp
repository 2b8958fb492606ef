// The resource configuration file: where it is read from, its layout, and
// the lookups the font table makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/drawing/drawing_fixtures.h"

namespace {

using testing_support::write_file;

// Sets the file's environment variable for one test and restores it.
class ResourceVariable {
public:
    // Saves the current value, if any, before changing it. A null value unsets the variable rather
    // than setting it empty.
    explicit ResourceVariable(const char* value) {
        if (const char* old = std::getenv(kResourceFileVariable)) saved_ = old;
        if (value)
            setenv(kResourceFileVariable, value, 1);
        else
            unsetenv(kResourceFileVariable);
    }
    // Puts back the saved value, or unsets the variable when it was unset at construction, so
    // later tests do not see this test's file.
    ~ResourceVariable() {
        if (saved_)
            setenv(kResourceFileVariable, saved_->c_str(), 1);
        else
            unsetenv(kResourceFileVariable);
    }

private:
    std::optional<std::string> saved_;
};

// One pdfw_find_resource call and the path it must return.
struct Lookup {
    const char* category;
    const char* name;
    const char* path;  // null: not found
};

struct FileCase {
    const char* name;
    const char* text;
    std::vector<Lookup> lookups;
};

TEST(ResourceFile, LayoutAndLookups) {
    // From the expected results: lines before the first "." are skipped, and a section names its
    // category on the line after ".". The Colors entry is not found. In the second case the prefix
    // line "/./fonts" turns "x=y.pfm" into "fonts/y.pfm", while "==" takes the path as given with
    // its leading "./" dropped. A backslash keeps "=" and "%" inside a name, "%" starts a comment,
    // trailing blanks after a category are ignored, and a trailing backslash joins the next line.
    const FileCase cases[] = {
        {"one entry, other categories dropped",
         "skipped header\n.\nFontAFM\nHelvetica=/fonts/h.afm\n.\nColors\nHelvetica=/x\n.\n",
         {{"FontAFM", "Helvetica", "/fonts/h.afm"},
          {"Colors", "Helvetica", nullptr},
          {"FontPFM", "Helvetica", nullptr}}},
        {"directory prefix and direct paths",
         ".\n/./fonts\nFontPFM\nx=y.pfm\nz==./y.pfm\nw=./v.pfm\n.\n",
         {{"FontPFM", "x", "fonts/y.pfm"},
          {"FontPFM", "z", "y.pfm"},
          {"FontPFM", "w", "fonts/./v.pfm"}}},
        {"escaped equals sign and a leading one",
         ".\nEncoding\na\\=b=c\n=d\nnoequals\n.\n",
         {{"Encoding", "a\\=b", "c"},
          {"Encoding", "", nullptr},
          {"Encoding", "noequals", nullptr}}},
        {"comments, blanks, continued lines",
         ".\n% a comment line\nFontOutline   \nx=y.ttf % comment\np\\%q=r\nlong=a\\\nb.ttf\n\n.\n",
         {{"FontOutline", "x", "y.ttf"},
          {"FontOutline", "p\\%q", "r"},
          {"FontOutline", "long", "ab.ttf"}}},
        {"first entry wins, categories compared byte for byte",
         ".\nFontAFM\nx=1.afm\nx=2.afm\n.\nfontafm\nx=3.afm\n.\nFontAFM\ny=4.afm\n.\n",
         {{"FontAFM", "x", "1.afm"}, {"FontAFM", "y", "4.afm"}, {"fontafm", "x", nullptr}}},
    };
    testing_support::TempDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("resources");
        write_file(path, c.text);
        ResourceVariable variable(path.c_str());
        // The writer is created after the variable is set. The file is read at the first lookup
        // that allows loading.
        PdfWriter* ctx = pdfw_create_default();
        for (const Lookup& l : c.lookups) {
            // The last argument 1 lets the lookup read the file when it has not been read yet.
            const char* found = pdfw_find_resource(ctx, l.category, l.name, 1);
            if (l.path)
                EXPECT_STREQ(found, l.path) << l.name;
            else
                EXPECT_EQ(found, nullptr) << l.name;
        }
        pdfw_delete(ctx);
    }
}

// The variable, when set and non-empty, wins over the setting. With neither source, or with a
// missing file, lookups find nothing.
TEST(ResourceFile, WhereItIsReadFrom) {
    testing_support::TempDir dir;
    write_file(dir.file("by-variable"), ".\nFontAFM\nx=variable.afm\n.\n");
    write_file(dir.file("by-setting"), ".\nFontAFM\nx=setting.afm\n.\n");
    struct Source {
        const char* variable;
        const char* setting;
        const char* expected;
    };
    const std::string byVariable = dir.file("by-variable");
    const std::string bySetting = dir.file("by-setting");
    const Source sources[] = {
        {byVariable.c_str(), bySetting.c_str(), "variable.afm"},
        {"", bySetting.c_str(), "setting.afm"},
        {nullptr, bySetting.c_str(), "setting.afm"},
        {nullptr, nullptr, nullptr},
        {dir.file("missing").c_str(), nullptr, nullptr},
    };
    for (const Source& s : sources) {
        ResourceVariable variable(s.variable);
        PdfWriter* ctx = pdfw_create_default();
        pdfw_set_resource_file(ctx, s.setting);
        // A lookup with 0 never reads the file, so x is missing even though the file has it.
        EXPECT_EQ(pdfw_find_resource(ctx, "FontAFM", "x", 0), nullptr);  // not read yet
        const char* found = pdfw_find_resource(ctx, "FontAFM", "x", 1);
        if (s.expected)
            EXPECT_STREQ(found, s.expected);
        else
            EXPECT_EQ(found, nullptr);
        // The writer is marked loaded even when no file was found or read.
        EXPECT_TRUE(ctx->resourcesLoaded);
        pdfw_delete(ctx);
    }
}

TEST(ResourceFile, ReadOncePerWriter) {
    testing_support::TempDir dir;
    std::string path = dir.file("resources");
    write_file(path, ".\nFontAFM\nx=first.afm\n.\n");
    ResourceVariable variable(path.c_str());
    PdfWriter* ctx = pdfw_create_default();
    // The first lookup reads the file. The rewrite below is never seen by this writer.
    EXPECT_STREQ(pdfw_find_resource(ctx, "FontAFM", "x", 1), "first.afm");
    write_file(path, ".\nFontAFM\nx=second.afm\n.\n");
    EXPECT_STREQ(pdfw_find_resource(ctx, "FontAFM", "x", 1), "first.afm");
    // An added path loses its leading "./", as file entries do. The entry in the Other category is
    // not found afterwards.
    pdfw_add_resource(ctx, "FontAFM", "y", "./added.afm", nullptr);
    pdfw_add_resource(ctx, "Other", "y", "other.afm", nullptr);
    // 0 is enough here because the file was already read.
    EXPECT_STREQ(pdfw_find_resource(ctx, "FontAFM", "y", 0), "added.afm");
    EXPECT_EQ(pdfw_find_resource(ctx, "Other", "y", 0), nullptr);
    pdfw_delete(ctx);
}

}  // namespace
