// Keeps a second copy of the tool from running beside the first: an exclusive
// lock on a per-user lock file named after the executable. The kernel drops
// the lock when the process ends, however it ends.
#pragma once

#include <string>
#include <string_view>

enum class InstanceLockResult {
    Acquired,        // this process is the only one under the name
    AlreadyRunning,  // another process holds the lock
    Unavailable,     // no lock could be set up; the caller runs unguarded
};

// The lock file of a name: <name>.lock in XDG_RUNTIME_DIR when that is an
// absolute folder, else <name>-<uid>.lock in the temporary folder.
std::string instanceLockPath(std::string_view name);

// Holds the lock for as long as the object lives.
class SingleInstanceLock {
  public:
    SingleInstanceLock() = default;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    InstanceLockResult acquire(std::string_view name);

  private:
    int fd_ = -1;
};
