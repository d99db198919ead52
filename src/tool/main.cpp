#include "configure/boards.hpp"
#include "tool/command_line.hpp"
#include "common/exit_status.hpp"
#include "common/guarded_main.hpp"
#include "common/messages.hpp"
#include "daemon/daemon.hpp"
#include "daemon/device_snapshot.hpp"
#include "driver/host_node_file.hpp"
#include "tool/required_programs.hpp"
#include "tool/run.hpp"
#include "util/stop_signals.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

// The id given with --set-node (0 or 1) is stored; otherwise the node file's.
// A node id that could not be stored is still used for this run.
std::optional<int> resolve_host_node_id(int requested)
{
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
        std::puts(message::no_node_id);
        return std::nullopt;
    }
    return node_file.id;
}

int run(int argc, char** argv)
{
    Options options;
    CLI::App app{tool_description, ""};
    add_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error, std::cout, std::cerr);
    }

    if (geteuid() != 0) {
        std::puts(message::not_root);
        return exit_status::refused;
    }
    handle_stop_signals();
    if (const std::optional<std::string> missing = missing_program_refusal()) {
        std::puts(missing->c_str());
        return exit_status::refused;
    }
    const std::optional<int> host_node_id = resolve_host_node_id(options.host_node_id);
    if (!host_node_id)
        return exit_status::refused;

    std::optional<UniqueFd> dev_watch;
    std::optional<DeviceSnapshot> functions_seen;
    if (options.daemon) {
        dev_watch = watch_dev();
        if (!dev_watch)
            return exit_status::refused;
        // Taken before the boards are looked up: whatever changes from here
        // on shows at the next pass.
        functions_seen = take_device_snapshot();
    }
    FoundBoards found = find_boards();
    if (!found.boards) {
        for (const std::string& line : found.refusal)
            std::puts(line.c_str());
        return exit_status::refused;
    }
    if (options.daemon)
        return run_daemon(*dev_watch, DaemonBoards{std::move(found.boards), functions_seen});
    return run_once(*found.boards, options, *host_node_id);
}

} // namespace

int main(int argc, char** argv)
{
    return guarded_main(run, argc, argv);
}
