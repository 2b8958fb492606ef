/*
 * Tests sealing and opening short texts with a key file kept per user. protectText gives lowercase
 * hex that unprotectText turns back into the text, and sealing the same text twice gives different
 * values. Any value that is changed, cut, extended, not hex, or sealed under another data folder
 * opens to empty. The key file is made only by sealing, with mode 0600 and 32 bytes, and later
 * seals reuse it. Both directions give empty while others can read the file.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/fixtures/temp_home.h"

namespace {

TEST(Protect, RoundTrips) {
    TempHome home;
    // The texts include empty, bytes above 127, INI punctuation, 255 bytes and an inner NUL; the
    // explicit length 10 keeps the NUL and what follows it.
    const std::string texts[] = {"secret", "", "p\xC3\xA4ss w=rd;#[x]", std::string(255, 'z'),
                                 std::string("nul\0inside", 10)};
    for (const std::string& text : texts) {
        std::string sealed = protectText(text);
        ASSERT_FALSE(sealed.empty());
        EXPECT_EQ(sealed.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(unprotectText(sealed), text);
    }
}

TEST(Protect, SealingTwiceGivesDifferentValues) {
    TempHome home;
    std::string first = protectText("same");
    std::string second = protectText("same");
    EXPECT_NE(first, second);
    EXPECT_EQ(unprotectText(first), "same");
    EXPECT_EQ(unprotectText(second), "same");
}

TEST(Protect, AnythingElseReadsAsEmpty) {
    TempHome home;
    const std::string sealed = protectText("hunter2");
    ASSERT_EQ(unprotectText(sealed), "hunter2");

    struct Case {
        std::string_view name;
        std::string stored;
    };
    std::vector<Case> cases = {
        {"plain text", "hunter2"},
        {"empty", ""},
        {"odd length", sealed.substr(1)},
        {"not hex", sealed.substr(0, sealed.size() - 1) + "g"},
        {"cut short", sealed.substr(0, sealed.size() - 2)},
        {"too short to hold a tag", sealed.substr(0, 40)},
        {"byte appended", sealed + "00"},
    };
    // Every byte tampered with in turn: version, nonce, text and tag.
    for (std::size_t i = 0; i < sealed.size(); i += 2) {
        // Each even index starts one byte's two hex digits. Setting its first digit to 0, or to 1
        // if it already was 0, always changes that byte.
        std::string tampered = sealed;
        tampered[i] = tampered[i] == '0' ? '1' : '0';
        cases.push_back({"tampered byte", tampered});
    }
    for (const Case& c : cases) EXPECT_EQ(unprotectText(c.stored), "") << c.name << " " << c.stored;
}

TEST(Protect, AnotherUsersSecretCannotOpenIt) {
    TempHome home;
    const std::string sealed = protectText("hunter2");
    // Moving XDG_DATA_HOME makes the helpers use a different key file, so the value sealed before
    // no longer opens.
    home.setEnv("XDG_DATA_HOME", home.file("other-user"));
    EXPECT_EQ(unprotectText(sealed), "");
    // The other user's own values work for them.
    EXPECT_EQ(unprotectText(protectText("theirs")), "theirs");
}

TEST(Protect, SecretFileIsPrivateAndKept) {
    TempHome home;
    const std::string path = protectSecretPath();
    EXPECT_EQ(path, home.file(".local/share/Pellwyn/Sheafwright/secret.key"));
    EXPECT_FALSE(std::filesystem::exists(path));
    // This value has the length of a sealed value but cannot open; reading it must not create the
    // key file, which only sealing does.
    EXPECT_EQ(unprotectText("01" + std::string(2 * (12 + 4 + 16), '0')), "");
    EXPECT_FALSE(std::filesystem::exists(path)) << "reading alone made a secret";

    const std::string sealed = protectText("x");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the owner's read and write bits are set, and the key file holds 32 bytes.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    const std::string secret = home.read(".local/share/Pellwyn/Sheafwright/secret.key");
    protectText("y");
    // A later seal leaves the key file byte for byte as it was, so earlier values still open.
    EXPECT_EQ(home.read(".local/share/Pellwyn/Sheafwright/secret.key"), secret);
    EXPECT_EQ(unprotectText(sealed), "x");
}

TEST(Protect, ASecretOthersCanReadIsNotTrusted) {
    TempHome home;
    const std::string sealed = protectText("x");
    // While others can read the file, opening and sealing both give empty. Restoring 0600 makes
    // the earlier value open again, which shows the file was not replaced.
    ASSERT_EQ(chmod(protectSecretPath().c_str(), 0644), 0);
    EXPECT_EQ(unprotectText(sealed), "");
    EXPECT_EQ(protectText("y"), "");
    ASSERT_EQ(chmod(protectSecretPath().c_str(), 0600), 0);
    EXPECT_EQ(unprotectText(sealed), "x");
}

}  // namespace
