#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string instanceLockPath(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status;
    if (runtime && runtime[0] == '/' && stat(runtime, &status) == 0 && S_ISDIR(status.st_mode)) {
        return std::string(runtime) + "/" + std::string(name) + ".lock";
    }
    std::error_code error;
    std::string temporary = std::filesystem::temp_directory_path(error).string();
    if (error || temporary.empty()) temporary = "/tmp";
    if (temporary.back() != '/') temporary += '/';
    return temporary + std::string(name) + "-" + std::to_string(geteuid()) + ".lock";
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) close(fd_);
}

InstanceLockResult SingleInstanceLock::acquire(std::string_view name) {
    if (fd_ >= 0) return InstanceLockResult::Acquired;
    // Close-on-exec keeps programs started later (the shell opener) from
    // inheriting the lock and holding it after this process has ended; no
    // symbolic links are followed, and a file of another user (which could sit
    // in the shared temporary folder) is not trusted.
    int fd =
        open(instanceLockPath(name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLockResult::Unavailable;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        return InstanceLockResult::Unavailable;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? InstanceLockResult::AlreadyRunning : InstanceLockResult::Unavailable;
    }
    fd_ = fd;
    return InstanceLockResult::Acquired;
}
