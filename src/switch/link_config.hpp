#pragma once

#include "pci/board.hpp"

#include <cstdint>
#include <optional>
#include <string>

// Makes sure both NT port functions decode memory and forward requests: their
// BAR2 windows carry the GPUs' peer traffic. A function that does not answer
// (COMMAND reads all ones) is reported and not written to. Returns 1 when both
// are enabled, 0 (after reporting the failure) when one could not be.
int enable_swtich8725_port(const KA720_Board& board);

// Records both link states and programs the switch's NT registers so that each
// GPU's memory is reachable from the peer. Returns 1 when the window was
// programmed, 0 when it could not be used (reported; nothing touched then, and
// the link flags keep their values).
int routing_configuration(KA720_Board& board);

// Whether a PCI COMMAND value has Memory Space and Bus Master both on, as the
// configuration leaves an NT port; no value (unreadable) and all ones (the
// function does not answer) are not.
bool memory_and_master_on(const std::optional<uint16_t>& command);

// The value setpci prints for a 16-bit register: hexadecimal digits and a line
// end. Nothing for any other text.
std::optional<uint16_t> parse_command_register(const std::string& text);
