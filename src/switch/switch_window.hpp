#pragma once

#include "pci/resource_file.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// "/sys/bus/pci/devices/<switch>/resource0": BAR0 of the switch's upstream port.
std::string switch_window_path(const std::string& switch_bdf);

// The switch's register window mapped over the whole file, when it is a
// regular file of at least the 0x40000 bytes that the NT registers need;
// read-write to configure, read-only to look. Its fault() says why not.
MappedResource map_switch_window(const std::string& switch_bdf, ResourceAccess access);

// The registers at `offsets`, in that order, each read with one 32-bit load
// through a read-write mapping, as the configuration's own; or why the window
// could not be used.
std::variant<std::vector<uint32_t>, ResourceFault> read_switch_registers(
    const std::string& switch_bdf, const std::vector<uint32_t>& offsets);
