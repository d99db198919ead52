/*
 * Lists each board from index boards_configured onward as left undone; with 4 boards and 2
 * configured, these are indices 2 and 3.
 */
#include "configure/interruption.hpp"

#include "report/channels.hpp"
#include "report/lock_and_signals.hpp"
#include "util/stop_signals.hpp"

void report_interruption(const std::vector<KA720_Board>& boards, const ConfigurationProgress& progress)
{
    std::vector<BoardPlace> left;
    for (std::size_t index = progress.boards_configured; index < boards.size(); ++index)
        left.push_back({index, boards[index].switch_bdf});
    notice_interruption(signal_name(stop_signal()), left, progress.next_board_started, progress.node_id_sent,
                        !boards.empty());
}
