#include "configure/configure_board.hpp"

#include "driver/kmd_address_table.hpp"
#include "switch/link_config.hpp"
#include "util/stop_signals.hpp"

void configure_board(KA720_Board& board)
{
    enable_swtich8725_port(board);
    // Each step is whole or not begun: a stop signal is obeyed between them.
    if (stop_requested())
        return;
    routing_configuration(board);
    if (stop_requested())
        return;
    cfg_kmd_address_table(board);
}

ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around)
{
    ConfigurationProgress progress;
    for (KA720_Board& board : boards) {
        if (stop_requested())
            break;
        if (around.before)
            around.before(board);
        configure_board(board);
        if (stop_requested()) {
            progress.next_board_started = true;
            break;
        }
        ++progress.boards_configured;
        if (around.after)
            around.after(board);
    }
    if (!stop_requested()) {
        around.send_node_id();
        progress.node_id_sent = !stop_requested();
    }
    if (stop_requested())
        report_interruption(boards, progress);
    return progress;
}
