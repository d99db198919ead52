#pragma once

#include "pci/board.hpp"
#include "util/unique_fd.hpp"

#include <optional>
#include <vector>

// True when every board counts as configured (and for no boards).
bool ENV_Configured(const std::vector<KA720_Board>& boards);

// The inotify watch on /dev, made before the boards are looked up so that no
// node the driver creates meanwhile is missed. Nothing, after saying why on
// standard error, when it cannot be made.
std::optional<UniqueFd> watch_dev();

// Re-applies the link configuration of every board, then the node id, each
// time the driver creates a device node, one pass at a time under the
// configuration lock. Before each pass it checks that every function is still
// where it was; a moved region makes it assemble the boards again, a function
// that is gone makes it skip the pass. Returns 1 only when a read of events
// fails.
int run_daemon(const UniqueFd& inotify, std::vector<KA720_Board>& boards);
