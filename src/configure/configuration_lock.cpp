#include "configure/configuration_lock.hpp"

#include "report/lock_and_signals.hpp"
#include "util/keep_looking.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto quiet_wait = 1s;
constexpr auto poll_interval = 10ms;
constexpr const char* lock_file_name = "configuration.lock";

using Kind = LockRefusal::Kind;

std::optional<ConfigurationLock> refuse(const char* path, Kind kind, int error = 0)
{
    notice_lock_refused({path, kind, error});
    return std::nullopt;
}

// What is wrong with the lock's directory, or nothing.
std::optional<Kind> directory_fault(const struct stat& status)
{
    if (!S_ISDIR(status.st_mode))
        return Kind::not_a_directory;
    if (status.st_uid != 0)
        return Kind::not_owned_by_root;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Kind::writable_by_others;
    return std::nullopt;
}

bool try_lock(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The process that holds the lock, as it wrote itself into the file; nothing
// when the file names none (a holder that writes no id).
std::optional<long> holder(int fd)
{
    char text[32] = "";
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return std::nullopt;
    text[length] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || *end != '\n' || pid <= 0)
        return std::nullopt;
    return pid;
}

// Whoever waits names this process.
void write_holder(int fd)
{
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        report_lock_holder_not_written(errno);
}

} // namespace

std::optional<ConfigurationLock> take_configuration_lock(LockWait wait)
{
    if (::mkdir(configuration_lock_directory, 0755) != 0 && errno != EEXIST)
        return refuse(configuration_lock_directory, Kind::not_made, errno);
    // Opened without following a link, then judged by what was opened.
    const UniqueFd directory(
        ::open(configuration_lock_directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid())
        return errno == ELOOP || errno == ENOTDIR
                   ? refuse(configuration_lock_directory, Kind::not_a_directory)
                   : refuse(configuration_lock_directory, Kind::not_opened, errno);
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0)
        return refuse(configuration_lock_directory, Kind::not_examined, errno);
    if (const std::optional<Kind> fault = directory_fault(status))
        return refuse(configuration_lock_directory, *fault);

    ConfigurationLock lock{UniqueFd(::openat(directory.get(), lock_file_name,
                                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))};
    if (!lock.file.valid())
        return refuse(configuration_lock_path, Kind::not_opened, errno);
    if (::fstat(lock.file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0)
        return refuse(configuration_lock_path, Kind::not_a_root_file);
    // Only root may open it, so only root can ever hold it.
    if ((status.st_mode & 0777) != 0600 && ::fchmod(lock.file.get(), 0600) != 0)
        return refuse(configuration_lock_path, Kind::not_made_private, errno);

    // Polled rather than waited for in flock, so that a daemon goes on
    // looking at its boards while a one-shot run holds the lock.
    const auto deadline = std::chrono::steady_clock::now() + quiet_wait;
    bool told = false;
    while (!try_lock(lock.file.get())) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refuse(configuration_lock_path, Kind::not_locked, errno);
        if (wait == LockWait::not_at_all)
            return std::nullopt;
        if (!told && std::chrono::steady_clock::now() >= deadline) {
            notice_waiting_for_lock(holder(lock.file.get()));
            told = true;
        }
        std::this_thread::sleep_for(until_next_look(poll_interval));
        look_if_due();
    }
    write_holder(lock.file.get());
    return lock;
}

ConfigurationLock::~ConfigurationLock()
{
    // Released, it names no holder any more: a stale id would mislead the
    // next one who waits. Should that fail, the id left is the last holder's,
    // which the next holder overwrites; nothing to tell.
    if (file.valid())
        (void)!::ftruncate(file.get(), 0);
}
