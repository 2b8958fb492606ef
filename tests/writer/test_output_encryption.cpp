// Encryption at the writer's level: stream bodies are encrypted whatever the
// compression level, and stamped pages and new pages of an encrypted source
// are written under the source's key, so that its passwords open the update.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "document/source_document.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/protected_files.h"
#include "tests/writer/import_fixtures.h"
#include "writer/new_file.h"
#include "writer/output_encryption.h"
#include "writer/output_stream.h"
#include "writer/page_update.h"
#include "writer/page_writer.h"
#include "writer/pdf_writer.h"

using namespace protected_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The writer is given kOwner then kUser; the reports and checks below open every encrypted output
// with kUser, and the update test also opens its output with kOwner.
constexpr char kUser[] = "user-pw";
constexpr char kOwner[] = "owner-pw";
// The raw file is searched for this exact text; at level 0 it would stand verbatim in the file
// unless the stream body were encrypted.
constexpr char kContent[] = "0 0 1 rg 20 20 160 160 re f\n";

// One page drawn with kContent; encryption is set before or after the
// compression level.
void write_drawn_page(const std::string& path, int compression, EncryptionMode mode,
                      bool encryptionFirst) {
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    // With EncryptionMode::None the call is skipped, which gives the clear reference file the same
    // drawing and no encryption.
    auto encrypt = [&] {
        if (mode != EncryptionMode::None) pdfw_set_encryption(ctx, mode, 0, 16, kOwner, kUser);
    };
    // Only one of these two calls runs, so encryption is set either before or after the
    // compression level, the order under test.
    if (encryptionFirst) encrypt();
    ctx->compression = compression;
    if (!encryptionFirst) encrypt();
    pdfw_begin_page(ctx, 200, 200);
    pdfw_puts(ctx, kContent);
    pdfw_end_page(ctx);
    ASSERT_EQ(pdfw_close(ctx), 1);
}

TEST(WriterEncryption, StreamsAreEncryptedAtEveryCompressionLevel) {
    TempDir dir;
    const std::string clear = dir.file("clear.pdf");
    write_drawn_page(clear, 0, EncryptionMode::None, false);
    const FileReport clearReport = report_of(clear, "");
    ASSERT_EQ(clearReport.pageContents.size(), 1u);

    // Eight runs, from two modes, two levels and both orders, each overwriting out.pdf.
    for (EncryptionMode mode : {EncryptionMode::Rc4V2, EncryptionMode::Aes128}) {
        for (int compression : {0, 6}) {
            for (bool encryptionFirst : {true, false}) {
                SCOPED_TRACE(std::string(mode == EncryptionMode::Aes128 ? "AES" : "RC4") +
                             ", level " + std::to_string(compression) +
                             (encryptionFirst ? ", encryption first" : ", level first"));
                const std::string path = dir.file("out.pdf");
                write_drawn_page(path, compression, mode, encryptionFirst);
                // At level 6 deflate alone would hide the text, so this check has force mainly at
                // level 0; the content comparison below then shows that the bodies decrypt back to
                // the same drawing.
                EXPECT_EQ(read_file(path).find(kContent), std::string::npos);
                FileReport report = report_of(path, kUser);
                EXPECT_TRUE(report.encrypted);
                EXPECT_EQ(report.pageContents, clearReport.pageContents);
                // An empty string means the checker found no problems when opening with the user
                // password.
                EXPECT_EQ(check_problems(path, kUser), "");
            }
        }
    }
}

// Pixels of the colour in a binary PNM image (P6, 8 bits).
int pixels_of(const std::string& pnm, unsigned char r, unsigned char g, unsigned char b) {
    // Skips the four header fields of a P6 image (magic, width, height and maximum value), each
    // with the whitespace before it; a short string stops the loop early.
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < pnm.size(); ++fields) {
        while (at < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
        while (at < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[at]))) ++at;
    }
    // Steps over the single whitespace byte that ends the header, e.g. the newline after 255, so
    // that at points at the first pixel's red byte.
    ++at;
    int count = 0;
    // at + 2 < size keeps whole triples only, so a trailing partial pixel is ignored; each
    // matching triple adds the comparison's 1.
    for (; at + 2 < pnm.size(); at += 3) {
        count += static_cast<unsigned char>(pnm[at]) == r &&
                 static_cast<unsigned char>(pnm[at + 1]) == g &&
                 static_cast<unsigned char>(pnm[at + 2]) == b;
    }
    return count;
}

// Each protection scheme is applied to the same four-page source, which then gets a stamp on page
// 1 and one new page in a single appended update.
TEST(WriterEncryption, StampsAndNewPagesOfAnEncryptedSource) {
    for (Protection protection : {Protection::Rc4_40, Protection::Rc4CryptFilter,
                                  Protection::DirectDict, Protection::Aes256}) {
        SCOPED_TRACE(protection_name(protection));
        TempDir dir;
        const std::string plain = dir.file("plain.pdf");
        const std::string path = dir.file("source.pdf");
        write_file(plain, import_fixtures::inherited_source());
        ASSERT_TRUE(protect(plain, path, protection, kUser, kOwner));
        // The protected bytes are kept to show later that the update only appends to them.
        const std::string before = read_file(path);
        const FileReport expected = report_of(path, kUser);

        auto doc = import_fixtures::open_source(path, kUser);
        ASSERT_TRUE(doc->isOk());
        PdfWriter* ctx = pdfw_from_source_document(doc.get(), nullptr);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(pdfw_begin_page_update(ctx, doc.get(), 1), 3);
        StampGeometry g;
        ASSERT_TRUE(pdfw_stamp_geometry(ctx, &g));
        // The magenta square is placed from the reported stamp geometry, 10 units in from its
        // origin, instead of at fixed page coordinates.
        pdfw_printf(ctx, "1 0 1 rg %f %f 40 40 re f\n", g.x + 10, g.y + 10);
        pdfw_end_page_update(ctx, doc.get(), 1);
        // The rendering checks below expect this blue page first and the stamped page second among
        // the five pages.
        pdfw_begin_page(ctx, 200, 100, 1);
        pdfw_puts(ctx, "0 0 1 rg 0 0 200 100 re f\n");
        pdfw_end_page(ctx);
        pdfw_set_page_changed(ctx);
        ASSERT_EQ(pdfw_close_from_source(ctx, doc.get()), 1);
        doc.reset();

        const std::string after = read_file(path);
        EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
        FileReport user = report_of(path, kUser);
        // Equal parameters and an equal first ID show that the appended objects use the source's
        // encryption rather than new settings.
        EXPECT_EQ(user.parameters(), expected.parameters());
        EXPECT_EQ(user.firstId, expected.firstId);
        EXPECT_EQ(user.pageContents.size(), 5u);
        EXPECT_TRUE(report_of(path, kOwner).ownerPasswordMatched);
        EXPECT_EQ(check_problems(path, kUser), "");
        EXPECT_EQ(check_problems(path, kOwner), "");
        std::vector<std::string> pages = mutool_pages(path, kOwner);
        ASSERT_EQ(pages.size(), 5u);
        EXPECT_GT(pixels_of(pages[0], 0, 0, 255), 0);
        EXPECT_GT(pixels_of(pages[1], 255, 0, 255), 0);
    }
}

}  // namespace
