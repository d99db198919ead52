#pragma once

#include "util/shell_runner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The driver directory exists while the accelerator's driver is loaded.
bool driver_loaded();

// What became of one command line for the driver, written by the shell's
// echo into a GPU's itr_debug attribute; the driver has carried it out when
// the shell has ended.
struct DriverCommandResult {
    enum class Delivery {
        delivered,
        refused,  // the shell could not write it: an attribute missing or not writable, the driver refusing it
        faulted,  // the shell did not end within the deadline (or could not be started)
        not_sent, // a write to the driver timed out earlier: the driver is taken as not answering
        stopped,  // a stop signal came first or cut it short
    };
    std::string gpu_bdf;
    std::string line;      // "pt_p2p_cfg 0 21000000000", without its line end
    std::string attribute; // the path written to
    Delivery delivery;
    std::optional<CommandFault> fault; // with faulted
};

// The command lines, without their line end.
std::string pt_p2p_cfg_line(const std::string& minor, uint64_t window);
std::string node_line(int id);

// "pt_p2p_cfg <minor> <window>": the window through which the GPU reaches the peer.
DriverCommandResult send_pt_p2p_cfg(const std::string& gpu_bdf, const std::string& minor, uint64_t window);

// "node <id>": this host's side of the link, sent to the lowest BDF's GPU.
DriverCommandResult send_node(const std::string& gpu_bdf, int id);

// "p2p_ping r|w <window>": a peer read or write, through the device's path.
DriverCommandResult send_p2p_ping(const std::string& gpu_bdf, char direction, uint64_t window);

// A driver that leaves an access to its files unanswered past the deadline
// (a write of a command, a read of a minor) is wedged: every further access
// would cost a deadline too. From then on nothing is read from it or written
// to it until a run or a daemon pass starts afresh, and the commands not
// sent are kept to be told in one line. A command that needs a minor number
// not read then is kept with "<minor not read>" in the minor's place.
void expect_driver_to_answer();
void driver_did_not_answer();
bool driver_answering();
const std::vector<DriverCommandResult>& driver_commands_not_sent();

// A GPU whose minor number was not read because the driver did not answer
// (the read timed out, or was not attempted).
void note_minor_not_read(const std::string& gpu_bdf);
bool minor_not_read(const std::string& gpu_bdf);

// The peer window of a GPU whose minor was not read, kept among the commands
// not sent.
DriverCommandResult hold_back_pt_p2p_cfg(const std::string& gpu_bdf, uint64_t window);
