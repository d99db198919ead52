#pragma once

#include "daemon/device_snapshot.hpp"
#include "daemon/watch_settings.hpp"
#include "driver/host_node.hpp"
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

// What the daemon holds: the boards it assembled (none after a refused
// assembly) and the board functions as they were when it looked them up.
struct DaemonBoards {
    std::optional<std::vector<KA720_Board>> boards;
    std::optional<DeviceSnapshot> functions_seen;
    HeldNodeId node_id; // resolved at start
};

// Configures the boards at start, writing only what they and the driver do
// not hold already (a restart of a healthy host writes nothing), tells
// systemd that it is ready, then re-applies the link configuration of
// every board, then the node id, each time the driver creates a device node,
// one pass at a time under the configuration lock, telling systemd what each
// pass did. Before each pass it looks at the board functions again
// (without spawning anything); when they differ from those it holds, it says
// so and assembles the boards again, configuring what is there, or nothing
// when the new set is refused. The node id sent is the node file's, or the
// one it holds when the file holds none. A command it gave up on is reaped
// as soon as it ends. Returns 1 only when a read of events fails, 255 when
// it cannot wait for its events.
// Between its passes it keeps watch (watch.hpp) every `settings.interval`,
// telling systemd at each look that it is alive.
int run_daemon(const UniqueFd& inotify, DaemonBoards held, const WatchSettings& settings);
