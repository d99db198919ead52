#pragma once

#include "driver/driver_commands.hpp"
#include "pci/board.hpp"

#include <optional>

// Tells the driver, for GPU `gpu` (0 or 1) of the board, the bus address of
// the NT port window through which that GPU reaches the peer. Nothing is sent
// (none) when the driver gave the GPU no minor number: without it the driver
// cannot tell which GPU is meant. When the minor was not read because the
// driver did not answer, the command is kept among those not sent.
std::optional<DriverCommandResult> send_peer_window(const KA720_Board& board, int gpu);
