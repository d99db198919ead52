#pragma once

#include "configure/interruption.hpp"
#include "driver/host_node.hpp"
#include "pci/board.hpp"

#include <cstddef>
#include <vector>

// What the daemon's configuration at start came to.
struct StartupOutcome {
    ConfigurationProgress progress;
    std::size_t boards_in_place = 0; // nothing written to them
    bool anything_written = false;   // a store, a setpci write or a driver command
};

// The daemon's configuration at start, which a restart or an upgrade of a
// healthy host must not disturb while traffic crosses its links. Each
// board's switch and NT ports are read first: a board that holds its whole
// configuration gets nothing written; one configured in this boot (the last
// complete delivery was for it) whose registers drifted gets those stored
// alone, read back and told; any other that does not hold it (after a boot,
// a board added) is configured whole. The driver's commands (the peer
// windows, the node id) are sent only when the driver may not hold them: no
// record of their delivery in this boot, the driver's device nodes or the
// commands not those of the record, or anything stored into a board. The
// caller holds the configuration lock and began the driver's budget.
StartupOutcome reconcile_boards(std::vector<KA720_Board>& boards, HeldNodeId& node_id);
