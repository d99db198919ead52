#pragma once

#include "pci/board.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The board functions as sysfs shows them, and where each one's 32G region
// lies. A daemon holds the boards it assembled at start, but boards come and
// go (a hot-plug, a PCI remove and rescan that places the regions elsewhere),
// and storing old addresses would undo a correct configuration or write where
// nothing is.
struct FunctionPlace {
    std::string bdf;
    FunctionRole role;
    std::optional<uint64_t> region; // none: no 32G region (the switch has none)

    bool operator==(const FunctionPlace&) const = default;
};

using DeviceSnapshot = std::vector<FunctionPlace>; // in BDF order

// The scan's walk with the port type read from the config file and the
// regions from the resource tables: nothing is spawned, so it is cheap to do
// before every daemon pass. When the devices directory cannot be listed, the
// errno of the listing.
std::variant<DeviceSnapshot, int> take_device_snapshot();

// One line per function that differs: gone, new, changed role, moved region.
std::vector<std::string> describe_changes(const DeviceSnapshot& before, const DeviceSnapshot& now);
