#pragma once

#include "util/unique_fd.hpp"

#include <optional>
#include <utility>

// Only one configuration of this host at a time: a one-shot run and a daemon
// pass that overlapped could leave the driver with one's node id while the
// node file holds the other's. The lock lives where only root can write, so
// that no other user can hold it or plant the file: a file that anyone can
// open can be locked by anyone. Status reports need no lock.
inline constexpr const char* configuration_lock_directory = "/run/ka720-optical";
inline constexpr const char* configuration_lock_path = "/run/ka720-optical/configuration.lock";

// Holds the exclusive lock until it goes out of scope.
// The lock file names the holder's process id while it is held, so that
// whoever waits can say for whom.
struct ConfigurationLock {
    explicit ConfigurationLock(UniqueFd opened) : file(std::move(opened)) {}
    ConfigurationLock(ConfigurationLock&&) noexcept = default;
    ConfigurationLock& operator=(ConfigurationLock&&) noexcept = default;
    ConfigurationLock(const ConfigurationLock&) = delete;
    ConfigurationLock& operator=(const ConfigurationLock&) = delete;
    ~ConfigurationLock();

    UniqueFd file;
};

// Makes the directory (root, 0755) when it is missing and waits for the lock,
// saying so on standard error, with the holder's process id, when another
// configuration holds it for more than a second; a process that keeps watch
// goes on looking meanwhile. With `not_at_all`, nothing, silently, when
// another holds it: a repair waits for no one. Nothing, after saying why,
// when the directory is not a directory of root's that only root can write,
// or the lock file is not a regular file of root's.
enum class LockWait { until_free, not_at_all };
std::optional<ConfigurationLock> take_configuration_lock(LockWait wait = LockWait::until_free);
