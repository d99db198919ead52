/*
 * Picks GPU 0's or GPU 1's BDF, minor and port window from the board and hands them to the
 * driver's peer-window command.
 */
#include "driver/kmd_address_table.hpp"

std::optional<DriverCommandResult> send_peer_window(const KA720_Board& board, int gpu)
{
    const std::string& bdf = gpu == 0 ? board.gpu0_bdf : board.gpu1_bdf;
    const std::string& minor = gpu == 0 ? board.gpu0_minor : board.gpu1_minor;
    // An empty minor is held back only when it is known to be unread; any other empty minor sends
    // nothing.
    if (minor.empty() && minor_not_read(bdf))
        return hold_back_pt_p2p_cfg(bdf, gpu == 0 ? board.port0_bar2 : board.port1_bar2);
    if (minor.empty())
        return std::nullopt;
    return gpu == 0 ? send_pt_p2p_cfg(board.gpu0_bdf, minor, board.port0_bar2)
                    : send_pt_p2p_cfg(board.gpu1_bdf, minor, board.port1_bar2);
}
