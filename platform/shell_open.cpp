#include "platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

void openWithShell(std::string_view target) {
    if (target.empty()) return;
    std::string argument(target);
    if (argument.front() == '-') {
        std::error_code error;
        argument = std::filesystem::absolute(argument, error).string();
        if (error) return;
    }
    char program[] = "xdg-open";
    char* arguments[] = {program, argument.data(), nullptr};
    pid_t child;
    if (posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0) return;
    // The opener is not waited for, but it is reaped so that it leaves no
    // zombie behind.
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}
