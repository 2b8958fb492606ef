/*
 * Checks the single-instance lock. A name can be held only once, both within this process and from
 * a forked child. The name is free again once its holder is destroyed. The lock file lies in the
 * runtime folder, or else in TMPDIR under a name carrying the effective user id. A symbolic link
 * standing where the lock file goes is refused. Each test makes a TempHome first, and the expected
 * paths take the runtime folder to be that home's run folder.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fixtures/temp_home.h"

namespace {

TEST(SingleInstance, ASecondLockUnderTheSameNameFails) {
    TempHome home;
    SingleInstanceLock first;
    ASSERT_EQ(first.acquire("sheafwright"), InstanceLockResult::Acquired);
    {
        SingleInstanceLock second;
        EXPECT_EQ(second.acquire("sheafwright"), InstanceLockResult::AlreadyRunning);
        // A different name is a separate lock, so it is granted while the first name is still
        // held.
        SingleInstanceLock other;
        EXPECT_EQ(other.acquire("sheafwright-copy"), InstanceLockResult::Acquired);
    }
    // Another process is refused as well.
    pid_t child = fork();
    // The child reports only through its exit status; _exit leaves without running the exit
    // handlers and test teardown it inherited from the parent.
    if (child == 0) {
        SingleInstanceLock inChild;
        _exit(inChild.acquire("sheafwright") == InstanceLockResult::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Destroying the holder gives the name back, so a later lock in the same process succeeds.
TEST(SingleInstance, ReleasedWhenTheHolderGoes) {
    TempHome home;
    {
        SingleInstanceLock first;
        ASSERT_EQ(first.acquire("sheafwright"), InstanceLockResult::Acquired);
    }
    SingleInstanceLock again;
    EXPECT_EQ(again.acquire("sheafwright"), InstanceLockResult::Acquired);
}

TEST(SingleInstance, LockFileLiesInTheRuntimeFolderElseTheTemporaryFolder) {
    TempHome home;
    EXPECT_EQ(instanceLockPath("sheafwright"), home.file("run/sheafwright.lock"));
    // With no runtime folder set, the lock falls back to TMPDIR, named with the name and the
    // effective user id.
    home.setEnv("XDG_RUNTIME_DIR", std::nullopt);
    home.setEnv("TMPDIR", home.file("tmp"));
    std::filesystem::create_directories(home.file("tmp"));
    const std::string fallback =
        home.file("tmp/sheafwright-" + std::to_string(geteuid()) + ".lock");
    EXPECT_EQ(instanceLockPath("sheafwright"), fallback);
    // A runtime folder that does not exist falls back the same way.
    home.setEnv("XDG_RUNTIME_DIR", home.file("missing"));
    EXPECT_EQ(instanceLockPath("sheafwright"), fallback);

    SingleInstanceLock first;
    EXPECT_EQ(first.acquire("sheafwright"), InstanceLockResult::Acquired);
    // Acquiring creates the lock file itself as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(fallback));
    SingleInstanceLock second;
    EXPECT_EQ(second.acquire("sheafwright"), InstanceLockResult::AlreadyRunning);
}

TEST(SingleInstance, ALinkPlantedAsTheLockFileIsNotFollowed) {
    TempHome home;
    home.write("target", "keep");
    std::filesystem::create_symlink(home.file("target"), home.file("run/sheafwright.lock"));
    SingleInstanceLock lock;
    // A planted link yields Unavailable rather than AlreadyRunning, and the file it points to
    // keeps its bytes.
    EXPECT_EQ(lock.acquire("sheafwright"), InstanceLockResult::Unavailable);
    EXPECT_EQ(home.read("target"), "keep");
}

}  // namespace
