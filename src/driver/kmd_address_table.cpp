#include "driver/kmd_address_table.hpp"

std::optional<DriverCommandResult> send_peer_window(const KA720_Board& board, int gpu)
{
    const std::string& minor = gpu == 0 ? board.gpu0_minor : board.gpu1_minor;
    if (minor.empty())
        return std::nullopt;
    return gpu == 0 ? send_pt_p2p_cfg(board.gpu0_bdf, minor, board.port0_bar2)
                    : send_pt_p2p_cfg(board.gpu1_bdf, minor, board.port1_bar2);
}
