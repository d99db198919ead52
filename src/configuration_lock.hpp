#pragma once

#include "util/unique_fd.hpp"

#include <optional>

// Only one configuration of this host at a time: a one-shot run and a daemon
// pass that overlapped could leave the driver with one's node id while the
// node file holds the other's. Status reports need no lock.
inline constexpr const char* configuration_lock_path = "/run/lock/ka720-optical.lock";

// Holds the exclusive lock until it goes out of scope.
struct ConfigurationLock {
    UniqueFd file;
};

// Waits for the lock, saying so on standard error when another configuration
// holds it for more than a second. Nothing, after saying why, when the lock
// file cannot be used.
std::optional<ConfigurationLock> take_configuration_lock();
