/*
 * Drives one run of the tool: parses the command line, then refuses unless it runs as root and the
 * programs it needs are present, and settles the host node id. It then scans the PCI tree for
 * board functions, using setpci to pick out the switch's upstream port, checks what was found and
 * groups it into boards. The boards go either to the daemon loop, which also gets the /dev watch
 * opened before the scan, or to a single run. Each refusal or failure along the way prints its
 * text and returns -1 before any later step starts.
 */
#include "boards.hpp"
#include "command_line.hpp"
#include "common/failures.hpp"
#include "common/guarded_main.hpp"
#include "common/refusals.hpp"
#include "daemon.hpp"
#include "driver/host_node_file.hpp"
#include "pci/scan.hpp"
#include "required_programs.hpp"
#include "run.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

// The id given with --set-node (0 or 1) is stored; otherwise the node file's.
// A node id that could not be stored is still used for this run.
std::optional<int> resolve_host_node_id(int requested)
{
    // Only 0 and 1 count as a request; any other value of `requested` falls through to the id
    // already stored in the node file.
    if (requested == 0 || requested == 1) {
        if (node_path_is_not_a_file()) {
            std::printf("Error: %s is not a regular file; the node id is not saved.\n",
                        host_node_path);
            return std::nullopt;
        }
        save_host_node_id(requested);
        return requested;
    }
    const NodeFileReading node_file = read_host_node_file(NodeTextSource::shell);
    if (node_file.state != NodeFileState::valid) {
        std::puts("Please set current host node id. (0 or 1).");
        return std::nullopt;
    }
    return node_file.id;
}

int refuse(const Refusal& refusal)
{
    std::puts(refusal.message.c_str());
    if (!refusal.detail.empty())
        std::puts(refusal.detail.c_str());
    return -1;
}

int run(int argc, char** argv)
{
    Options options;
    CLI::App app{tool_description, ""};
    add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11's exit prints the help text or the parse error and returns the code it picks for
        // that case, for example 0 after --help.
        return app.exit(error, std::cout, std::cerr);
    }

    // Tested only after parsing, so --help and option errors are answered without root.
    if (geteuid() != 0) {
        std::puts(not_root_refusal);
        return -1;
    }
    if (const std::optional<std::string> missing = missing_program_refusal()) {
        std::puts(missing->c_str());
        return -1;
    }
    const std::optional<int> host_node_id = resolve_host_node_id(options.host_node_id);
    if (!host_node_id)
        return -1;

    // Opened only in daemon mode and before the PCI scan, so a failure to watch /dev stops the run
    // before any board is looked at.
    std::optional<UniqueFd> dev_watch;
    if (options.daemon) {
        dev_watch = watch_dev();
        if (!dev_watch)
            return -1;
    }
    if (const std::optional<std::string> failure = init_pcie_kzdevice(setpci_reports_upstream_port)) {
        std::puts(failure->c_str());
        return -1;
    }
    if (const std::optional<Refusal> refusal = found_functions_refusal())
        return refuse(*refusal);

    std::optional<std::vector<KA720_Board>> boards = assemble_boards();
    if (!boards)
        return -1;
    if (options.daemon)
        return run_daemon(*dev_watch, *boards);
    // Only the single run needs the node id; the daemon path returns before it is used.
    const int status = run_once(*boards, options, *host_node_id);
    // A refusal before any change first, then a failure, then a down link.
    if (status == -1)
        return -1;
    // A run status of 2 with a failure reported during the run becomes 1; with no failure,
    // run_once's own status reaches the exit code unchanged.
    return any_failure_reported() ? 1 : status;
}

} // namespace

int main(int argc, char** argv)
{
    return guarded_main(run, argc, argv);
}
