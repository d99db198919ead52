#include "configure/configure_board.hpp"

#include "driver/driver_commands.hpp"
#include "driver/kmd_address_table.hpp"
#include "switch/link_config.hpp"
#include "util/stop_signals.hpp"

bool configure_board(KA720_Board& board, const BoardPlace& place)
{
    const std::vector<NtPortFault> ports = enable_swtich8725_port(board);
    for (const NtPortFault& fault : ports)
        report_nt_port(fault, place);
    // Each step is whole or not begun: a stop signal is obeyed between them.
    if (stop_requested())
        return false;
    const RoutingResult routing = routing_configuration(board);
    report_routing(routing, place);
    if (stop_requested())
        return false;
    const bool windows_sent = cfg_kmd_address_table(board, place);
    return ports.empty() && routing.held() && windows_sent && !stop_requested();
}

bool cfg_kmd_address_table(const KA720_Board& board, const BoardPlace& place)
{
    bool delivered = true;
    for (const int gpu : {0, 1}) {
        const std::optional<DriverCommandResult> sent = send_peer_window(board, gpu);
        if (sent)
            report_driver_command(*sent, place);
        else
            report_no_minor(gpu == 0 ? board.gpu0_bdf : board.gpu1_bdf, place);
        delivered = delivered && sent && sent->delivery == DriverCommandResult::Delivery::delivered;
    }
    return delivered;
}

ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around)
{
    ConfigurationProgress progress;
    for (std::size_t index = 0; index < boards.size(); ++index) {
        if (stop_requested())
            break;
        KA720_Board& board = boards[index];
        const BoardPlace place{index, board.switch_bdf};
        if (around.before)
            around.before(board);
        const bool whole = configure_board(board, place);
        if (stop_requested()) {
            progress.next_board_started = true;
            break;
        }
        if (whole)
            report_board_configured(place);
        ++progress.boards_configured;
        if (around.after)
            around.after(board, place);
    }
    if (!stop_requested()) {
        around.send_node_id();
        progress.node_id_sent = !stop_requested();
    }
    if (stop_requested())
        report_interruption(boards, progress);
    else
        report_driver_commands_not_sent(driver_commands_not_sent());
    return progress;
}
