#pragma once

#include "configure/interruption.hpp"
#include "pci/board.hpp"

#include <functional>
#include <vector>

// Programs one board's link and tells the driver its peer windows. A failed
// step never stops the ones after it; a stop signal does.
void configure_board(KA720_Board& board);

// What a run does around the configuration of its boards.
struct AroundEachBoard {
    std::function<void(KA720_Board&)> before; // none: nothing
    std::function<void(const KA720_Board&)> after; // none: nothing; not called once a stop came
    std::function<void()> send_node_id;
};

// Configures every board in order, then sends the node id. Once a stop signal
// has come, nothing new starts: the step in progress has finished (or its
// child was ended) when a call returns, and one line says what was left
// undone. Returns how far it got.
ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around);
