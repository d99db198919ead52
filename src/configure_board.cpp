#include "configure_board.hpp"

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
