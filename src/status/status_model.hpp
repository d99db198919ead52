#pragma once

#include "pci/aer_counters.hpp"
#include "pci/pcie_link.hpp"
#include "status/host_status.hpp"
#include "switch/register_check.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// What the status program reports, whatever the format: every reading beside
// what it means (a link up, a switch configured, a speed in GT/s) and the
// labels that name it, worked out once, so that each format only writes it
// out. A new reading is a field of the part it belongs to, then one line in
// each format. Nothing here is a text of one format: a missing value is none,
// and each format says so its own way.

// One label of a series; a part's labels name it alike in every series of it.
struct Label {
    std::string name;
    std::string value;
};
using Labels = std::vector<Label>;

// A board function as the host sees it, with the role that names it alike on
// every host (board k's "gpu0" is its first GPU wherever it runs), so that the
// two hosts of a pair compare.
struct BoardFunction {
    std::string role; // gpu0, gpu1, switch, nt_port0, nt_port1
    std::string bdf;
    PcieLink link;    // to the host; nothing for an NT port, whose link is the optical one
    AerCounters errors;
    Labels labels;    // board, role, bdf
};

struct GpuModel {
    BoardFunction function;
    std::optional<uint64_t> bar0;     // start of the 32G region
    std::optional<std::string> minor; // none: the driver gives none
    bool bound = false;               // it has an entry under the driver's directory
    Labels labels;                    // board, gpu
};

// What the daemon's watch counted for a port since the daemon started.
struct PortWatchModel {
    uint64_t down_transitions = 0;
    uint64_t up_transitions = 0;
    double down_seconds = 0; // the current down period included
    std::optional<double> last_transition; // seconds since the epoch
};

// NT port n carries GPU n's peer traffic.
struct PortModel {
    BoardFunction function;
    int index = 0;
    std::string gpu_bdf;
    std::optional<uint64_t> bar2;
    std::optional<uint32_t> link_word; // none: the switch window could not be read
    bool link_up = false;
    std::optional<std::string> speed;  // GT/s with one decimal ("8.0"), from the link word
    std::optional<unsigned> width;     // lanes
    std::optional<std::string> max_speed; // the most, from the port's Link Capabilities
    std::optional<unsigned> max_width;
    std::optional<uint16_t> command;   // PCI COMMAND; none: config could not be read
    bool enabled = false;              // memory space and bus master on
    Labels labels;                     // board, port, gpu
    Labels labels_by_bdf;              // board, port, bdf
    std::optional<PortWatchModel> watch; // none: no daemon watches it
};

// What the daemon's watch counted for a board's switch since it started.
struct BoardWatchModel {
    uint64_t repairs = 0;
    bool repair_limit_reached = false;
    uint64_t drift_seen = 0; // with repairs off too
};

// A daemon that watches the boards: when it started, how often it looks.
struct WatchModel {
    double started = 0; // seconds since the epoch
    double interval_seconds = 0;
    bool repair = true;
};

struct BoardModel {
    std::size_t index = 0;
    BoardFunction switch_function; // its upstream port
    std::optional<std::string> switch_error; // why the window could not be read
    // Whether the switch answers; none when its window could not be read.
    std::optional<bool> responding;
    // Every stored register compared with what the configuration would store;
    // none when that could not be done (see BoardStatus).
    std::optional<std::vector<RegisterMismatch>> mismatches;
    bool configured = false; // compared, and nothing differs
    GpuModel gpus[2];
    PortModel ports[2];
    Labels labels; // board, switch
    std::optional<BoardWatchModel> watch; // none: no daemon watches it
};

struct StatusModel {
    std::optional<int> host_node_id;
    std::string host_node_reason; // why there is no id; empty when there is one
    bool driver_loaded = false;
    std::vector<BoardModel> boards;
    bool all_links_up = true;
    bool all_configured = true;
    std::optional<WatchModel> watch; // none: no daemon is watching
    std::time_t made_at = 0;
};

StatusModel status_model(const HostStatus& status);

// A board's functions in address order: gpu0, gpu1, switch, nt_port0, nt_port1.
std::array<const BoardFunction*, 5> board_functions(const BoardModel& board);

// done when everything the link needs is in place, link_down when a link is
// down, failed when every link is up but a switch lost its configuration, an
// NT port is disabled, or the driver is not loaded or misses a GPU.
int status_exit_code(const StatusModel& model);
