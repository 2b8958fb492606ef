/*
 * Fills a buffer from the kernel's getrandom, looping because a call may return fewer bytes than
 * asked and retrying when a signal interrupts it. Any other failure, or a call that returns
 * nothing, hands the unfilled rest to fallback_bytes. That function fills it in 16-byte pieces,
 * each the MD5 of the clock, the process id and a counter.
 */
#include "crypto/random_bytes.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "crypto/md5.h"

namespace {

void fallback_bytes(uint8_t* out, size_t n) {
    // Shared by all calls and threads, so two pieces made within one clock tick still hash
    // different seeds.
    static std::atomic<uint64_t> counter{0};
    for (size_t done = 0; done < n;) {
        struct {
            int64_t now;
            int64_t pid;
            uint64_t count;
        } seed{std::chrono::high_resolution_clock::now().time_since_epoch().count(), getpid(),
               counter++};
        uint8_t digest[16];
        md5_digest(reinterpret_cast<const uint8_t*>(&seed), sizeof seed, digest);
        size_t take = n - done < sizeof digest ? n - done : sizeof digest;
        std::memcpy(out + done, digest, take);
        done += take;
    }
}

}  // namespace

void random_bytes(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            fallback_bytes(out + done, n - done);
            return;
        }
        done += static_cast<size_t>(got);
    }
}
