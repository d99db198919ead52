#pragma once

#include "common/report.hpp"
#include "configure/interruption.hpp"
#include "pci/board.hpp"

#include <functional>
#include <vector>

// Programs one board's link and tells the driver its peer windows, saying
// each failure as it happens. A failed step never stops the ones after it; a
// stop signal does. True when the board came through whole: both NT ports
// enabled, every store held, both peer windows delivered.
bool configure_board(KA720_Board& board, const BoardPlace& place);

// Tells the driver each GPU's peer window, saying each failure as it happens;
// true when both arrived.
bool cfg_kmd_address_table(const KA720_Board& board, const BoardPlace& place);

// What a run does around the configuration of its boards.
struct AroundEachBoard {
    std::function<void(KA720_Board&)> before; // none: nothing
    std::function<void(const KA720_Board&, const BoardPlace&)> after; // none: nothing; not once a stop came
    std::function<void()> send_node_id;
};

// Configures every board in order, then sends the node id. Once the driver
// has not answered in time (in this run or pass, its look-ups included),
// nothing more is written to it, and one line at the end says what was not
// sent; the caller starts the run or pass with expect_driver_to_answer. Once a stop
// signal has come, nothing new starts: the step in progress has finished (or
// its child was ended) when a call returns, and one line says what was left
// undone. Returns how far it got.
ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around);
