#include "configure/configuration_lock.hpp"

#include "common/reporting.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto quiet_wait = 1s;
constexpr auto poll_interval = 10ms;
constexpr const char* lock_file_name = "configuration.lock";

std::optional<ConfigurationLock> refuse(const char* path, const std::string& reason)
{
    report_notice(std::string("Error: cannot take the configuration lock: ") + path + " " + reason);
    return std::nullopt;
}

std::string failed(const char* what)
{
    return std::string("cannot be ") + what + ": " + std::strerror(errno);
}

// What is wrong with the lock's directory, or nothing.
std::optional<std::string> directory_fault(const struct stat& status)
{
    if (!S_ISDIR(status.st_mode))
        return "is not a directory";
    if (status.st_uid != 0)
        return "is not owned by root";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "is writable by users other than root";
    return std::nullopt;
}

bool try_lock(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

std::optional<ConfigurationLock> take_configuration_lock()
{
    if (::mkdir(configuration_lock_directory, 0755) != 0 && errno != EEXIST)
        return refuse(configuration_lock_directory, failed("made"));
    // Opened without following a link, then judged by what was opened.
    const UniqueFd directory(
        ::open(configuration_lock_directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid())
        return refuse(configuration_lock_directory,
                      errno == ELOOP || errno == ENOTDIR ? "is not a directory" : failed("opened"));
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0)
        return refuse(configuration_lock_directory, failed("examined"));
    if (const std::optional<std::string> fault = directory_fault(status))
        return refuse(configuration_lock_directory, *fault);

    ConfigurationLock lock{UniqueFd(::openat(directory.get(), lock_file_name,
                                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))};
    if (!lock.file.valid())
        return refuse(configuration_lock_path, failed("opened"));
    if (::fstat(lock.file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0)
        return refuse(configuration_lock_path, "is not a regular file owned by root");
    // Only root may open it, so only root can ever hold it.
    if ((status.st_mode & 0777) != 0600 && ::fchmod(lock.file.get(), 0600) != 0)
        return refuse(configuration_lock_path, failed("made private"));

    const auto deadline = std::chrono::steady_clock::now() + quiet_wait;
    while (!try_lock(lock.file.get())) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refuse(configuration_lock_path, failed("locked"));
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_interval);
            continue;
        }
        report_notice(std::string("Waiting for another configuration of this host to end (")
                      + configuration_lock_path + ")...");
        while (::flock(lock.file.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return refuse(configuration_lock_path, failed("locked"));
        }
        break;
    }
    return lock;
}
