#include "configure/reconcile.hpp"

#include "configure/configure_board.hpp"
#include "configure/delivery_record.hpp"
#include "driver/driver_commands.hpp"
#include "driver/kmd_address_table.hpp"
#include "report/board_configuration.hpp"
#include "report/channels.hpp"
#include "report/commands.hpp"
#include "report/node_id.hpp"
#include "switch/link_config.hpp"
#include "switch/switch_state.hpp"
#include "util/stop_signals.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

// Whether the last complete delivery of this boot was for this board: then
// its switch was configured in this boot, and what it no longer holds drifted.
bool configured_in_this_boot(const KA720_Board& board, const std::optional<DeliveryRecord>& record)
{
    const auto delivered_to = [&](const std::string& gpu) {
        return std::any_of(record->commands.begin(), record->commands.end(),
                           [&](const DeliveredCommand& command) { return command.gpu == gpu; });
    };
    return record && delivered_to(board.gpu0_bdf) && delivered_to(board.gpu1_bdf);
}

// Brings one board's switch and NT ports to their configuration, writing
// only what they do not hold. True when something was written.
bool reconcile_switch(KA720_Board& board, const BoardPlace& place, bool configured_before, bool& whole)
{
    const SwitchState state = inspect_switch(board);
    if (state.in_place()) {
        whole = true;
        return false;
    }
    // A switch not configured in this boot (after power-on, a board added),
    // or one that cannot be read or does not answer, takes the whole
    // sequence, which says what is wrong.
    if (state.window || !state.answers || !configured_before) {
        whole = configure_switch(board, place);
        const bool stored = !state.window && state.answers;
        return stored || !state.ports_enabled;
    }
    whole = true;
    if (!state.ports_enabled) {
        const std::vector<NtPortFault> ports = enable_swtich8725_port(board);
        for (const NtPortFault& fault : ports)
            report_nt_port(fault, place);
        whole = ports.empty();
    }
    if (!state.not_held.empty() && !stop_requested()) {
        const DriftRepair repair = repair_drift(board, state.not_held);
        report_drift_repaired(state.not_held, repair, place);
        whole = whole && repair.held();
    }
    return true;
}

// The commands a configuration of these boards sends the driver now, in
// order; none when one cannot be made (a GPU without a minor number).
std::optional<std::vector<DeliveredCommand>> commands_due(const std::vector<KA720_Board>& boards, int node_id)
{
    std::vector<DeliveredCommand> commands;
    for (const KA720_Board& board : boards) {
        for (const auto& [gpu, minor, window] : {std::tuple{&board.gpu0_bdf, &board.gpu0_minor, board.port0_bar2},
                                                 std::tuple{&board.gpu1_bdf, &board.gpu1_minor, board.port1_bar2}}) {
            if (minor->empty())
                return std::nullopt;
            commands.push_back({*gpu, pt_p2p_cfg_line(*minor, window)});
        }
    }
    commands.push_back({node_command_target(), node_line(node_id)});
    return commands;
}

// Whether the driver holds what it would be sent now, as far as the record
// of the last complete delivery can tell.
bool driver_holds(const std::vector<KA720_Board>& boards, int node_id, const std::optional<DeliveryRecord>& record,
                  const std::vector<DeviceNode>& nodes)
{
    const std::optional<std::vector<DeliveredCommand>> due = commands_due(boards, node_id);
    return record && due && record->commands == *due && record->device_nodes == nodes;
}

} // namespace

StartupOutcome reconcile_boards(std::vector<KA720_Board>& boards, HeldNodeId& node_id)
{
    StartupOutcome outcome;
    const RecordReading reading = read_delivery_record();
    if (reading.doubt)
        notice_delivery_record_ignored(delivery_record_path, *reading.doubt);
    const std::optional<DeliveryRecord>& record = reading.record;
    const std::vector<DeviceNode> nodes_before = driver_device_nodes();
    std::vector<bool> switch_whole(boards.size(), false);
    for (std::size_t index = 0; index < boards.size() && !stop_requested(); ++index) {
        bool whole = false;
        const bool written = reconcile_switch(boards[index], {index, boards[index].switch_bdf},
                                              configured_in_this_boot(boards[index], record), whole);
        switch_whole[index] = whole;
        outcome.anything_written = outcome.anything_written || written;
        if (!written && whole)
            ++outcome.boards_in_place;
    }
    if (stop_requested()) {
        report_interruption(boards, outcome.progress);
        // Whatever was stored calls for the driver's commands at the next start.
        if (outcome.anything_written)
            forget_delivery_record();
        return outcome;
    }
    if (!outcome.anything_written && driver_holds(boards, node_id.id, record, nodes_before)) {
        outcome.progress.boards_configured = boards.size();
        outcome.progress.node_id_sent = true;
        if (outcome.boards_in_place == boards.size())
            report_configuration_in_place(boards.size());
        return outcome;
    }
    outcome.anything_written = true;
    std::vector<DriverCommandResult> windows;
    for (std::size_t index = 0; index < boards.size() && !stop_requested(); ++index) {
        const BoardPlace place{index, boards[index].switch_bdf};
        const bool windows_sent = cfg_kmd_address_table(boards[index], place, windows);
        if (stop_requested()) {
            outcome.progress.next_board_started = true;
            break;
        }
        if (switch_whole[index] && windows_sent)
            report_board_configured(place);
        ++outcome.progress.boards_configured;
    }
    std::optional<DriverCommandResult> node;
    if (!stop_requested()) {
        const NodeReapply reapply = set_host_node_id(node_id);
        report_node_reapplied(reapply);
        node_id.id = reapply.id;
        node = reapply.sent;
        outcome.progress.node_id_sent = !stop_requested();
    }
    if (stop_requested()) {
        report_interruption(boards, outcome.progress);
        forget_delivery_record();
        return outcome;
    }
    report_driver_commands_not_sent(driver_commands_not_sent());
    // The daemon's watch on /dev is in place: a node made again gives a pass.
    record_delivery(boards.size(), windows, node, nodes_before, true);
    return outcome;
}
