/*
 * Takes this host's configuration lock, an exclusive flock on a root-owned regular file opened
 * without following a link. It polls without blocking for up to a second, then says on standard
 * error that it waits and blocks in flock. The lock is held until its descriptor closes.
 */
#include "configuration_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto quiet_wait = 1s;
constexpr auto poll_interval = 10ms;

std::optional<ConfigurationLock> refuse(const char* reason)
{
    std::fprintf(stderr, "Error: cannot take the configuration lock %s: %s\n",
                 configuration_lock_path, reason);
    std::fflush(stderr);
    return std::nullopt;
}

bool try_lock(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

std::optional<ConfigurationLock> take_configuration_lock()
{
    // /run/lock is writable by every user: never follow a link planted there,
    // and never wait on a file that someone other than root could hold.
    ConfigurationLock lock{UniqueFd(
        ::open(configuration_lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644))};
    if (!lock.file.valid())
        return refuse(std::strerror(errno));
    // Judged by the opened descriptor, so the file checked is the file that gets locked.
    struct stat status {};
    if (::fstat(lock.file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0)
        return refuse("not a regular file owned by root");

    const auto deadline = std::chrono::steady_clock::now() + quiet_wait;
    while (!try_lock(lock.file.get())) {
        // EWOULDBLOCK means another process holds it and EINTR is tried again; any other error
        // refuses.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refuse(std::strerror(errno));
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_interval);
            continue;
        }
        std::fprintf(stderr, "Waiting for another configuration of this host to end (%s)...\n",
                     configuration_lock_path);
        std::fflush(stderr);
        // The wait is announced once; a blocking flock cut short by a signal is taken up again.
        while (::flock(lock.file.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return refuse(std::strerror(errno));
        }
        break;
    }
    return lock;
}
