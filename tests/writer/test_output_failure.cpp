// Failed writes: a full file size limit, short writes, a failing allocator and
// zlib refusing to start are remembered and reported by the close, and no
// file, complete or torn, is left behind. A target is replaced only by a
// complete file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/fixtures/pdf_builder.h"
#include "tests/fixtures/pdf_checks.h"
#include "writer/doc_info.h"
#include "writer/new_file.h"
#include "writer/output_stream.h"
#include "writer/page_writer.h"
#include "writer/pdf_writer.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using namespace writer_checks;

namespace {

// Lists bare file names in dir; an empty set shows that neither the target nor any temporary file
// was left.
std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Returns permission bits only; a path that cannot be stat'ed gives 0, which no expected mode
// equals.
unsigned mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Pages with some content, so that every page flush writes to the file.
void add_pages(PdfWriter* ctx, int pages) {
    for (int i = 0; i < pages; ++i) {
        pdfw_begin_page(ctx, 612, 792);
        for (int k = 0; k < 20; ++k)
            pdfw_printf(ctx, "%d %d m %d %d l S\n", k, i, 600 - k, 700 - i);
        pdfw_end_page(ctx);
    }
}

// Runs fn in a child process and returns its exit status (-1 when it died).
template <typename Fn>
int in_child(Fn fn) {
    // The child ends with _exit, so gtest and atexit handlers do not run twice, and any limits or
    // identities it changes never reach the test process.
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which fails every check for status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Claims that half the requested bytes were written, e.g. 50 of 100, so every write through it
// comes up short.
int64_t short_write(PdfWriter*, const uint8_t*, int64_t n) {
    return n / 2;
}

// Any single request, new or resized, larger than this many bytes gets null; smaller ones go to
// the default allocator.
size_t g_allocLimit = 0;
void* limited_alloc(PdfWriter* ctx, size_t size, const char* caller) {
    return size > g_allocLimit ? nullptr : pdfw_default_alloc(ctx, size, caller);
}
void* limited_realloc(PdfWriter* ctx, void* block, size_t size, const char* caller) {
    return size > g_allocLimit ? nullptr : pdfw_default_realloc(ctx, block, size, caller);
}

}  // namespace

TEST(OutputFailure, FileSizeLimitFailsTheCloseAndLeavesNoFile) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    // The size of the complete file tells where to cut.
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    add_pages(ctx, 200);
    ASSERT_EQ(pdfw_close(ctx), 1);
    // The cut points below derive from this size: 100 bytes cuts the file early, and full - 1
    // drops only the last byte.
    auto full = static_cast<rlim_t>(std::filesystem::file_size(path));
    std::filesystem::remove(path);

    struct Case {
        const char* what;
        rlim_t limit;
    } cases[] = {
        {"the first page", 100},
        {"a middle page", full / 2},
        {"the final flush", full - 10},
        {"the last byte", full - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int status = in_child([&] {
            signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
            rlimit limit{c.limit, c.limit};
            // The soft and hard limits are equal, so the child cannot raise the limit back.
            setrlimit(RLIMIT_FSIZE, &limit);
            PdfWriter* w = pdfw_new_writer(path.c_str(), 14);
            if (!w) return 2;
            add_pages(w, 200);
            return pdfw_close(w) == -1 ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "the close must report the failure";
        EXPECT_TRUE(files_in(dir.path()).empty());
    }
    // With room for every byte the same child succeeds.
    int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        // The limit equals the complete size, so only the missing bytes made the earlier children
        // fail; this relies on the output having the same size on every run.
        rlimit limit{full, full};
        setrlimit(RLIMIT_FSIZE, &limit);
        PdfWriter* w = pdfw_new_writer(path.c_str(), 14);
        if (!w) return 2;
        add_pages(w, 200);
        return pdfw_close(w) == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"out.pdf"});
    EXPECT_EQ(qpdf_problems(path), "");
}

TEST(OutputFailure, ShortWriteFailsTheClose) {
    TempDir dir;
    std::string path = dir.file("short.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    add_pages(ctx, 3);
    // Replaces the output callback after three pages, so only the later flushes come up short.
    ctx->write = short_write;
    add_pages(ctx, 3);
    EXPECT_EQ(pdfw_close(ctx), -1);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(OutputFailure, BufferThatCannotGrowFailsTheClose) {
    TempDir dir;
    std::string path = dir.file("big.pdf");
    // Three hundred 1000-byte writes make 300,000 bytes of page content, so the page buffer must
    // grow past this 200,000-byte cap.
    g_allocLimit = 200000;
    PdfWriter* ctx =
        pdfw_create(nullptr, limited_alloc, limited_realloc, pdfw_default_free, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(pdfw_open_file(ctx, path.c_str()), 1);
    ctx->compression = 0;
    pdfw_begin_page(ctx, 612, 792);
    std::string chunk(1000, ' ');
    for (int i = 0; i < 300; ++i) pdfw_write(ctx, chunk.data(), 1000);
    pdfw_end_page(ctx);
    EXPECT_TRUE(ctx->outputFailed);
    EXPECT_EQ(pdfw_close(ctx), -1);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(OutputFailure, DeflateThatCannotStartFailsTheClose) {
    TempDir dir;
    std::string path = dir.file("z.pdf");
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    // zlib accepts levels -1 to 9, so deflate initialisation fails at 42.
    ctx->compression = 42;  // zlib refuses the level
    add_pages(ctx, 1);
    EXPECT_EQ(pdfw_close(ctx), -1);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(OutputFailure, TargetsThatCannotBeWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.pdf"));
    // These are a missing parent directory, an existing directory, and that directory with a
    // trailing slash; each must be refused when the writer is created.
    const std::string paths[] = {
        dir.file("missing/out.pdf"),
        dir.file("folder.pdf"),
        dir.file("folder.pdf/"),
    };
    for (const auto& path : paths) {
        EXPECT_EQ(pdfw_new_writer(path.c_str(), 14), nullptr) << path;
    }
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"folder.pdf"});
    EXPECT_TRUE(files_in(dir.file("folder.pdf")).empty());
}

TEST(OutputFailure, ReadOnlyTargetIsRefusedAndKept) {
    TempDir dir;
    std::string path = dir.file("ro.pdf");
    write_file(path, "keep me");
    // The target is made read-only while, just below, its directory is opened to everyone, so the
    // dropped identity could still create a file beside it; the refusal then comes from the
    // target's own mode.
    chmod(path.c_str(), 0444);
    // Root may write any file, so the check runs as an ordinary user then.
    chmod(dir.path().c_str(), 0777);
    int status = in_child([&] {
        // The group is dropped before the user, since after setuid the process could no longer
        // change its group; failing either step gives 2.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        return pdfw_new_writer(path.c_str(), 14) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), "keep me");
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"ro.pdf"});
}

TEST(OutputFailure, TargetIsReplacedOnlyByACompleteFile) {
    TempDir dir;
    std::string path = dir.file("same.pdf");
    write_file(path, "the input being read");
    // Mode 0640 is set so that the completed replacement can be checked for keeping it.
    chmod(path.c_str(), 0640);

    // Abandoned: the writer is deleted without a close.
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    add_pages(ctx, 5);
    // While writing, output goes to a second file in the same directory and the target keeps its
    // bytes.
    EXPECT_EQ(files_in(dir.path()).size(), 2u) << "a temporary file beside the target";
    EXPECT_EQ(read_file(path), "the input being read");
    // Deleting without a close must remove that temporary file.
    pdfw_delete(ctx);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"same.pdf"});
    EXPECT_EQ(read_file(path), "the input being read");

    // Completed: the new file takes the target's place and keeps its mode.
    ctx = pdfw_new_writer(path.c_str(), 14);
    ASSERT_NE(ctx, nullptr);
    add_pages(ctx, 5);
    EXPECT_EQ(read_file(path), "the input being read");
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"same.pdf"});
    EXPECT_EQ(qpdf_problems(path), "");
    EXPECT_EQ(qpdf_page_count(path), 5);
    EXPECT_EQ(mode_of(path), 0640u);
}

TEST(OutputFailure, NewFileGetsTheUsualMode) {
    TempDir dir;
    std::string path = dir.file("new.pdf");
    // 027 clears group write and every permission for others, so a 0666 request becomes 0640;
    // because the mask is restored right after creation, the test expects the mode to be fixed
    // then.
    mode_t old = umask(027);
    PdfWriter* ctx = pdfw_new_writer(path.c_str(), 14);
    umask(old);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(pdfw_close(ctx), 1);
    EXPECT_EQ(mode_of(path), 0640u);
}

TEST(OutputFailure, StandardOutput) {
    TempDir dir;
    std::string path = dir.file("stdout.pdf");
    int status = in_child([&] {
        FILE* target = std::fopen(path.c_str(), "wb");
        // The child's standard output becomes the file, so writing to "-" lands in it.
        dup2(fileno(target), STDOUT_FILENO);
        PdfWriter* w = pdfw_new_writer("-", 14);
        if (!w) return 2;
        add_pages(w, 12);
        // After the close, a zero-byte write checks the descriptor: it returns 0 while standard
        // output is open and -1 once it is closed.
        int result = pdfw_close(w);
        // Standard output is still open.
        return result == 1 && write(STDOUT_FILENO, "", 0) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qpdf_problems(path), "");
    EXPECT_EQ(qpdf_page_count(path), 12);
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"stdout.pdf"});
}

TEST(OutputFailure, EveryBlockGoesBackThroughTheAllocator) {
    // A static local can be used by the lambdas without capturing it, so they stay captureless.
    static int live;
    live = 0;
    auto counting_alloc = [](PdfWriter* ctx, size_t size, const char* caller) -> void* {
        ++live;
        return pdfw_default_alloc(ctx, size, caller);
    };
    auto counting_realloc = [](PdfWriter* ctx, void* block, size_t size,
                               const char* caller) -> void* {
        // A realloc of null is a fresh block and counts once; resizing an existing block leaves
        // the count alone.
        if (!block) ++live;
        return pdfw_default_realloc(ctx, block, size, caller);
    };
    auto counting_free = [](PdfWriter* ctx, void* block) {
        --live;
        pdfw_default_free(ctx, block);
    };
    TempDir dir;
    for (bool close : {true, false}) {
        PdfWriter* ctx =
            pdfw_create(nullptr, counting_alloc, counting_realloc, counting_free, nullptr);
        ASSERT_EQ(pdfw_open_file(ctx, dir.file("a.pdf").c_str()), 1);
        pdfw_set_info(ctx, InfoKey::Title, "\xE6\x97\xA5");
        add_pages(ctx, 30);
        EXPECT_GT(live, 5);
        if (close) {
            EXPECT_EQ(pdfw_close(ctx), 1);
        } else {
            pdfw_delete(ctx);
        }
        // Both the close and the delete path must return every block, bringing the count back to
        // 0.
        EXPECT_EQ(live, 0) << (close ? "closed" : "deleted");
    }
}
