/*
 * Opens documents end to end. document_of builds an n-page file with PdfBuilder, it is written to
 * a temporary directory and opened through open_doc as a SourceDocument, and page_content reads
 * each page's stream back through the catalog and cross-reference table. The tests cover damaged
 * headers and tables, file-name case fallback, the progress counter and read-only files. They also
 * cover the standard security handler across revisions on files encrypted by the qpdf command,
 * crypt filter variants, and warnings kept per document. Expected page text is always the exact
 * content stream that document_of wrote.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "codecs/byte_source.h"
#include "pdf/cross_ref_table.h"
#include "document/document_catalog.h"
#include "support/grow_string.h"
#include "pdf/object.h"
#include "pdf/security_handler.h"
#include "document/source_document.h"
#include "tests/fixtures/pdf_builder.h"

using namespace testing_support;

namespace {
// A document of n pages, each with a one-line content stream naming its number.
PdfBuilder document_of(int pages, const std::string& version = "1.4") {
    // The catalog and page tree are reserved before any content or page object, so they become
    // objects 1 and 2; later tests rely on this when they replace object 1 or name it as /Root.
    PdfBuilder pdf(version);
    int catalog = pdf.reserve();
    int tree = pdf.reserve();
    std::string kids;
    for (int i = 1; i <= pages; ++i) {
        int content = pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj ET");
        int page = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /Contents " +
                           std::to_string(content) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
    // MediaBox is set only on the page tree, so each page must inherit it; the first test reads
    // 400 as the page's y2.
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 300 400] >>");
    return pdf;
}

std::unique_ptr<SourceDocument> open_doc(const std::string& path, const char* owner = nullptr,
                                         const char* user = nullptr, int* progress = nullptr) {
    // The password strings are freed when open_doc returns, while the path GrowString is passed
    // with new and not freed here; null arguments stay null.
    std::unique_ptr<GrowString> o(owner ? new GrowString(owner) : nullptr);
    std::unique_ptr<GrowString> u(user ? new GrowString(user) : nullptr);
    return std::make_unique<SourceDocument>(new GrowString(path.c_str()), o.get(), u.get(), nullptr, 0,
                                            progress);
}

// The decoded content of page i, read through the document's objects.
std::string page_content(SourceDocument& doc, int i) {
    PageEntry* page = doc.getCatalog()->getPage(i);
    PdfValue stream;
    page->getContents().fetch(doc.getXRef(), &stream);
    std::string out;
    if (stream.isStream()) {
        ByteSource* s = stream.u.stream;
        // The stream is reset before reading and closed afterwards; getByte returns -1 at its end.
        s->reset();
        for (int c; (c = s->getByte()) != -1;) out += static_cast<char>(c);
        s->close();
    }
    // Frees the fetched value whether or not it turned out to be a stream.
    stream.free();
    return out;
}
}  // namespace

TEST(SourceDocumentTest, OpensAndReachesEveryPage) {
    TempDir dir;
    write_file(dir.file("a.pdf"), document_of(3).build());
    auto doc = open_doc(dir.file("a.pdf"));
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getError(), DocumentError::None);
    EXPECT_DOUBLE_EQ(doc->getVersion(), 1.4);
    ASSERT_EQ(doc->getNumPages(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(page_content(*doc, i), "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj ET");
        // Each page's reference number counts as a page object, while object 1, the catalog, does
        // not.
        EXPECT_TRUE(doc->isPageObject(doc->getCatalog()->getPageRef(i).num));
        EXPECT_EQ(doc->getCatalog()->getPage(i)->getAttrs()->getMediaBox().y2, 400);
    }
    EXPECT_FALSE(doc->isPageObject(1));
}

TEST(SourceDocumentTest, DamagedFilesStillOpen) {
    struct Case {
        Damage damage;
        std::string version;
    } cases[] = {{Damage::None, "1.8"},           {Damage::None, "2.0"},
                 {Damage::JunkBeforeHeader, "1.4"}, {Damage::WrongStartXref, "1.4"},
                 {Damage::MissingXref, "1.4"}};
    // Versions 1.8 and 2.0 are undamaged headers, and the other cases damage a 1.4 file; every one
    // must still reach both pages and the second page's text.
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir.file("d.pdf"), document_of(2, c.version).build(c.damage));
        auto doc = open_doc(dir.file("d.pdf"));
        ASSERT_TRUE(doc->isOk()) << static_cast<int>(c.damage) << " " << c.version;
        ASSERT_EQ(doc->getNumPages(), 2);
        EXPECT_EQ(page_content(*doc, 2), "BT /F1 12 Tf 72 720 Td (Page 2) Tj ET");
    }
}

TEST(SourceDocumentTest, DamagedCatalogIsRebuiltByScanning) {
    TempDir dir;
    std::string bytes = document_of(2).build();
    // Point the table entry of the catalog (object 1) at the wrong place.
    size_t entry = bytes.find("xref\n0 ") ;
    ASSERT_NE(entry, std::string::npos);
    // Skips past the xref line and the subsection header line to the first entry, then 20 bytes,
    // the fixed entry length, to reach object 1's entry, whose first 10 characters are its offset.
    size_t firstEntry = bytes.find('\n', bytes.find('\n', entry) + 1) + 1 + 20;
    // Offset 1 points inside the header, so the catalog can only be found by scanning the file.
    bytes.replace(firstEntry, 10, "0000000001");
    write_file(dir.file("c.pdf"), bytes);
    auto doc = open_doc(dir.file("c.pdf"));
    ASSERT_TRUE(doc->isOk());
    EXPECT_EQ(doc->getNumPages(), 2);
}

TEST(SourceDocumentTest, MissingAndCaseChangedNames) {
    TempDir dir;
    mkdir(dir.file("Sub").c_str(), 0755);
    write_file(dir.file("Sub/report.pdf"), document_of(1).build());
    // Only the case of the file name differs here, and the file is still found.
    EXPECT_TRUE(open_doc(dir.file("Sub/Report.PDF"))->isOk());
    // Only the file's own name changes case: "sub" is another folder on Linux.
    auto other = open_doc(dir.file("SUB/report.pdf"));
    EXPECT_FALSE(other->isOk());
    EXPECT_EQ(other->getError(), DocumentError::OpenFailed);
    EXPECT_EQ(open_doc(dir.file("none.pdf"))->getError(), DocumentError::OpenFailed);
}

TEST(SourceDocumentTest, ProgressRisesWhilePagesAreFlagged) {
    struct Case {
        int pages, rises;
    } cases[] = {{3, 3}, {8, 8}, {80, 8}};
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir.file("p.pdf"), document_of(c.pages).build());
        int progress = 0;
        auto doc = open_doc(dir.file("p.pdf"), nullptr, nullptr, &progress);
        ASSERT_TRUE(doc->isOk());
        // The counter ends at 7 plus the expected rises: one per page for 3 and 8 pages, but still
        // 8 for 80 pages, so 80 pages give 15.
        EXPECT_EQ(progress, 7 + c.rises) << c.pages;
    }
}

TEST(SourceDocumentTest, ReadOnlyFileOpensForReading) {
    TempDir dir;
    // The directory is made traversable so that a child running as another user can reach the
    // file.
    chmod(dir.path().c_str(), 0755);
    std::string path = dir.file("ro.pdf");
    write_file(path, document_of(1).build());
    chmod(path.c_str(), 0444);
    // Root may write any file, so the open runs as an unprivileged user when needed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit so that the parent's exit handlers do not run in it. It exits with
    // 3 when setuid fails and 1 when a check fails, and the parent expects 0.
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0) _exit(3);
        auto doc = open_doc(path);
        _exit(doc->isOk() && !doc->isWritable() && doc->getNumPages() == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Once the file is writable again, the document opens as writable.
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(open_doc(path)->isWritable());
}

namespace {
struct EncryptionCase {
    const char* name;
    std::string qpdfArgs;  // after --encrypt USER OWNER
};

std::string encrypt_fixture(const TempDir& dir, const std::string& user, const std::string& owner,
                            const std::string& args, const std::string& plain) {
    std::string out = dir.file("enc.pdf");
    // Passwords are single-quoted for the shell, so an empty one is passed as ''; every call
    // writes the same enc.pdf, replacing the previous output.
    std::string cmd = "qpdf --allow-weak-crypto --encrypt '" + user + "' '" + owner + "' " + args +
                      " -- " + plain + " " + out;
    std::string log;
    int status = run_command(cmd, &log);
    EXPECT_TRUE(status == 0 || status == 3) << cmd << "\n" << log;
    return out;
}
}  // namespace

TEST(SecurityHandlerTest, StandardHandlerRevisions) {
    const EncryptionCase cases[] = {
        {"RC4 40-bit", "40"},
        {"RC4 128-bit", "128 --use-aes=n"},
        {"AES-128", "128 --use-aes=y"},
        {"AES-256 rev 5", "256 --force-R5"},
        {"AES-256 rev 6", "256"},
    };
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, document_of(2).build());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = encrypt_fixture(dir, "user", "owner", c.qpdfArgs, plain);
        // Wrong passwords and no passwords both fail with NoPassword, because this user password
        // is not empty.
        auto wrong = open_doc(path, "nope", "nope");
        EXPECT_FALSE(wrong->isOk());
        EXPECT_EQ(wrong->getError(), DocumentError::NoPassword);
        EXPECT_EQ(open_doc(path)->getError(), DocumentError::NoPassword);

        auto asUser = open_doc(path, "user", "user");
        ASSERT_TRUE(asUser->isOk());
        // The user password opens the file without owner rights, while the owner password below
        // sets isOwnerOk to 1.
        EXPECT_EQ(asUser->getXRef()->isOwnerOk(), 0);
        EXPECT_EQ(page_content(*asUser, 2), "BT /F1 12 Tf 72 720 Td (Page 2) Tj ET");

        auto asOwner = open_doc(path, "owner", "owner");
        ASSERT_TRUE(asOwner->isOk());
        EXPECT_EQ(asOwner->getXRef()->isOwnerOk(), 1);
        EXPECT_EQ(page_content(*asOwner, 1), "BT /F1 12 Tf 72 720 Td (Page 1) Tj ET");

        // With an empty user password, passing empty strings opens the file as user only.
        std::string emptyUser = encrypt_fixture(dir, "", "owner", c.qpdfArgs, plain);
        auto blank = open_doc(emptyUser, "", "");
        ASSERT_TRUE(blank->isOk());
        EXPECT_EQ(blank->getXRef()->isOwnerOk(), 0);
    }
}

// With EncryptMetadata false the metadata stream is stored in clear while
// every other stream is encrypted: reading must not decrypt it.
TEST(SecurityHandlerTest, ClearMetadataIsReadAsStored) {
    const EncryptionCase cases[] = {
        {"AES-128", "128 --use-aes=y --cleartext-metadata"},
        {"RC4 128-bit V4", "128 --use-aes=n --force-V4 --cleartext-metadata"},
        {"AES-256", "256 --cleartext-metadata"},
        {"AES-128 metadata encrypted", "128 --use-aes=y"},
    };
    const std::string xmp = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    TempDir dir;
    PdfBuilder pdf = document_of(1);
    // The metadata stream is added and object 1, the catalog, is replaced to point at it before
    // the file is encrypted.
    int meta = pdf.addStream("/Type /Metadata /Subtype /XML", xmp);
    pdf.set(1, "<< /Type /Catalog /Pages 2 0 R /Metadata " + std::to_string(meta) + " 0 R >>");
    std::string plain = dir.file("plain.pdf");
    write_file(plain, pdf.build());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_doc(encrypt_fixture(dir, "", "owner", c.qpdfArgs, plain));
        ASSERT_TRUE(doc->isOk());
        PdfValue catalog, stream;
        PdfRef root = doc->getXRef()->getRoot();
        ASSERT_TRUE(doc->getXRef()->fetch(root.num, root.gen, &catalog)->isDict());
        // The test expects lookup to yield the stream itself; the stream is read after the catalog
        // value has been freed.
        catalog.u.dict->lookup("Metadata", &stream);
        catalog.free();
        std::string text;
        if (stream.isStream()) {
            ByteSource* s = stream.u.stream;
            s->reset();
            for (int ch; (ch = s->getByte()) != -1;) text += static_cast<char>(ch);
            s->close();
        }
        stream.free();
        // The last case does encrypt the metadata, so there the text matches only if it is
        // decrypted.
        EXPECT_EQ(text, xmp);
        EXPECT_EQ(page_content(*doc, 1), "BT /F1 12 Tf 72 720 Td (Page 1) Tj ET");
    }
}

// Most protected files have only an owner password: an open without any
// password tries the empty one, as user and as owner, under every revision.
TEST(SecurityHandlerTest, EmptyPasswordsWithoutAnyPasswordGiven) {
    const EncryptionCase cases[] = {
        {"RC4 40-bit", "40"},           {"RC4 128-bit", "128 --use-aes=n"},
        {"AES-128", "128 --use-aes=y"}, {"AES-256 rev 5", "256 --force-R5"},
        {"AES-256 rev 6", "256"},
    };
    TempDir dir;
    std::string plain = dir.file("plain.pdf");
    write_file(plain, document_of(1).build());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only an owner password is set, so an open with none succeeds through the empty user
        // password, without owner rights.
        auto userOnly = open_doc(encrypt_fixture(dir, "", "owner", c.qpdfArgs, plain));
        ASSERT_TRUE(userOnly->isOk());
        EXPECT_EQ(userOnly->getXRef()->isOwnerOk(), 0);
        EXPECT_EQ(page_content(*userOnly, 1), "BT /F1 12 Tf 72 720 Td (Page 1) Tj ET");
        // Reopens that same file with wrong passwords; the given passwords are not replaced by the
        // empty one, so the open fails.
        EXPECT_EQ(open_doc(dir.file("enc.pdf"), "wrong", "wrong")->getError(),
                  DocumentError::NoPassword);
        // With both passwords empty, the empty owner password also matches and grants owner
        // rights.
        auto bothEmpty = open_doc(encrypt_fixture(dir, "", "", c.qpdfArgs, plain));
        ASSERT_TRUE(bothEmpty->isOk());
        EXPECT_EQ(bothEmpty->getXRef()->isOwnerOk(), 1);
    }
}

TEST(SecurityHandlerTest, CryptFilterVariants) {
    struct Case {
        const char* name;
        std::string encrypt;  // the encryption dictionary
        bool opens;
    } cases[] = {
        {"identity", "<< /Filter /Standard /V 4 /R 4 /O <" + std::string(64, '0') + "> /U <" +
                         std::string(64, '0') + "> /P -4 /CF << /StdCF << /CFM /V2 >> >> /StmF /Identity /StrF /Identity >>",
         true},
        {"different filters", "<< /Filter /Standard /V 4 /R 4 /O <" + std::string(64, '0') + "> /U <" +
                                  std::string(64, '0') + "> /P -4 /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF /Identity >>",
         false},
        {"other handler", "<< /Filter /Adobe.PubSec /V 4 /R 4 >>", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        PdfBuilder pdf = document_of(1);
        // The encryption dictionary is added as its own object and named from the trailer along
        // with /ID. The identity case is expected to open, while StdCF streams with Identity
        // strings and a non-Standard filter are expected to fail with NoPassword.
        int enc = pdf.add(c.encrypt);
        pdf.setTrailer("/Root 1 0 R /Encrypt " + std::to_string(enc) + " 0 R /ID [<00112233> <00112233>]");
        write_file(dir.file("cf.pdf"), pdf.build());
        auto doc = open_doc(dir.file("cf.pdf"));
        // isOk() is turned into a bool, so any nonzero value counts as open.
        EXPECT_EQ(doc->isOk() != 0, c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(doc->getError(), DocumentError::NoPassword) << c.name;
        }
    }
}

TEST(SourceDocumentWarnings, RepairsAreKeptWithTheDocument) {
    TempDir dir;
    PdfBuilder pdf = document_of(2);
    write_file(dir.file("clean.pdf"), pdf.build());
    write_file(dir.file("damaged.pdf"), pdf.build(Damage::WrongStartXref));

    auto clean = open_doc(dir.file("clean.pdf"));
    ASSERT_TRUE(clean->isOk());
    EXPECT_EQ(clean->getWarnings().total(), 0);

    auto damaged = open_doc(dir.file("damaged.pdf"));
    ASSERT_TRUE(damaged->isOk());
    EXPECT_EQ(damaged->getNumPages(), 2);
    EXPECT_GT(damaged->getWarnings().total(), 0);
    // On failure, the first kept message is printed to show what was recorded instead.
    EXPECT_TRUE(damaged->getWarnings().contains("xref")) << damaged->getWarnings().kept()[0].message;
    // The clean document's sink saw none of the other document's reports.
    EXPECT_EQ(clean->getWarnings().total(), 0);
}
