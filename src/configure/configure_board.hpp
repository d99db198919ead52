#pragma once

#include "configure/interruption.hpp"
#include "driver/device_nodes.hpp"
#include "driver/driver_commands.hpp"
#include "pci/board.hpp"
#include "report/channels.hpp"

#include <functional>
#include <optional>
#include <vector>

// Programs one board's link and tells the driver its peer windows (adding
// what became of each to `sent`), saying each failure as it happens. A failed
// step never stops the ones after it; a stop signal does. True when the board
// came through whole: both NT ports enabled, every store held, both peer
// windows delivered.
bool configure_board(KA720_Board& board, const BoardPlace& place, std::vector<DriverCommandResult>& sent);

// The switch's part of it: both NT ports enabled, the register program stored
// and read back. True when whole.
bool configure_switch(KA720_Board& board, const BoardPlace& place);

// Tells the driver each GPU's peer window, saying each failure as it happens
// and adding what became of each command to `sent`; true when both arrived.
bool cfg_kmd_address_table(const KA720_Board& board, const BoardPlace& place,
                           std::vector<DriverCommandResult>& sent);

// What became of a configuration's driver commands: when every peer window of
// `boards` boards and the node id arrived, and the driver's device nodes are
// still `nodes_before` (taken before the first command: a driver loaded again
// meanwhile holds none of them), the driver holds them, and that is recorded
// for the next start; otherwise no record is left. Nodes made again are told
// unless `nodes_followed`: a daemon's watch on /dev gives them a pass of
// their own.
void record_delivery(std::size_t boards, const std::vector<DriverCommandResult>& windows,
                     const std::optional<DriverCommandResult>& node, const std::vector<DeviceNode>& nodes_before,
                     bool nodes_followed);

// What a run does around the configuration of its boards.
struct AroundEachBoard {
    std::function<void(KA720_Board&)> before; // none: nothing
    std::function<void(const KA720_Board&, const BoardPlace&)> after; // none: nothing; not once a stop came
    std::function<std::optional<DriverCommandResult>()> send_node_id; // none: nothing sent
    bool nodes_followed = false; // a daemon's: its watch on /dev follows the driver's nodes
};

// Configures every board in order, then sends the node id. Once the driver
// has not answered in time (in this run or pass, its look-ups included),
// nothing more is written to it, and one line at the end says what was not
// sent; the caller starts the run or pass with expect_driver_to_answer. What
// the driver took is recorded (record_delivery). Once a stop
// signal has come, nothing new starts: the step in progress has finished (or
// its child was ended) when a call returns, and one line says what was left
// undone. Returns how far it got.
ConfigurationProgress configure_boards(std::vector<KA720_Board>& boards, const AroundEachBoard& around);
