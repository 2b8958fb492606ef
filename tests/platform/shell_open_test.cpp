#include "platform/shell_open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Puts a stand-in xdg-open first on PATH that records its arguments, one per
// line after their count, in a file named after the call.
void installRecordingOpener(TempHome& home) {
    home.write("bin/xdg-open",
               "#!/bin/sh\n"
               "out=\"$RECORD_DIR/record\"\n"
               "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(home.file("bin/xdg-open"), fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    home.setEnv("PATH", home.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    home.setEnv("RECORD_DIR", home.path());
}

// The opener runs in a process of its own, which a busy machine may take
// seconds to start: a minute passes before it is taken to have hung.
std::string waitForRecord(const TempHome& home) {
    for (int i = 0; i < 6000 && !fs::exists(home.file("record")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string record = home.read("record");
    fs::remove(home.file("record"));
    return record;
}

TEST(ShellOpen, PassesTheTargetAsOneUntouchedArgument) {
    TempHome home;
    installRecordingOpener(home);
    ASSERT_EQ(chdir(home.path().c_str()), 0);
    struct Case {
        std::string target;
        std::string expected;
    };
    const Case cases[] = {
        {home.file("My Doc/out.pdf"), home.file("My Doc/out.pdf")},
        {"/tmp/a b; touch pwned $(touch pwned2) `touch pwned3` 'q\" *.pdf",
         "/tmp/a b; touch pwned $(touch pwned2) `touch pwned3` 'q\" *.pdf"},
        {"https://example.org/?a=1&b=2", "https://example.org/?a=1&b=2"},
        {"--help", home.file("--help")},
    };
    for (const Case& c : cases) {
        openWithShell(c.target);
        EXPECT_EQ(waitForRecord(home), "1\n" + c.expected + "\n") << c.target;
    }
    EXPECT_FALSE(fs::exists(home.file("pwned")));
    EXPECT_FALSE(fs::exists(home.file("pwned2")));
    EXPECT_FALSE(fs::exists(home.file("pwned3")));
    ASSERT_EQ(chdir("/"), 0);
}

TEST(ShellOpen, AMissingOpenerOrTargetIsIgnored) {
    TempHome home;
    home.setEnv("PATH", home.file("empty-bin"));
    openWithShell(home.file("doc.pdf"));
    installRecordingOpener(home);
    openWithShell("");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(home.file("record")));
}

}  // namespace
