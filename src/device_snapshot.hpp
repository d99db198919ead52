#pragma once

#include "pci/board.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where each board function's 32G region lay, as sysfs shows it. The daemon
// keeps the addresses it looked up at start; after a PCI remove and rescan the
// kernel may place the regions elsewhere, and storing the old addresses would
// undo a correct configuration.
struct FunctionPlace {
    std::string bdf;
    std::optional<uint64_t> region; // none: no 32G region (the switch has none)
};

using DeviceSnapshot = std::vector<FunctionPlace>;

// Read from each function's sysfs "resource" table; nothing is spawned.
DeviceSnapshot take_device_snapshot(const std::vector<KA720_Board>& boards);

enum class DeviceChange { none, moved, gone };

// How the functions stand now against `before`. A function that is gone is
// reported as a failure; a region that moved is told on standard error.
DeviceChange compare_with_devices(const DeviceSnapshot& before);
