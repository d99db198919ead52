#pragma once

#include "pci/board.hpp"

#include <cstddef>
#include <vector>

// How far a configuration got before a stop signal ended it.
struct ConfigurationProgress {
    std::size_t boards_configured = 0; // the first this many boards, completely
    bool next_board_started = false;   // the one after them, in part
    bool node_id_sent = false;
};

// Says on standard error, in one line, that the configuration was
// interrupted, by which signal, which boards were left unconfigured and
// whether the node id reached the driver, so that the operator knows what to
// run again.
void report_interruption(const std::vector<KA720_Board>& boards,
                         const ConfigurationProgress& progress);
