#include "configure/interruption.hpp"

#include "common/reporting.hpp"
#include "util/stop_signals.hpp"

#include <string>

void report_interruption(const std::vector<KA720_Board>& boards,
                         const ConfigurationProgress& progress)
{
    std::string left;
    for (std::size_t index = progress.boards_configured; index < boards.size(); ++index) {
        left += (left.empty() ? "boards left unconfigured: " : ", ") + std::to_string(index)
                + " (switch " + boards[index].switch_bdf
                + (index == progress.boards_configured && progress.next_board_started ? ", partly)"
                                                                                      : ")");
    }
    if (boards.empty())
        left = "no board looked up yet";
    else if (left.empty())
        left = "every board configured";
    report_notice(std::string("Interrupted by ") + signal_name(stop_signal()) + ": " + left
                  + "; node id " + (progress.node_id_sent ? "sent." : "not sent."));
}
