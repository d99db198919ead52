#pragma once

#include "pci/board.hpp"
#include "pci/resource_file.hpp"
#include "switch/register_check.hpp"

#include <cstddef>
#include <optional>
#include <vector>

// What a look at a board's switch and NT ports found, with nothing written:
// a read-only mapping of the window and the NT ports' COMMAND registers read
// from their configuration spaces, so that a switch that already holds its
// configuration is never stored into again while traffic crosses its links.
struct SwitchState {
    std::optional<ResourceFault> window; // not usable
    bool answers = true;                 // false: a link word read all ones
    std::vector<RegisterMismatch> not_held;
    bool ports_enabled = false;

    bool in_place() const { return !window && answers && not_held.empty() && ports_enabled; }
};

// Looks at the board's switch; its link flags are set from the link words
// whenever the window could be read.
SwitchState inspect_switch(KA720_Board& board);

// What storing the registers that drifted came to: each stored alone, in the
// program's order, then all of them read back through the window opened anew.
struct DriftRepair {
    std::optional<ResourceFault> window;    // could not be opened to store: nothing stored
    std::vector<RegisterMismatch> not_held; // still differ when read back
    std::optional<ResourceFault> read_back; // could not be opened again to read back

    bool held() const { return !window && not_held.empty() && !read_back; }
};

// Stores `drifted` (what the program holds for each) and reads them back.
DriftRepair repair_drift(const KA720_Board& board, const std::vector<RegisterMismatch>& drifted);
