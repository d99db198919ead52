#include "configure/configure_board.hpp"

#include "driver/driver_commands.hpp"
#include "driver/kmd_address_table.hpp"
#include "switch/link_config.hpp"
#include "util/stop_signals.hpp"

bool configure_board(KA720_Board& board, const BoardPlace& place)
{
    const std::size_t failures_before = failures_reported();
    const std::size_t unsent_before = driver_commands_not_sent().size();
    for (const NtPortFault& fault : enable_swtich8725_port(board))
        report_nt_port(fault, place);
    // Each step is whole or not begun: a stop signal is obeyed between them.
    if (stop_requested())
        return false;
    report_routing(routing_configuration(board), place);
    if (stop_requested())
        return false;
    cfg_kmd_address_table(board, place);
    return !stop_requested() && failures_reported() == failures_before
           && driver_commands_not_sent().size() == unsent_before;
}

void cfg_kmd_address_table(const KA720_Board& board, const BoardPlace& place)
{
    for (const int gpu : {0, 1}) {
        if (const std::optional<DriverCommandResult> sent = send_peer_window(board, gpu))
            report_driver_command(*sent, place);
        else
            report_no_minor(gpu == 0 ? board.gpu0_bdf : board.gpu1_bdf, place);
    }
}

ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around)
{
    ConfigurationProgress progress;
    expect_driver_to_answer();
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
