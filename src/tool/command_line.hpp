#pragma once

#include <string>
#include <variant>

struct Options {
    int host_node_id = -1;
    bool daemon = false;
    bool info = false;
    bool print_reg = false;
    bool topo = false;
    std::string p2p_ping;
};

inline constexpr const char* tool_description = "Norvane Tesselon KA720 Optical Tool.";

// The run's options, or the status the run ends with when the command line
// ends it: the help was asked for, or the command line is wrong (said on the
// standard streams). CLI11 stays behind this call: its headers were most of
// the compile time of every file that included this one.
std::variant<Options, int> parse_command_line(int argc, char** argv);
