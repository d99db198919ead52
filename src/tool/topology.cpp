/*
 * Prints the link topology table and records in LINK_STATUS whether any NT port was down.
 */
#include "tool/topology.hpp"

#include "report/run_output.hpp"

#include <string>

bool LINK_STATUS = true;

namespace {

// The first five boards pad their minors by one blank.
constexpr std::size_t padded_boards = 5;

} // namespace

bool show_link_status(const std::vector<KA720_Board>& boards)
{
    std::vector<std::pair<TopologyRow, TopologyRow>> rows;
    for (std::size_t position = 0; position < boards.size(); ++position) {
        const KA720_Board& board = boards[position];
        // Boards 0 to 4 get a leading blank before each minor; boards from 5 on get none.
        const std::string pad = position < padded_boards ? " " : "";
        rows.push_back({{pad + board.gpu0_minor, board.port0_link_up}, {pad + board.gpu1_minor, board.port1_link_up}});
        // LINK_STATUS is only ever cleared here and is never set back to true.
        if (!board.port0_link_up || !board.port1_link_up)
            LINK_STATUS = false;
    }
    print_link_topology(rows);
    return LINK_STATUS;
}
