#pragma once

#include "driver/driver_commands.hpp"
#include "driver/host_node_file.hpp"

#include <optional>

// Sends this run's node id to the driver, once per host, to the first GPU in
// BDF order. The driver must be loaded and at least one board found.
DriverCommandResult set_host_node_id(int id);

// The GPU that takes the node id: the first in BDF order.
const std::string& node_command_target();

// The node id a daemon holds: the one it resolved at start (it refuses to
// start without one), replaced by the node file's when the file holds the
// other valid id (an operator ran --set-node).
struct HeldNodeId {
    int id;
};

// The daemon's re-apply: what the node file holds now, and what was sent.
struct NodeReapply {
    std::optional<NodeFileReading> file; // none: the driver is not loaded, nothing was read or sent
    int id; // the file's when it holds one, else the one the daemon holds: never invented
    std::optional<DriverCommandResult> sent;

    bool file_holds_id() const { return file && file->state == NodeFileState::valid; }
};

// Sends the id that the node file holds now; when it holds none (missing,
// empty, unreadable, or anything but 0 or 1), the id the daemon holds. Sends
// nothing, and reads nothing, when the driver is not loaded.
NodeReapply set_host_node_id(HeldNodeId held);
