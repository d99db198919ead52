#pragma once

// Every text the two programs write and where it goes. The layers below
// return what happened, and where (board, BDF, register, command); only the
// programs' top layers call these, in the order things happened, so that
// each line stands where the operator expects it. Outside programs' own
// messages (lspci's, the shell's) reach standard error as they come.
//
// Three kinds of line:
// - output: the reports asked for, and the tool's historic messages, on
//   standard output;
// - a failure: something the run was asked to do and could not; one line on
//   standard error, and the run ends with status 1;
// - a notice: a refusal that ends the run by itself, a wait, a change the
//   daemon follows, an interruption; one line on standard error.
// Where the tool's standard error is the journal (a service), failures and
// notices are sent as structured entries instead, with the events that only
// the journal records (a board configured, the node id sent).

#include "common/journal.hpp"
#include "common/refusals.hpp"
#include "driver/driver_commands.hpp"
#include "driver/host_node.hpp"
#include "driver/p2p_ping.hpp"
#include "pci/board.hpp"
#include "pci/resource_file.hpp"
#include "switch/link_config.hpp"
#include "switch/switch_state.hpp"
#include "util/shell_runner.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The board a line is about: its index in BDF order and its switch's BDF.
struct BoardPlace {
    std::size_t index;
    std::string switch_bdf;
};

// This host's node id, once known, for every journal entry that follows.
void set_reported_node_id(std::optional<int> id);

// Failures and notices go through `sender` instead of standard error from
// now on, with the events only the journal records (the tool sets this when
// its standard error is the journal's stream).
void send_failures_and_notices_to(JournalSender sender);

// --- refusals --------------------------------------------------------------

// The lines of a refusal: its message, and a second line that says more
// (the function out of place) or none.
struct RefusalText {
    std::string message;
    std::string detail;
};
RefusalText refusal_text(const Refusal& refusal);

// The tool's refusals, on standard output as they always were.
void print_refusal(const Refusal& refusal);
// The same as notices: a daemon's pass that configures nothing, the status
// program.
void notice_refusal(const Refusal& refusal);

// Why the configuration lock could not be taken: what was wrong with its
// directory or its file, and the errno of a call that failed.
struct LockRefusal {
    enum class Kind {
        not_made,          // the directory could not be made
        not_opened,
        not_examined,
        not_a_directory,
        not_owned_by_root, // the directory
        writable_by_others,
        not_a_root_file,   // the lock file: not a regular file of root's
        not_made_private,
        not_locked,
    };
    std::string path;
    Kind kind;
    int error = 0;
};
void notice_lock_refused(const LockRefusal& refusal);
// The daemon's set-up and its events' read.
void notice_inotify_not_made(int error);
void notice_dev_not_watched(int error);
void notice_events_not_watched(int error);
void notice_events_not_read(int error);
// Something that should not happen, caught before it aborts the program.
void notice_internal_error(const std::string& what);

// --- the one-shot run's output ---------------------------------------------

void print_board_info(const KA720_Board& board);
// The values of nt::dump_layout's registers, in its order, under its labels.
void print_register_dump(const std::vector<uint32_t>& values);
void print_host_node_id(int id);
// The topology table: for each board, its two ports' labels and link states.
struct TopologyRow {
    std::string label;
    bool link_up;
};
void print_link_topology(const std::vector<std::pair<TopologyRow, TopologyRow>>& boards);

// --- one board's configuration and reports ---------------------------------

void report_nt_port(const NtPortFault& fault, const BoardPlace& place);
void report_routing(const RoutingResult& result, const BoardPlace& place);
void report_registers_not_dumped(const ResourceFault& fault, const BoardPlace& place);
// Why a resource file could not be used, in a few words ("cannot open <path>:
// No such file or directory").
std::string resource_fault_text(const ResourceFault& fault);
// A GPU without a minor number gets no peer window.
void report_no_minor(const std::string& gpu_bdf, const BoardPlace& place);
// A command for the driver that did not arrive, said when it happens; those
// not sent because the driver stopped answering are said together, by
// report_driver_commands_not_sent.
void report_driver_command(const DriverCommandResult& result, const BoardPlace& place);
void report_ping(const GpuPing& ping, const BoardPlace& place);
void report_board_configured(const BoardPlace& place);
// The registers found to differ from the program at start, each stored
// again: a repaired drift, or a failure when it still does not hold.
void report_drift_repaired(const std::vector<RegisterMismatch>& drifted, const DriftRepair& repair,
                           const BoardPlace& place);
// Every board held its configuration at start and the driver its commands.
void report_configuration_in_place(std::size_t boards);
// The record of the driver's commands could not be written.
void notice_delivery_not_recorded(const std::string& path, int error);
// The driver's device nodes were made again while its commands went out (the
// driver loaded again): they are not recorded as held.
void notice_device_nodes_changed_during_delivery();
// Why a file in the place of the record of the driver's commands is not
// believed.
struct RecordDoubt {
    enum class Kind {
        not_a_regular_file, // a symbolic link among them
        not_owned_by_root,
        writable_by_others,
        too_large,
        unreadable,
        not_a_record,
    };
    Kind kind;
    int error = 0; // for unreadable
};
void notice_delivery_record_ignored(const std::string& path, const RecordDoubt& doubt);
void report_driver_commands_not_sent(const std::vector<DriverCommandResult>& commands);
// A look-up's command that could not be run to its end, and the board it was
// for, when it was for one.
void report_command_fault(const CommandFault& fault, const std::optional<BoardPlace>& place = std::nullopt);

// --- the node id -------------------------------------------------------------

void report_node_saved(const NodeSave& save, int id);
// The run's node id sent to the driver, and the line that shows it, which
// only an id the driver took gets.
void report_host_node_id(const DriverCommandResult& result, int id);
// The daemon's re-apply: a node file that holds no id, said with the id put
// in its place (said to be sent only when it was); the id the driver took
// is this host's for every entry that follows.
void report_node_reapplied(const NodeReapply& reapply);

// --- the daemon --------------------------------------------------------------

// What a daemon pass came to, for the service manager's status line.
struct PassResult {
    std::size_t boards_configured = 0;
    bool already_in_place = false; // at start: nothing written, nothing sent
    std::size_t failures = 0;
    std::string nothing_configured_because; // set when the pass configured nothing
    bool driver_not_answering = false;      // an access to the driver timed out
};
// systemd's STATUS= texts: "Configuring 2 boards", and after a pass (the
// one at start included), with the time it ended, "Watching 2 boards; last
// pass 14:02:11: 2 boards configured", or "...: configuration already in
// place on 2 boards; nothing written", or "...: 2 boards, 1 failure, see the
// journal", or "...: nothing configured (why)", with "; the driver did not
// answer within 10 s" after an access to the driver timed out.
std::string configuring_status_text(std::size_t boards);
std::string pass_status_text(std::size_t boards_held, const PassResult& result, const std::string& clock);

void print_configuring();
// The board functions have changed: one line each, then that the boards are
// assembled again. `unlistable`: the errno when they could not be looked at.
void notice_board_functions_changed(const std::vector<std::string>& changes,
                                    std::optional<int> unlistable);
void notice_nothing_configured();

// --- the configuration lock and stop signals ---------------------------------

// `holder`: the process id the lock file names, when it names one.
void notice_waiting_for_lock(std::optional<long> holder);
// What a stop signal left undone: boards unconfigured, from `first_left`
// (partly when `first_started`), and whether the node id was sent.
void notice_interruption(const char* signal, const std::vector<BoardPlace>& left, bool first_started,
                         bool node_id_sent, bool boards_known);

// --- the process itself --------------------------------------------------------

// What the process needs of its signals could not be set: a disposition
// (`signal`), or the pipe through which a stop signal wakes a wait (0).
void report_signal_setup(int signal, int error);
// The lock file could not be made to name this process.
void report_lock_holder_not_written(int error);
void report_standard_output_lost(int error);

// How many failures this process has reported.
std::size_t failures_reported();
inline bool any_failure_reported()
{
    return failures_reported() > 0;
}

// One line for a change of a board function the daemon follows.
std::string function_gone_text(const std::string& bdf);
std::string function_new_text(const std::string& bdf, FunctionRole role);
std::string function_role_changed_text(const std::string& bdf, FunctionRole role);
std::string function_region_moved_text(const std::string& bdf, std::optional<uint64_t> before,
                                       std::optional<uint64_t> now);
