#pragma once

#include "pci/board_layout.hpp"

#include <optional>
#include <string>

// Why a run does nothing at all: each is found before anything is changed.
enum class RefusalKind {
    not_root,
    program_missing,      // subject: lspci or setpci
    node_path_not_a_file, // something else in the node file's place
    no_node_id,
    devices_unlistable,   // error: why /sys/bus/pci/devices/ cannot be listed
    no_accelerator,
    wrong_topology,       // misplaced: the function out of place, when there is one
    no_region,            // subject: the function without its 32G region
    unknown_ping_action,
    driver_not_loaded,
    watch_interval_invalid, // subject: what KA720_WATCH_INTERVAL holds
    repair_setting_invalid, // subject: what KA720_REPAIR holds
};

struct Refusal {
    RefusalKind kind;
    std::string subject = {};
    int error = 0;
    std::optional<Misplacement> misplaced = {};
};

// What is wrong with the functions the scan found (`scan_error`: the errno of
// a listing that failed), or nothing when they form whole boards of five with
// every function in its place. Both programs refuse alike.
std::optional<Refusal> found_functions_refusal(std::optional<int> scan_error);

// The lines of a refusal: its message, and a second line that says more
// (the function out of place) or none.
struct RefusalText {
    std::string message;
    std::string detail;
};
RefusalText refusal_text(const Refusal& refusal);

// The tool's refusals, on standard output as they always were.
void print_refusal(const Refusal& refusal);
// The same as notices: a daemon's pass that configures nothing, the status
// program.
void notice_refusal(const Refusal& refusal);
