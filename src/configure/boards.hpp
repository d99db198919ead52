#pragma once

#include "pci/board.hpp"
#include "report/refusals.hpp"

#include <optional>
#include <vector>

// The boards of this host, or why there are none to configure.
struct FoundBoards {
    std::optional<std::vector<KA720_Board>> boards;
    std::optional<Refusal> refusal;
};

// Scans the PCI tree (lspci and setpci, as the configuration relies on them),
// refuses functions that make no whole boards of five in their places, then
// cuts them into boards in BDF order and looks up each board's region
// addresses and GPU minors. A function without its 32G region refuses the
// whole set: no board may be configured with an address that is not there.
// A look-up whose command could not be run to its end is reported as it
// happens.
FoundBoards find_boards();

// Reads each GPU's minor number again (the driver may have been loaded since).
void refresh_gpu_minors(KA720_Board& board);
