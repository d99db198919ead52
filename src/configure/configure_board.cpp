/*
 * Configures each board in turn: its NT ports, then its routing program, then each GPU's peer
 * window to the driver, reporting each failure as it happens; then it sends the node id and
 * records what the driver took. A stop signal is checked between steps, and a stop makes
 * configure_boards report what was left undone and remove the delivery record. `windows` gathers
 * every board's peer-window results across the whole loop, and record_delivery keeps a record only
 * when all of them and the node id arrived.
 */
#include "configure/configure_board.hpp"

#include "configure/delivery_record.hpp"
#include "driver/driver_commands.hpp"
#include "driver/kmd_address_table.hpp"
#include "report/board_configuration.hpp"
#include "report/commands.hpp"
#include "switch/link_config.hpp"
#include "util/stop_signals.hpp"

#include <algorithm>
#include <cerrno>

bool configure_switch(KA720_Board& board, const BoardPlace& place)
{
    // The faults are reported, but routing still runs after a failed port: only a stop signal ends
    // the sequence early.
    const std::vector<NtPortFault> ports = enable_swtich8725_port(board);
    for (const NtPortFault& fault : ports)
        report_nt_port(fault, place);
    // Each step is whole or not begun: a stop signal is obeyed between them.
    if (stop_requested())
        return false;
    const RoutingResult routing = routing_configuration(board);
    report_routing(routing, place);
    // Whole only when no NT port reported a fault and the routing program held.
    return ports.empty() && routing.held();
}

bool configure_board(KA720_Board& board, const BoardPlace& place, std::vector<DriverCommandResult>& sent)
{
    // A switch that was not whole still gets its peer windows sent; only a stop skips them.
    const bool switch_whole = configure_switch(board, place);
    if (stop_requested())
        return false;
    const bool windows_sent = cfg_kmd_address_table(board, place, sent);
    return switch_whole && windows_sent && !stop_requested();
}

bool cfg_kmd_address_table(const KA720_Board& board, const BoardPlace& place, std::vector<DriverCommandResult>& sent)
{
    bool delivered = true;
    for (const int gpu : {0, 1}) {
        const std::optional<DriverCommandResult> result = send_peer_window(board, gpu);
        if (result) {
            report_driver_command(*result, place);
            sent.push_back(*result);
        } else {
            // A GPU with no result (no minor number) adds nothing to `sent`, which leaves `sent`
            // shorter than two per board.
            report_no_minor(gpu == 0 ? board.gpu0_bdf : board.gpu1_bdf, place);
        }
        // Both GPUs must have a result that was delivered: GPU 0 delivered and GPU 1 with no
        // result gives false.
        delivered = delivered && result && result->delivery == DriverCommandResult::Delivery::delivered;
    }
    return delivered;
}

void record_delivery(std::size_t boards, const std::vector<DriverCommandResult>& windows,
                     const std::optional<DriverCommandResult>& node, const std::vector<DeviceNode>& nodes_before,
                     bool nodes_followed)
{
    const auto arrived = [](const DriverCommandResult& command) {
        return command.delivery == DriverCommandResult::Delivery::delivered;
    };
    // With 3 boards, 6 window results must be present, all delivered; a GPU without a minor leaves
    // fewer, so no record is kept.
    if (!node || !arrived(*node) || windows.size() != 2 * boards
        || !std::all_of(windows.begin(), windows.end(), arrived)) {
        forget_delivery_record();
        return;
    }
    // The commands run in board order, GPU 0 then GPU 1, with the node id appended last.
    std::vector<DeliveredCommand> commands(windows.size());
    std::transform(windows.begin(), windows.end(), commands.begin(), [](const DriverCommandResult& window) {
        return DeliveredCommand{window.gpu_bdf, window.line};
    });
    commands.push_back({node->gpu_bdf, node->line});
    switch (write_delivery_record(commands, nodes_before)) {
    case Recorded::yes:
        break;
    case Recorded::nodes_changed:
        // write_delivery_record has already removed the record; a daemon's /dev watch gives the
        // new nodes a pass of their own, so the notice is skipped.
        if (!nodes_followed)
            notice_device_nodes_changed_during_delivery();
        break;
    case Recorded::not_written:
        // write_delivery_record restores errno after removing the half-written record, so the
        // notice names the write's error.
        notice_delivery_not_recorded(delivery_record_path, errno);
        break;
    }
}

ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around)
{
    ConfigurationProgress progress;
    // Taken before any command, so a driver loaded again during the run shows up as changed nodes
    // when the record is written.
    const std::vector<DeviceNode> nodes_before = driver_device_nodes();
    std::vector<DriverCommandResult> windows;
    for (std::size_t index = 0; index < boards.size(); ++index) {
        if (stop_requested())
            break;
        KA720_Board& board = boards[index];
        const BoardPlace place{index, board.switch_bdf};
        if (around.before)
            around.before(board);
        const bool whole = configure_board(board, place, windows);
        // The interrupted board is not counted in boards_configured, so the interruption report
        // lists it as left undone.
        if (stop_requested()) {
            progress.next_board_started = true;
            break;
        }
        if (whole)
            report_board_configured(place);
        // Counted even when not whole: its failures were already reported, and it is not left for
        // a rerun.
        ++progress.boards_configured;
        if (around.after)
            around.after(board, place);
    }
    std::optional<DriverCommandResult> node;
    if (!stop_requested()) {
        node = around.send_node_id();
        // False when the stop came while the node id was being sent, since its arrival is then
        // unknown.
        progress.node_id_sent = !stop_requested();
    }
    if (stop_requested()) {
        report_interruption(boards, progress);
        // What a stop cut short may or may not have arrived.
        forget_delivery_record();
        return progress;
    }
    // A single line covering every command withheld once the driver stopped answering.
    report_driver_commands_not_sent(driver_commands_not_sent());
    record_delivery(boards.size(), windows, node, nodes_before, around.nodes_followed);
    return progress;
}
