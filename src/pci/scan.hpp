#pragma once

#include "pci/board.hpp"
#include "pci/port_type.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Every accelerator function found, in byte-wise order of the BDF texts. For
// the kernel's fixed-width names that is bus order, which groups each board's
// five functions together: GPU, GPU, switch upstream port, NT port, NT port.
extern std::set<std::string> ka720_device_bdf_set;

// The same BDFs as a list: entry i is the i-th smallest.
extern std::vector<std::string> ka720_device_bdf_vector;

// What each of them is.
extern std::map<std::string, FunctionRole> ka720_device_roles;

// Walks /sys/bus/pci/devices/ and puts every board function it finds into
// `found` (emptied first), telling a switch's upstream port from its
// downstream ports with `is_upstream_port`. Returns the errno of a listing of
// the directory that failed.
std::optional<int> scan_board_functions(const UpstreamPortProbe& is_upstream_port,
                                        std::map<std::string, FunctionRole>& found);

// The same into ka720_device_bdf_set and ka720_device_roles, which hold this
// scan's functions only: a daemon scans again when the functions change.
std::optional<int> init_pcie_kzdevice(const UpstreamPortProbe& is_upstream_port);
