#include "configure/boards.hpp"
#include "daemon/daemon.hpp"
#include "daemon/device_snapshot.hpp"
#include "daemon/watch_settings.hpp"
#include "driver/driver_commands.hpp"
#include "driver/host_node_file.hpp"
#include "program/exit_status.hpp"
#include "program/guarded_main.hpp"
#include "report/channels.hpp"
#include "report/commands.hpp"
#include "report/journal.hpp"
#include "report/lock_and_signals.hpp"
#include "report/node_id.hpp"
#include "report/refusals.hpp"
#include "tool/command_line.hpp"
#include "tool/journal_sender.hpp"
#include "tool/required_programs.hpp"
#include "tool/run.hpp"
#include "util/stop_signals.hpp"

#include <unistd.h>

#include <optional>
#include <variant>

namespace {

// The id given with --set-node (0 or 1) is stored; otherwise the node file's.
// A node id that could not be stored is still used for this run.
std::optional<int> resolve_host_node_id(int requested)
{
    if (requested == 0 || requested == 1) {
        if (node_path_is_not_a_file()) {
            print_refusal({RefusalKind::node_path_not_a_file});
            return std::nullopt;
        }
        report_node_saved(save_host_node_id(requested), requested);
        return requested;
    }
    const NodeFileReading node_file = read_host_node_file(NodeTextSource::shell);
    if (node_file.fault)
        report_command_fault(*node_file.fault);
    if (node_file.state != NodeFileState::valid) {
        print_refusal({RefusalKind::no_node_id});
        return std::nullopt;
    }
    return node_file.id;
}

int run(int argc, char** argv)
{
    if (standard_error_is_journal())
        send_failures_and_notices_to(send_to_journal);
    const std::variant<Options, int> parsed = parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& options = std::get<Options>(parsed);

    if (geteuid() != 0) {
        print_refusal({RefusalKind::not_root});
        return exit_status::refused;
    }
    if (const std::optional<SignalFault> fault = handle_stop_signals())
        report_signal_setup(fault->signal, fault->error);
    // The daemon's watch settings are refused before anything is written.
    WatchSettings watch;
    if (options.daemon) {
        std::variant<WatchSettings, Refusal> settings = watch_settings_from_environment();
        if (const Refusal* refusal = std::get_if<Refusal>(&settings)) {
            print_refusal(*refusal);
            return exit_status::refused;
        }
        watch = std::get<WatchSettings>(settings);
    }
    if (const std::optional<std::string> missing = missing_program()) {
        print_refusal({RefusalKind::program_missing, *missing});
        return exit_status::refused;
    }
    const std::optional<int> host_node_id = resolve_host_node_id(options.host_node_id);
    if (!host_node_id)
        return exit_status::refused;
    set_reported_node_id(host_node_id);

    std::optional<UniqueFd> dev_watch;
    std::optional<DeviceSnapshot> functions_seen;
    if (options.daemon) {
        dev_watch = watch_dev();
        if (!dev_watch)
            return exit_status::refused;
        // Taken before the boards are looked up: whatever changes from here
        // on shows at the next pass.
        std::variant<DeviceSnapshot, int> looked = take_device_snapshot();
        if (DeviceSnapshot* snapshot = std::get_if<DeviceSnapshot>(&looked))
            functions_seen = std::move(*snapshot);
    }
    // One budget for the driver from here to the end of the run (or of the
    // daemon's start): a driver that does not answer a look-up is not asked
    // again, and what it was not asked is named once.
    expect_driver_to_answer();
    FoundBoards found = find_boards();
    if (!found.boards) {
        print_refusal(*found.refusal);
        return exit_status::refused;
    }
    if (options.daemon)
        return run_daemon(*dev_watch, DaemonBoards{std::move(found.boards), functions_seen, {*host_node_id}},
                          watch);
    return run_once(*found.boards, options, *host_node_id);
}

} // namespace

int main(int argc, char** argv)
{
    return guarded_main(run, argc, argv);
}
