#pragma once

#include "driver/driver_commands.hpp"
#include "driver/host_node_file.hpp"

#include <optional>

// Sends this run's node id to the driver, once per host, to the first GPU in
// BDF order. The driver must be loaded and at least one board found.
DriverCommandResult set_host_node_id(int id);

// The daemon's re-apply: what the node file holds now, and what was sent.
struct NodeReapply {
    NodeFileReading file;
    std::optional<DriverCommandResult> sent; // none: the file holds no valid id, or the driver is not loaded

    // The id sent: the file's, or 0 when there is no node file.
    int id() const { return file.state == NodeFileState::valid ? file.id : 0; }
};

// Sends the id that the node file holds now, or 0 when there is no node file;
// sends nothing when the driver is not loaded or the file holds no valid id.
NodeReapply set_host_node_id();
