#pragma once

#include "pci/aer_counters.hpp"
#include "pci/pcie_link.hpp"
#include "pci/resource_file.hpp"
#include "report/watch_record.hpp"
#include "switch/register_check.hpp"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// What the status program reads, gathered without writing anything and
// without spawning any program; status_model.* says what it means.

struct GpuStatus {
    std::string bdf;
    std::optional<uint64_t> bar0; // start of the 32G region, from sysfs
    std::string minor;            // empty: the driver gives none
    bool bound = false;           // it has an entry under the driver's directory
    PcieLink pcie_link;           // its link to the host
    AerCounters pcie_errors;
};

struct PortStatus {
    std::string bdf;
    std::optional<uint64_t> bar2;
    std::optional<uint32_t> link_word;         // none: the switch window could not be read
    std::optional<uint32_t> link_capabilities; // the same
    std::optional<uint16_t> command;           // PCI COMMAND; none: config could not be read
    AerCounters pcie_errors;                   // the NT port function's, on the host's side
};

struct BoardStatus {
    std::string switch_bdf;
    GpuStatus gpus[2];
    PortStatus ports[2]; // port n carries GPU n's peer traffic
    std::optional<ResourceFault> switch_error; // why the window could not be read
    // Whether the switch answers (no link word reads all ones); none when its
    // window could not be read.
    std::optional<bool> responding;
    // Every stored register compared with what the configuration would store;
    // none when that could not be done (the window is unreadable, the switch
    // does not answer, or a GPU's region, which the expected values depend
    // on, is unknown).
    std::optional<std::vector<RegisterMismatch>> mismatches;
    PcieLink switch_pcie_link; // the upstream port's link to the host
    AerCounters switch_pcie_errors;
};

struct HostStatus {
    std::optional<int> host_node_id;
    std::string host_node_reason; // why there is no id
    bool driver_loaded = false;
    std::vector<BoardStatus> boards;
    std::optional<WatchRecord> watch; // none: no daemon is watching
    std::time_t made_at = 0;
};

// Reads every board of ka720_device_bdf_set (already scanned and checked).
HostStatus read_host_status();
