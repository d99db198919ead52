/*
 * Turns raw HostStatus readings into the StatusModel that every output format shares. Each board's
 * switch, two GPUs and two NT ports get a role, labels, and derived values such as link up, speed,
 * width, enabled and configured. status_model builds the boards in order and, when a watch record
 * is present, attaches the daemon's counts to the board with the same switch BDF; it then derives
 * the host-wide all_links_up and all_configured. status_exit_code reads only the finished model.
 */
#include "status/status_model.hpp"

#include "pci/config_space.hpp"
#include "program/exit_status.hpp"
#include "report/board_configuration.hpp"
#include "switch/registers.hpp"

#include <algorithm>

namespace {

// Link Status fields of a link word. Nothing when the word says nothing of
// them: a switch that does not answer reads all ones, which no link trains at.
std::optional<std::string> link_speed(uint32_t link_word)
{
    // Bits 16 to 19 hold the speed code: word 0x00830000 gives code 3. Unlike link_width, there is
    // no not-answering check here: an all-ones word reaches speed_of_code as code 0xF.
    return speed_of_code((link_word >> 16) & 0xF);
}

std::optional<unsigned> link_width(uint32_t link_word)
{
    // Without this check an all-ones word would read as 63 lanes.
    if (link_word == nt::not_answering_word)
        return std::nullopt;
    // Bits 20 to 25 hold the width: word 0x00830000 gives 8 lanes.
    return (link_word >> 20) & 0x3F;
}

Label board_label(std::size_t board)
{
    // The board index as a decimal string, so board 0 is labelled board="0".
    return {"board", std::to_string(board)};
}

BoardFunction board_function(std::size_t board, std::string role, const std::string& bdf, const PcieLink& link,
                             const AerCounters& errors)
{
    // The labels copy role before the next line moves it; moving first would leave an empty role
    // in the label.
    Labels labels{board_label(board), {"role", role}, {"bdf", bdf}};
    return {std::move(role), bdf, link, errors, std::move(labels)};
}

GpuModel gpu_model(std::size_t board, int n, const GpuStatus& gpu)
{
    GpuModel model;
    model.function = board_function(board, "gpu" + std::to_string(n), gpu.bdf, gpu.pcie_link, gpu.pcie_errors);
    model.bar0 = gpu.bar0;
    // An empty minor string from the driver becomes none.
    if (!gpu.minor.empty())
        model.minor = gpu.minor;
    model.bound = gpu.bound;
    model.labels = {board_label(board), {"gpu", gpu.bdf}};
    return model;
}

PortModel port_model(std::size_t board, int n, const PortStatus& port, const std::string& gpu_bdf)
{
    PortModel model;
    // The port's host link is left empty; its speed and width come from the link word below.
    model.function = board_function(board, "nt_port" + std::to_string(n), port.bdf, {}, port.pcie_errors);
    model.index = n;
    model.gpu_bdf = gpu_bdf;
    model.bar2 = port.bar2;
    model.link_word = port.link_word;
    // Without a link word, link_up stays false and speed and width stay none, so an unreadable
    // switch window counts as a link down.
    if (port.link_word) {
        model.link_up = nt::link_is_up(*port.link_word);
        model.speed = link_speed(*port.link_word);
        model.width = link_width(*port.link_word);
    }
    // The maxima come from Link Capabilities whether or not the link word was read.
    if (port.link_capabilities) {
        model.max_speed = capabilities_max_speed(*port.link_capabilities);
        model.max_width = capabilities_max_width(*port.link_capabilities);
    }
    model.command = port.command;
    model.enabled = memory_and_master_on(port.command);
    const Label port_label{"port", std::to_string(n)};
    // Two label sets: one naming the port by its GPU's BDF, one by the port's own BDF.
    model.labels = {board_label(board), port_label, {"gpu", gpu_bdf}};
    model.labels_by_bdf = {board_label(board), port_label, {"bdf", port.bdf}};
    return model;
}

BoardModel board_model(std::size_t index, const BoardStatus& board)
{
    BoardModel model;
    model.index = index;
    model.switch_function
        = board_function(index, "switch", board.switch_bdf, board.switch_pcie_link, board.switch_pcie_errors);
    if (board.switch_error)
        model.switch_error = resource_fault_text(*board.switch_error);
    model.responding = board.responding;
    model.mismatches = board.mismatches;
    // A comparison that could not be made counts as not configured.
    model.configured = board.mismatches && board.mismatches->empty();
    // Port n is paired with GPU n's BDF.
    for (int n = 0; n < 2; ++n) {
        model.gpus[n] = gpu_model(index, n, board.gpus[n]);
        model.ports[n] = port_model(index, n, board.ports[n], board.gpus[n].bdf);
    }
    model.labels = {board_label(index), {"switch", board.switch_bdf}};
    return model;
}

// What the watch counted of the board it holds at the same switch, if any.
void add_watch(BoardModel& board, const WatchRecord& record, double now)
{
    // Counts are matched by switch BDF rather than board index.
    const auto counted = std::find_if(record.boards.begin(), record.boards.end(), [&](const BoardCounts& counts) {
        return counts.switch_bdf == board.switch_function.bdf;
    });
    if (counted == record.boards.end())
        return;
    board.watch = BoardWatchModel{counted->repairs, counted->repair_limit_reached, counted->drift_seen};
    for (const PortCounts& port : counted->ports) {
        // Port numbers of 2 or above are skipped, since a board holds only two ports.
        if (port.port < 2)
            board.ports[port.port].watch = PortWatchModel{port.down_transitions, port.up_transitions,
                                                          port.down_seconds_until(now), port.last_transition};
    }
}

} // namespace

StatusModel status_model(const HostStatus& status)
{
    StatusModel model;
    model.host_node_id = status.host_node_id;
    model.host_node_reason = status.host_node_reason;
    model.driver_loaded = status.driver_loaded;
    model.made_at = status.made_at;
    for (std::size_t index = 0; index < status.boards.size(); ++index)
        model.boards.push_back(board_model(index, status.boards[index]));
    if (status.watch) {
        model.watch = WatchModel{status.watch->started, status.watch->interval_seconds, status.watch->repair};
        for (BoardModel& board : model.boards)
            add_watch(board, *status.watch, static_cast<double>(status.made_at));
    }
    // all_of on no boards gives true, so a host with no boards reports every link up and
    // everything configured.
    model.all_links_up = std::all_of(model.boards.begin(), model.boards.end(), [](const BoardModel& board) {
        return board.ports[0].link_up && board.ports[1].link_up;
    });
    model.all_configured = std::all_of(model.boards.begin(), model.boards.end(),
                                       [](const BoardModel& board) { return board.configured; });
    return model;
}

std::array<const BoardFunction*, 5> board_functions(const BoardModel& board)
{
    // The pointers point into board and stay valid only as long as it does.
    return {&board.gpus[0].function, &board.gpus[1].function, &board.switch_function, &board.ports[0].function,
            &board.ports[1].function};
}

int status_exit_code(const StatusModel& model)
{
    // A down link is checked first, so it wins over every other failure.
    if (!model.all_links_up)
        return exit_status::link_down;
    const bool ports_and_gpus_ready
        = std::all_of(model.boards.begin(), model.boards.end(), [](const BoardModel& board) {
              return board.ports[0].enabled && board.ports[1].enabled && board.gpus[0].bound && board.gpus[1].bound;
          });
    // done only when every switch is configured, every port enabled, every GPU bound and the
    // driver loaded; otherwise failed.
    return model.all_configured && ports_and_gpus_ready && model.driver_loaded ? exit_status::done
                                                                               : exit_status::failed;
}
