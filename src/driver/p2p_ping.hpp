#pragma once

#include "driver/driver_commands.hpp"
#include "pci/board.hpp"
#include "pci/resource_file.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PingAction {
    const char* name;
    bool writes_pattern; // the host's pattern goes into the test word first
    char direction;      // 'r' or 'w' for a peer read or write, 0 for none
};

// One of "read-data", "reset-data", "p2p-read", "p2p-write" (whole text,
// case-sensitive), or null.
const PingAction* find_ping_action(std::string_view text);

// The word a host writes tells which host wrote it.
uint32_t ping_pattern(int host_node_id);

// What serving the action on one GPU came to.
struct GpuPing {
    std::string gpu_bdf;
    std::optional<ResourceFault> memory;       // not mappable: nothing was done
    std::optional<DriverCommandResult> command; // the peer read or write asked of the driver
    uint32_t word = 0;                          // the test word, read last
};

// Serves the action on GPU `gpu` (0 or 1) of the board: maps its memory,
// writes the host's pattern into the test word when the action does, asks
// the driver for the peer read or write through the GPU's NT port window,
// and reads the word only then.
GpuPing ping_gpu(const KA720_Board& board, int gpu, const PingAction& action, int host_node_id);
