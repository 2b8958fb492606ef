/*
 * Sends the writer's output to a file descriptor: pdfw_open_output sets up either standard output
 * or a hidden temporary file beside the target, and installs fd_write and fd_seek as the writer's
 * callbacks. During writing bytes go to the temporary file; pdfw_finish_output closes it and
 * renames it over the target only when nothing failed, and deletes it otherwise, so an existing
 * target is replaced only by a complete file. pdfw_abandon_output forces that failure path.
 */
#include "writer/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Partial writes continue and EINTR is retried; any other error or a zero-byte write is reported
// and stops the loop, so a result below n tells the caller the write failed.
int64_t fd_write(PdfWriter* ctx, const uint8_t* bytes, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        ssize_t w = ::write(ctx->fd, bytes + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            pdfw_report(ctx, kReportError, "write failed: %s",
                        w < 0 ? std::strerror(errno) : "no progress");
            break;
        }
        done += w;
    }
    return done;
}

int fd_seek(PdfWriter* ctx, int64_t offset, int whence) {
    // whence 0, 1 and 2 mean set, current and end; the result is 1 on success and 0 for another
    // whence or a failed lseek.
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return 0;
    return ::lseek(ctx->fd, offset, kWhence[whence]) < 0 ? 0 : 1;
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t current_umask() {
    // 022 is kept when /proc cannot be read or has no Umask line.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        std::fclose(status);
    }
    return mask;
}

// Everything up to the last "/" (the root keeps its "/"); "." without one.
char* folder_of(PdfWriter* ctx, const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return pdfw_strdup(ctx, ".");
    // For example "/a/b.pdf" gives "/a", "/b.pdf" gives "/" and "b.pdf" gives ".".
    size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    auto* folder = static_cast<char*>(pdfw_alloc(ctx, n + 1, "folder"));
    std::memcpy(folder, path, n);
    folder[n] = '\0';
    return folder;
}

// A hidden name beside the target: "<folder>/.<base>-XXXXXX".
char* temp_template(PdfWriter* ctx, const char* path) {
    char* folder = folder_of(ctx, path);
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    int baseLength = static_cast<int>(std::strlen(base));
    if (baseLength > 200) baseLength = 200;  // room for the suffix within a name's limit
    // The 16 extra bytes cover "/", ".", "-XXXXXX" and the terminating NUL with room to spare.
    size_t size = std::strlen(folder) + static_cast<size_t>(baseLength) + 16;
    auto* name = static_cast<char*>(pdfw_alloc(ctx, size, "temporary name"));
    std::snprintf(name, size, "%s/.%.*s-XXXXXX", folder, baseLength, base);
    pdfw_free(ctx, folder);
    return name;
}

}  // namespace

bool pdfw_open_output(PdfWriter* ctx, const char* path) {
    ctx->write = nullptr;
    ctx->seek = nullptr;
    ctx->fd = -1;
    ctx->ownsFile = false;
    // A null or empty path opens no output and still succeeds, with write left null.
    if (!path || !*path) return true;
    if (std::strcmp(path, "-") == 0) {
        // Standard output may be a pipe: no seeking, so the header stays as first written.
        ctx->fd = STDOUT_FILENO;
        // ownsFile stays false, so finishing never closes standard output.
        ctx->write = fd_write;
        ctx->fileName = pdfw_strdup(ctx, path);
        return true;
    }

    struct stat target;
    mode_t mode = 0666 & ~current_umask();
    if (::stat(path, &target) == 0) {
        // A directory or an unwritable target is refused before anything is created; an existing
        // file's permission bits carry over to its replacement.
        if (S_ISDIR(target.st_mode) || ::access(path, W_OK) != 0) {
            pdfw_report(ctx, kReportError, "cannot write %s", path);
            return false;
        }
        mode = target.st_mode & 07777;
    }
    char* temp = temp_template(ctx, path);
    // mkstemp creates the file with mode 0600, so the fchmod below gives it the target's mode or
    // the umask default.
    int fd = mkstemp(temp);
    if (fd < 0) {
        pdfw_report(ctx, kReportError, "cannot create a file beside %s: %s", path,
                    std::strerror(errno));
        pdfw_free(ctx, temp);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fchmod(fd, mode);
    ctx->fd = fd;
    ctx->ownsFile = true;
    ctx->tempName = temp;
    ctx->fileName = pdfw_strdup(ctx, path);
    ctx->write = fd_write;
    ctx->seek = fd_seek;
    return true;
}

bool pdfw_finish_output(PdfWriter* ctx) {
    bool ok = !ctx->outputFailed;
    // Only an owned descriptor is closed; a failed close counts as a failed output.
    if (ctx->ownsFile && ctx->fd >= 0 && ::close(ctx->fd) != 0) {
        pdfw_fail(ctx, "closing %s failed: %s", ctx->tempName, std::strerror(errno));
        ok = false;
    }
    ctx->fd = -1;
    ctx->ownsFile = false;
    if (ctx->tempName) {
        if (ok && ::rename(ctx->tempName, ctx->fileName) != 0) {
            pdfw_fail(ctx, "cannot rename %s to %s: %s", ctx->tempName, ctx->fileName,
                      std::strerror(errno));
            ok = false;
        }
        // On failure the temporary file is removed and the target stays as it was.
        if (!ok) ::unlink(ctx->tempName);
        pdfw_free(ctx, ctx->tempName);
        ctx->tempName = nullptr;
    }
    pdfw_free(ctx, ctx->fileName);
    ctx->fileName = nullptr;
    ctx->write = nullptr;
    ctx->seek = nullptr;
    return ok;
}

void pdfw_abandon_output(PdfWriter* ctx) {
    // Only a temporary file can be thrown away, so the failure flag is set only then; standard
    // output has already received its bytes.
    if (ctx->tempName) ctx->outputFailed = true;
    pdfw_finish_output(ctx);
}
