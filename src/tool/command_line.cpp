/*
 * Parses the command line with CLI11 into Options; options that are not given keep their defaults.
 */
#include "tool/command_line.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

// The options in the order the help lists them.
void add_options(CLI::App& app, Options& options)
{
    // Any integer is taken here and only 0 or 1 is stored later; host_node_id stays -1 when the
    // option is absent.
    app.add_option("--set-node", options.host_node_id, "Set current host node id. (0 or 1)");
    app.add_flag("--daemon", options.daemon, "Run as daemon.");
    app.add_flag("--info", options.info, "Print ka720 board info.");
    app.add_flag("--print-reg", options.print_reg, "Print the value of registers for debug.");
    app.add_flag("--topo", options.topo, "Show link state topology.");
    app.add_option("--p2p-ping", options.p2p_ping,
                   "p2p-ping test.(p2p-read、p2p-write、reset-data、read-data)");
    app.set_help_flag("-h,--help", "Print this help message and exit.");
}

} // namespace

std::variant<Options, int> parse_command_line(int argc, char** argv)
{
    Options options;
    CLI::App app{tool_description, ""};
    add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 prints the help or the error and gives the status: 0 for the help, nonzero for a
        // wrong command line.
        return app.exit(error, std::cout, std::cerr);
    }
    return options;
}
