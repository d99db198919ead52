#pragma once

#include "util/shell_runner.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the scan tells a 0x8725 switch's upstream port (PCI Express port type 5)
// from its downstream ports, which carry the same ids.
using UpstreamPortProbe = std::function<bool(const std::string& bdf)>;

// Asks setpci for the first word of the PCI Express capability (CAP_EXP.l);
// its third digit is the port type.
CommandAnswer<bool> setpci_reports_upstream_port(const std::string& bdf);

// Reads the capability from the function's sysfs "config" file instead, so
// that nothing is spawned.
bool config_shows_upstream_port(const std::string& bdf);

// The Device/Port Type of the PCI Express capability in a configuration space
// image, found by walking the capability list from offset 0x34. Nothing when
// there is no list, no such capability, or the image is too short (sysfs gives
// only 64 bytes to a reader without CAP_SYS_ADMIN).
std::optional<unsigned> pcie_port_type(const std::vector<uint8_t>& config);
