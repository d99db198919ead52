#pragma once

// The reports a one-shot run prints when asked, on standard output, as they
// always were.

#include "pci/board.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

void print_board_info(const KA720_Board& board);
// The values of nt::dump_layout's registers, in its order, under its labels.
void print_register_dump(const std::vector<uint32_t>& values);
void print_host_node_id(int id);
// The topology table: for each board, its two ports' labels and link states.
struct TopologyRow {
    std::string label;
    bool link_up;
};
void print_link_topology(const std::vector<std::pair<TopologyRow, TopologyRow>>& boards);
