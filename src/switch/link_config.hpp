#pragma once

#include "pci/board.hpp"
#include "pci/resource_file.hpp"
#include "switch/register_check.hpp"
#include "util/shell_runner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Why an NT port function could not be enabled.
struct NtPortFault {
    enum class Kind {
        not_answering, // COMMAND reads all ones: nothing was written to it
        not_enabled,   // the write did not take
        command,       // setpci could not be run to its end
    };
    std::string port_bdf;
    Kind kind;
    std::optional<uint16_t> command_register; // not_enabled: what it reads after the write
    std::optional<CommandFault> fault;        // command
};

// Makes sure both NT port functions decode memory and forward requests: their
// BAR2 windows carry the GPUs' peer traffic. COMMAND is read and written with
// setpci and then confirmed by reading the configuration space directly. A
// function that does not answer is not written to. Empty when both are
// enabled.
std::vector<NtPortFault> enable_swtich8725_port(const KA720_Board& board);

// What programming a board's switch came to.
struct RoutingResult {
    std::optional<ResourceFault> window; // not usable: nothing was touched
    bool answers = true;                 // false: a link word read all ones, nothing was stored
    std::vector<RegisterMismatch> not_held; // stores that the switch does not hold when read back
    std::optional<ResourceFault> read_back; // the window could not be opened again to read back

    bool stored() const { return !window && answers; }
    // Stored, and every store read back as it was meant.
    bool held() const { return stored() && not_held.empty() && !read_back; }
};

// Records both link states, then, when the switch answers, programs its NT
// registers so that each GPU's memory is reachable from the peer and reads
// every one of them back. The link flags are set whenever the window could
// be read, and keep their values otherwise.
RoutingResult routing_configuration(KA720_Board& board);

// The value setpci prints for a 16-bit register: hexadecimal digits and a line
// end. Nothing for any other text.
std::optional<uint16_t> parse_command_register(const std::string& text);
