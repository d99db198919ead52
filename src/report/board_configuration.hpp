#pragma once

// What is said of one board as it is configured, dumped and pinged, and of
// its switch's drift.

#include "driver/p2p_ping.hpp"
#include "pci/resource_file.hpp"
#include "report/channels.hpp"
#include "switch/link_config.hpp"
#include "switch/switch_state.hpp"

#include <cstddef>
#include <string>
#include <vector>

void report_nt_port(const NtPortFault& fault, const BoardPlace& place);
void report_routing(const RoutingResult& result, const BoardPlace& place);
void report_registers_not_dumped(const ResourceFault& fault, const BoardPlace& place);
// Why a resource file could not be used, in a few words ("cannot open <path>:
// No such file or directory").
std::string resource_fault_text(const ResourceFault& fault);
// A GPU without a minor number gets no peer window.
void report_no_minor(const std::string& gpu_bdf, const BoardPlace& place);
void report_ping(const GpuPing& ping, const BoardPlace& place);
void report_board_configured(const BoardPlace& place);
// The registers found to differ from the program at start, each stored
// again: a repaired drift, or a failure when it still does not hold.
void report_drift_repaired(const std::vector<RegisterMismatch>& drifted, const DriftRepair& repair,
                           const BoardPlace& place);
// Every board held its configuration at start and the driver its commands.
void report_configuration_in_place(std::size_t boards);
