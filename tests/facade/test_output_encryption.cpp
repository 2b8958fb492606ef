// Protected outputs through the document facade: files encrypted with their
// own passwords and files that keep a source's protection (copies of its
// encryption, updates and rewrites of encrypted sources). qpdf, mutool and gs
// must open them with the right passwords only and see the same pages as in
// the clear file or the source.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "facade/pdf_document.h"
#include "tests/facade/facade_fixtures.h"
#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/protected_files.h"

using namespace facade_fixtures;
using namespace protected_files;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The same passwords as kUserPassword and kOwnerPassword of the fixtures.
constexpr char kUser[] = "user-pw";
constexpr char kOwner[] = "owner-pw";

// Three pages plus a /Lang catalog entry, so copies carry catalog data besides the page tree.
SourceOptions three_pages() {
    SourceOptions options;
    options.pages = 3;
    options.catalogExtra = "/Lang (en)";
    return options;
}

// Copies every page of source into a new output at path, with the source's
// information and catalog data, after protect has set its encryption.
template <typename Protect>
int copy_document(PdfDocument& source, const std::string& path, Protect protect) {
    PdfDocument output;
    if (output.newOutput(path.c_str(), 14) != 1) return 0;
    // protect runs before the first page is added, the only time encryption can still be set (see
    // SettingsOnlyBeforeTheFirstObject).
    int protectedResult = protect(output);
    for (int i = 1; i <= source.pageCount(); ++i) output.addPage(source.getPage(i), -1, -1);
    output.copyDocumentData(&source);
    int closed = output.close();
    // protect's result wins whenever it is not 1, so a refused setting is reported even when close
    // succeeds. The results of addPage and copyDocumentData are seen only through close.
    return protectedResult != 1 ? protectedResult : closed;
}

// One cipher of option 313, with what qpdf reports for it.
struct Cipher {
    const char* name;
    // code is the first number given to OutputEncryption; revision, version, bits and method are
    // what report_of must read back. For example, AES_128 is code 3 and reads back as R 4, V 4,
    // 128 bits, AESv2.
    int code;
    int revision, version, bits;
    const char* method;
};

// Prints only the name, so failing cases are told apart in gtest output.
void PrintTo(const Cipher& cipher, std::ostream* os) {
    *os << cipher.name;
}

class OwnPasswords : public testing::TestWithParam<Cipher> {};

INSTANTIATE_TEST_SUITE_P(Ciphers, OwnPasswords,
                         testing::Values(Cipher{"RC4_40", 40, 2, 1, 40, "RC4"},
                                         Cipher{"RC4_128", 128, 3, 2, 128, "RC4"},
                                         Cipher{"AES_128", 3, 4, 4, 128, "AESv2"}),
                         [](const testing::TestParamInfo<Cipher>& info) {
                             return std::string(info.param.name);
                         });

// A clear copy written through the same helper is the baseline. Each password set is then combined
// with each permission set, six files written over one path, and every file must open with the
// right passwords only and show the clear pages in qpdf, mutool and gs.
TEST_P(OwnPasswords, OpenInEveryReaderWithTheRightPasswordsOnly) {
    const Cipher& cipher = GetParam();
    struct Passwords {
        const char* name;
        const char* owner;
        const char* user;
    };
    const Passwords passwordSets[] = {
        {"user only", "", kUser},
        {"owner only", kOwner, ""},
        {"both", kOwner, kUser},
    };
    struct Permissions {
        int bits;
        int p;
    };
    // bits is the second number given to OutputEncryption, and p is the P value qpdf must report:
    // 0 gives -3904 (0xFFFFF0C0) and 7 gives -4 (0xFFFFFFFC).
    const Permissions permissionSets[] = {{0, -3904}, {7, -4}};

    TempDir dir;
    const std::string plain = write_source(dir.path(), three_pages(), Variant::Plain);
    PdfDocument source;
    ASSERT_EQ(source.open(plain.c_str(), nullptr, nullptr), 1);
    const std::string clear = dir.file("clear.pdf");
    // A protect that only returns 1 leaves the copy in clear.
    ASSERT_EQ(copy_document(source, clear, [](PdfDocument&) { return 1; }), 1);
    const FileReport clearReport = report_of(clear, "");
    const std::vector<std::string> mutoolClear = mutool_pages(clear, "");
    const std::vector<std::string> gsClear = gs_pages(clear, "");
    ASSERT_EQ(clearReport.pageContents.size(), 3u);
    ASSERT_EQ(mutoolClear.size(), 3u);
    ASSERT_EQ(gsClear.size(), 3u);

    for (const Passwords& passwords : passwordSets) {
        for (const Permissions& permissions : permissionSets) {
            SCOPED_TRACE(std::string(passwords.name) + ", bits " +
                         std::to_string(permissions.bits));
            const std::string path = dir.file("protected.pdf");
            ASSERT_EQ(copy_document(source, path,
                                    [&](PdfDocument& output) {
                                        return output.setOption(DocumentOption::OutputEncryption,
                                                                cipher.code, permissions.bits,
                                                                passwords.owner, passwords.user);
                                    }),
                      1);
            // An empty password string means that password is not set.
            const bool hasUser = *passwords.user != '\0';
            const bool hasOwner = *passwords.owner != '\0';

            // Opened with the user password (or none): an empty owner
            // password takes the user password.
            FileReport user = report_of(path, passwords.user);
            ASSERT_TRUE(user.encrypted);
            EXPECT_EQ(user.revision, cipher.revision);
            EXPECT_EQ(user.version, cipher.version);
            EXPECT_EQ(user.bits, cipher.bits);
            EXPECT_EQ(user.permissions, permissions.p);
            EXPECT_EQ(user.method, cipher.method);
            EXPECT_EQ(user.ownerPasswordMatched, !hasOwner);
            EXPECT_EQ(user.title, "Source title");
            if (hasOwner) {
                EXPECT_TRUE(report_of(path, passwords.owner).ownerPasswordMatched);
            }
            if (hasUser) {
                // A set user password must be needed: opening without one fails.
                EXPECT_FALSE(report_of(path, "").opened);
            }
            // Without a user password, the owner password serves for the checks below.
            const std::string password = hasUser ? passwords.user : passwords.owner;
            EXPECT_EQ(check_problems(path, password), "");

            const std::string decrypted = dir.file("decrypted.pdf");
            // qpdf decrypts with that password, and the page contents must equal the clear copy's,
            // so the encrypted file decodes to the same content streams.
            ASSERT_EQ(run_command("qpdf --decrypt --password='" + password + "' '" + path + "' '" +
                                  decrypted + "'"),
                      0);
            EXPECT_EQ(report_of(decrypted, "").pageContents, clearReport.pageContents);
            EXPECT_TRUE(mutool_pages(path, password) == mutoolClear);
            EXPECT_FALSE(report_of(path, "wrong").opened);
            if (!hasUser) {
                // With no user password, mutool opens the file without any.
                EXPECT_TRUE(mutool_pages(path, "") == mutoolClear);
            }
            // The permission bits change nothing that gs would show.
            if (permissions.bits != 0) continue;
            EXPECT_TRUE(gs_pages(path, password) == gsClear);
            if (hasUser) {
                EXPECT_TRUE(mutool_pages(path, "wrong").empty());
                EXPECT_TRUE(gs_pages(path, "wrong").empty());
            }
        }
    }
}

// The objects of an encrypted file outside its stream data, its trailer and
// its Encrypt dictionary, which stay in clear.
std::vector<std::string> object_texts(const std::string& pdf) {
    // Cuts the text at the last trailer, or keeps the whole file when there is none. It takes each
    // span from " obj " to the next endobj, drops the stream data after stream\r\n, and leaves out
    // the Encrypt dictionary, found by /Filter /Standard.
    std::vector<std::string> objects;
    std::string text = pdf.substr(0, pdf.rfind("trailer"));
    size_t at = 0;
    while ((at = text.find(" obj ", at)) != std::string::npos) {
        size_t end = text.find("endobj", at);
        std::string object = text.substr(at, end - at);
        size_t data = object.find("stream\r\n");
        if (data != std::string::npos) object = object.substr(0, data);
        if (object.find("/Filter /Standard") == std::string::npos) objects.push_back(object);
        // Starting the next search at endobj moves past this object.
        at = end;
    }
    return objects;
}

// The data of every stream of the file.
std::vector<std::string> stream_bodies(const std::string& pdf) {
    std::vector<std::string> bodies;
    size_t at = 0;
    // Data starts 8 bytes on, the length of stream followed by CR LF, and ends before \rendstream.
    while ((at = pdf.find("stream\r\n", at)) != std::string::npos) {
        at += 8;
        size_t end = pdf.find("\rendstream", at);
        bodies.push_back(pdf.substr(at, end - at));
        at = end;
    }
    return bodies;
}

// Runs RC4-40 and AES-128 with permission bits 3. Every string must be hex, AES strings and
// streams must be whole blocks with room for an initialization vector, and two equal strings in
// one object must encrypt alike under RC4 only.
TEST(OutputEncryption, StringsAndStreamsOfEachCipher) {
    TempDir dir;
    const std::string plain = write_source(dir.path(), three_pages(), Variant::Plain);
    PdfDocument source;
    ASSERT_EQ(source.open(plain.c_str(), nullptr, nullptr), 1);
    for (int code : {40, 3}) {
        const bool aes = code == 3;
        SCOPED_TRACE(aes ? "AES-128" : "RC4-40");
        const std::string path = dir.file("out.pdf");
        ASSERT_EQ(copy_document(source, path,
                                [code](PdfDocument& output) {
                                    // Title and, per the regex below, Subject get the same
                                    // nine-byte text.
                                    output.setInfo("Same text", nullptr, "Same text", nullptr,
                                                   nullptr, nullptr);
                                    return output.setOption(DocumentOption::OutputEncryption, code,
                                                            3, kOwner, kUser);
                                }),
                  1);
        EXPECT_EQ(report_of(path, kUser).permissions, -1324);
        const std::string pdf = read_file(path);
        // AES raises the header to 1.6; RC4-40 keeps 1.4.
        EXPECT_EQ(pdf.substr(0, 8), aes ? "%PDF-1.6" : "%PDF-1.4");

        std::regex hexString("<([0-9A-Fa-f]*)>");
        int strings = 0;
        for (const std::string& object : object_texts(pdf)) {
            // No literal (...) string may remain: every string of an object must be written as
            // hex.
            EXPECT_EQ(object.find('('), std::string::npos) << "a string in clear: " << object;
            for (auto it = std::sregex_iterator(object.begin(), object.end(), hexString);
                 it != std::sregex_iterator(); ++it, ++strings) {
                // Two hex digits per byte. Under AES a string is a 16-byte vector plus padded
                // blocks, so "Same text" (9 bytes) becomes 16 + 16 = 32 bytes, or 64 hex digits.
                size_t bytes = (*it)[1].length() / 2;
                if (aes) {
                    EXPECT_TRUE(bytes % 16 == 0 && bytes >= 32) << it->str();
                }
            }
            std::smatch same;
            if (std::regex_search(object, same,
                                  std::regex("/Title (<[0-9A-F]*>) /Subject (<[0-9A-F]*>)"))) {
                // RC4 uses one key per object, so equal text in one object gives equal bytes. AES,
                // with a different vector per string, must make them differ.
                EXPECT_EQ(same[1].str() == same[2].str(), !aes) << object;
            }
        }
        // More than four hex strings in all, so the checks above saw real content.
        EXPECT_GT(strings, 4);
        std::vector<std::string> bodies = stream_bodies(pdf);
        EXPECT_GE(bodies.size(), 4u);
        for (const std::string& body : bodies) {
            if (aes) {
                // AES streams likewise hold a vector and whole blocks: a multiple of 16 and at
                // least 32 bytes.
                EXPECT_TRUE(body.size() % 16 == 0 && body.size() >= 32) << body.size();
            }
        }
        EXPECT_EQ(check_problems(path, kUser), "");
        EXPECT_EQ(report_of(path, kUser).title, "Same text");
    }
}

// Encryption settings are taken only while the output has no object. Turning encryption on and
// then off leaves a clear file; after the first page both kinds of setting return 0, as does
// OutputEncryption on an opened source.
TEST(OutputEncryption, SettingsOnlyBeforeTheFirstObject) {
    TempDir dir;
    const std::string plain = write_source(dir.path(), three_pages(), Variant::Plain);
    PdfDocument source;
    ASSERT_EQ(source.open(plain.c_str(), nullptr, nullptr), 1);

    // Switched on, then off again: a clear file.
    const std::string off = dir.file("off.pdf");
    ASSERT_EQ(copy_document(source, off,
                            [](PdfDocument& output) {
                                output.setOption(DocumentOption::OutputEncryption, 3, 7, kOwner,
                                                 kUser);
                                return output.setOption(DocumentOption::OutputEncryption, 0, 0,
                                                        nullptr, nullptr);
                            }),
              1);
    FileReport clear = report_of(off, "");
    EXPECT_FALSE(clear.encrypted);
    EXPECT_EQ(clear.pageContents.size(), 3u);

    // Once an object is written, nothing can change: it would stand in clear.
    PdfDocument output;
    ASSERT_EQ(output.newOutput(dir.file("late.pdf").c_str(), 14), 1);
    ASSERT_EQ(output.addPage(source.getPage(1), -1, -1), 1);
    // Here the refusal is 0, unlike the -1 of a protection that cannot be kept.
    EXPECT_EQ(output.setOption(DocumentOption::OutputEncryption, 3, 7, kOwner, kUser), 0);
    EXPECT_EQ(output.setOption(DocumentOption::CopyEncryption, &source, 1), 0);
    // Nor on an opened source, whose updates keep its own encryption.
    EXPECT_EQ(source.setOption(DocumentOption::OutputEncryption, 3, 7, kOwner, kUser), 0);
}

// A protected source, and whether a new page on it goes through a temporary
// copy (its objects in object streams) instead of an update.
struct SourceCase {
    Protection protection;
    bool rewrite;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << protection_name(c.protection) << (c.rewrite ? ", rewritten" : "");
}

class SourceProtection : public testing::TestWithParam<SourceCase> {};

INSTANTIATE_TEST_SUITE_P(
    Handlers, SourceProtection,
    testing::Values(SourceCase{Protection::Rc4_40, false}, SourceCase{Protection::Rc4_128, false},
                    SourceCase{Protection::Rc4CryptFilter, false},
                    SourceCase{Protection::Aes128, false}, SourceCase{Protection::Aes256, false},
                    SourceCase{Protection::NoId, false}, SourceCase{Protection::LongId, false},
                    SourceCase{Protection::ClearMetadata, false},
                    SourceCase{Protection::DirectDict, false}, SourceCase{Protection::Rc4_40, true},
                    SourceCase{Protection::Aes256, true}),
    [](const testing::TestParamInfo<SourceCase>& info) {
        // gtest names allow only letters, digits and underscores, so every other character, such
        // as the space before rewritten, becomes '_'.
        std::string name = protection_name(info.param.protection);
        if (info.param.rewrite) name += " rewritten";
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The protected source must keep its handler, first ID and passwords in a copy made with
// CopyEncryption, and again after a blank page is added to it. Rewritten cases skip the copy and
// the prefix check.
TEST_P(SourceProtection, IsKeptByCopiesAndUpdates) {
    const SourceCase& c = GetParam();
    TempDir dir;
    const std::string plain = write_source(dir.path(), three_pages(), Variant::Plain);
    const std::string path = dir.file("source.pdf");
    ASSERT_TRUE(protect(plain, path, c.protection, kUser, kOwner, c.rewrite));
    // Only the NoId case has the missing-ID warning tolerated by check_problems.
    const std::string allowed = c.protection == Protection::NoId ? kMissingIdWarning : "";
    const FileReport expected = report_of(path, kUser);
    ASSERT_TRUE(expected.encrypted);
    ASSERT_EQ(expected.title, "Source title");
    const std::vector<std::string> pages = mutool_pages(path, kUser);
    ASSERT_EQ(pages.size(), 3u);

    // The checks of a file that must be protected as the source was.
    auto expectSourceProtection = [&](const std::string& file, size_t pageCount) {
        FileReport user = report_of(file, kUser);
        // The same encryption parameters and first ID as the source; under the standard handler
        // the first ID enters the key for revisions up to 4.
        EXPECT_EQ(user.parameters(), expected.parameters());
        EXPECT_TRUE(user.userPasswordMatched);
        EXPECT_EQ(user.firstId, expected.firstId);
        EXPECT_EQ(user.title, "Source title");
        EXPECT_EQ(user.pageContents.size(), pageCount);
        EXPECT_TRUE(report_of(file, kOwner).ownerPasswordMatched);
        EXPECT_EQ(check_problems(file, kOwner, allowed), "");
        std::vector<std::string> rendered = mutool_pages(file, kUser);
        ASSERT_EQ(rendered.size(), pageCount);
        // The source's pages must come last: with 4 pages, source page i must match rendered[1 +
        // i], so the added page is first.
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(rendered[pageCount - pages.size() + i] == pages[i]) << i;
    };

    if (!c.rewrite) {
        PdfDocument source;
        // Opened with only the user password, which must be enough to copy the encryption.
        ASSERT_EQ(source.open(path.c_str(), nullptr, kUser), 1);
        const std::string copy = dir.file("copy.pdf");
        ASSERT_EQ(copy_document(source, copy,
                                [&](PdfDocument& output) {
                                    return output.setOption(DocumentOption::CopyEncryption, &source,
                                                            1);
                                }),
                  1);
        expectSourceProtection(copy, 3);
    }

    const std::string before = read_file(path);
    PdfDocument updated;
    ASSERT_EQ(updated.open(path.c_str(), nullptr, kUser), 1);
    // The new blank page must land before the three source pages, as the index checks of
    // expectSourceProtection require.
    ASSERT_EQ(updated.addPage(PageSpec(), 0, 1), 1);
    ASSERT_EQ(updated.close(), 1);
    const std::string after = read_file(path);
    if (!c.rewrite) {
        // Without a rewrite the change is an update: the old bytes stay as the file's prefix.
        EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
    }
    expectSourceProtection(path, 4);
}

// An Encrypt dictionary with Identity filters opens without a password. CopyEncryption must fail
// with -1, the output must refuse its page and its close, and nothing may be written, while an
// update of the source itself still works.
TEST(OutputEncryption, AProtectionThatCannotBeKeptWritesNothing) {
    // An Encrypt dictionary whose crypt filters are Identity: the reader takes
    // the objects as they stand, without a password, so no key vouches for a
    // copy of the handler.
    TempDir dir;
    std::string pdf = flat_pdf({"/MediaBox [0 0 200 200]"}, "");
    // The last trailer; 11 is the length of "trailer\n<< ", so the entry goes right after the
    // opening <<.
    size_t at = pdf.rfind("trailer\n<< ");
    ASSERT_NE(at, std::string::npos);
    pdf.insert(at + 11,
               "/Encrypt << /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM "
               "/AESV2 >> >> /StmF /Identity /StrF /Identity /P -4 /O <" +
                   std::string(64, '1') + "> /U <" + std::string(64, '2') + "> >> ");
    const std::string path = dir.file("identity.pdf");
    write_file(path, pdf);
    PdfDocument source;
    ASSERT_EQ(source.open(path.c_str(), nullptr, nullptr), 1);
    PdfDocument output;
    const std::string out = dir.file("out.pdf");
    ASSERT_EQ(output.newOutput(out.c_str(), 14), 1);
    EXPECT_EQ(output.setOption(DocumentOption::CopyEncryption, &source, 1), -1);
    EXPECT_EQ(output.addPage(source.getPage(1), -1, -1), -1);
    EXPECT_EQ(output.close(), -1);
    // Neither out.pdf nor a temporary file may remain.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"identity.pdf"});

    // A new page on it is an update in clear that repeats the Encrypt entry.
    ASSERT_EQ(source.addPage(PageSpec(), 0, 1), 1);
    ASSERT_EQ(source.close(), 1);
    const std::string updated = read_file(path);
    // The update's trailer is the last one, and it must repeat the Identity Encrypt entry.
    const std::string trailer = updated.substr(updated.rfind("trailer"));
    EXPECT_NE(trailer.find("/StmF /Identity"), std::string::npos) << trailer;
    PdfDocument reopened;
    ASSERT_EQ(reopened.open(path.c_str(), nullptr, nullptr), 1);
    // The one source page plus the added one.
    EXPECT_EQ(reopened.pageCount(), 2);
}

}  // namespace
