/*
 * Holds the texts the programs show the operator and sends each on its channel. The one-shot run's
 * historic lines go to standard output. Failures and notices go to the journal sender set by
 * send_failures_and_notices_to, or to standard error when none is set or the sender declines an
 * entry. fail counts each failure for failures_reported, except after a stop signal. The report
 * functions take result structs from configuration, pings, the node id and the daemon, and turn
 * each fault kind into a line with a message id, a priority and, where a board is known, its index
 * and switch address.
 */
#include "common/report.hpp"

#include "driver/host_node_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "switch/register_dump.hpp"
#include "switch/registers.hpp"
#include "util/standard_error.hpp"
#include "util/stop_signals.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The kinds of event, each with the MESSAGE_ID that the catalog explains.
namespace event {
constexpr const char* configured = "ca3ada162bd643d4b4eb28e60d520dec";
constexpr const char* board_failed = "fdf35647ebe74c97a4ab523ed6d9ba8e";
constexpr const char* switch_not_answering = "0ad1b52da11640bd94d141f04ec578df";
constexpr const char* node_id_sent = "b14bcffad47243e08bff99d5152772b0";
constexpr const char* board_set_changed = "077ffdb80dfb4e6fb4139db9f77a1c96";
constexpr const char* command_timed_out = "3a20b91fe96241fb98ff92680d32f9b1";
constexpr const char* driver_not_answering = "ac3d0e77ff0c4777927c36c7e64fe325";
constexpr const char* node_id_not_sent = "ef86a2ca24c942259b8a99457b4bb93b";
constexpr const char* drift_repaired = "c5df4cf4a1f04298a2130551a55ddafe";
constexpr const char* already_in_place = "d8a08b0060084b96a319cf5ca321185f";
constexpr const char* node_file_unusable = "1a9529bdea4a45db9bf459e6b645272c";
constexpr const char* refused = "475f84bb55294570b7d0dc589cd04341";
constexpr const char* interrupted = "fafa73d914074c5696b0d1b339460b69";
constexpr const char* waiting = "7de2ca2f0dd341c09db4b293af0f808b";
constexpr const char* failure = "c38ab8273d13498eb3a96549018f247c";
constexpr const char* commands_sent_again = "9e40cdf3007a4ca88f3d78b42961724d";
} // namespace event

// These are the syslog levels (error 3 through informational 6) carried in each journal entry's
// priority.
constexpr int priority_error = 3;
constexpr int priority_warning = 4;
constexpr int priority_notice = 5;
constexpr int priority_information = 6;

// Only fail adds to this count; notices and journal-only events never do.
std::size_t failure_count = 0;
// Copied into every journal entry; it stays empty until set_reported_node_id gives an id.
std::optional<int> reported_node_id;
// While this is null, every failure and notice goes to standard error.
JournalSender journal = nullptr;

const char* const mapping_failed = "Map device register failed!";

// --- channels ----------------------------------------------------------------

void output(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

// printf-style, so that the compiler checks every report's arguments
// against its format.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print(const char* format, ...) // NOLINT(cert-dcl50-cpp)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void output_line(const std::string& line)
{
    std::puts(line.c_str());
}

// A line on standard error, or the journal's entry in its place.
void tell(const std::string& line, const char* message_id, int priority, const BoardPlace* place)
{
    // The entry carries the board index and switch BDF only when a place is given. If the sender
    // returns false, the line falls through to standard error instead of being lost.
    if (journal != nullptr) {
        JournalEntry entry{message_id, priority, line, std::nullopt, "", reported_node_id};
        if (place != nullptr) {
            entry.board = place->index;
            entry.pci_address = place->switch_bdf;
        }
        if (journal(entry))
            return;
    }
    // Never held past a deadline by a caller that stops reading it.
    write_standard_error(line + "\n", std::chrono::steady_clock::now() + command_deadline);
}

void fail(const std::string& text, const char* message_id, const BoardPlace* place = nullptr)
{
    // After a stop signal, what fails is the stop's own doing (a command cut
    // short, nothing new started): the one line that says the run was
    // interrupted covers it.
    if (stop_requested())
        return;
    // The failure is counted before it is told, so failures_reported also includes failures whose
    // telling fell back to standard error.
    ++failure_count;
    tell("Error: " + text, message_id, priority_error, place);
}

void notice(const std::string& line, const char* message_id, int priority = priority_notice,
            const BoardPlace* place = nullptr)
{
    tell(line, message_id, priority, place);
}

// An event that only the journal records.
void journal_only(const std::string& line, const char* message_id, const BoardPlace* place)
{
    // Nothing at all is written when no journal is set, so standard error never gets these
    // informational lines. They are also dropped after a stop signal.
    if (journal != nullptr && !stop_requested())
        tell(line, message_id, priority_information, place);
}

// --- texts shared by several conditions ------------------------------------------

std::string failed_to_open(const std::string& what)
{
    return "Error: Failed to open " + what;
}

} // namespace

std::string resource_fault_text(const ResourceFault& fault)
{
    // mapped is not a fault and yields an empty text, as does any status the switch does not list.
    switch (fault.status) {
    case ResourceStatus::mapped:
        break;
    case ResourceStatus::open_failed:
        return "cannot open " + fault.path + ": " + std::strerror(fault.error);
    case ResourceStatus::not_a_file:
        return fault.path + " is not a regular file";
    case ResourceStatus::too_small:
        // For example: "<path> is 4096 bytes, smaller than 8192".
        return fault.path + " is " + std::to_string(fault.file_size) + " bytes, smaller than "
               + std::to_string(fault.minimum_size);
    case ResourceStatus::map_failed:
        return "cannot map " + fault.path + ": " + std::strerror(fault.error);
    }
    return {};
}

namespace {

bool could_not_open(const ResourceFault& fault)
{
    // Both statuses read as "Failed to open" to the operator; too_small and map_failed are told
    // differently by their callers.
    return fault.status == ResourceStatus::open_failed || fault.status == ResourceStatus::not_a_file;
}

// A switch window that cannot be used: the historic line on standard
// output, then the failure.
void switch_window_fault(const ResourceFault& fault, const char* purpose, const BoardPlace& place)
{
    // Standard output gets the short historic line first. The failure then carries the full cause,
    // and it is counted once.
    if (could_not_open(fault))
        output_line(failed_to_open(fault.path));
    else if (fault.status == ResourceStatus::too_small)
        print("Error: register window of switch %s is %lld bytes, smaller than 0x%x; "
              "the switch is not touched.\n",
              place.switch_bdf.c_str(), fault.file_size, nt::window_size);
    else
        output_line(mapping_failed);
    // For example: "<switch>: switch not programmed: cannot map <path>: <strerror text>".
    fail(place.switch_bdf + ": " + purpose + ": " + resource_fault_text(fault), event::board_failed, &place);
}

std::string board_and_switch(const BoardPlace& place)
{
    // For example, index 2 and switch 0000:03:00.0 give "board 2 switch 0000:03:00.0".
    return "board " + std::to_string(place.index) + " switch " + place.switch_bdf;
}

const char* role_description(FunctionRole role)
{
    switch (role) {
    case FunctionRole::gpu:
        return "a GPU (2b7c:0029 or 2b7c:0021)";
    case FunctionRole::switch_upstream_port:
        return "the switch's upstream port (10b5:8725, port type 5)";
    case FunctionRole::nt_port:
        return "an NT port (10b5:87b0 or 10b5:87b1)";
    }
    return "unknown";
}

std::string misplacement_text(const Misplacement& misplacement)
{
    // position is counted from 0 but shown from 1, so position 3 on board 1 reads "(board 1,
    // function 4 of 5)".
    return "Error: " + misplacement.bdf + " is " + role_description(misplacement.found) + " where "
           + role_description(misplacement.expected) + " must be (board "
           + std::to_string(misplacement.board) + ", function " + std::to_string(misplacement.position + 1)
           + " of 5).";
}

std::string command_fault_text(const CommandFault& fault)
{
    // A timeout names the deadline in whole seconds. Any other fault is told as the shell not
    // starting, with the errno from fault.error.
    if (fault.timed_out())
        return "command did not end within " + std::to_string(command_deadline.count())
               + " s and was killed: " + fault.command;
    return "cannot start the shell (" + std::string(std::strerror(fault.error)) + ") for: " + fault.command;
}

void command_fault(const CommandFault& fault, const BoardPlace* place)
{
    // A timeout carries its own message id, separate from other command faults.
    fail(command_fault_text(fault), fault.timed_out() ? event::command_timed_out : event::failure, place);
}

// A driver command; the node command is no board's.
void driver_command(const DriverCommandResult& result, const BoardPlace* place, const char* message_id)
{
    using Delivery = DriverCommandResult::Delivery;
    // Only refused and faulted deliveries are failures here. not_sent and stopped say nothing, so
    // commands that were never sent are told elsewhere, for instance by
    // report_driver_commands_not_sent.
    switch (result.delivery) {
    case Delivery::refused:
        fail(result.gpu_bdf + ": driver command \"" + result.line + "\" not delivered to " + result.attribute,
             message_id, place);
        break;
    case Delivery::faulted:
        command_fault(*result.fault, place);
        break;
    case Delivery::delivered:
    case Delivery::not_sent:
    case Delivery::stopped:
        break;
    }
}

} // namespace

void set_reported_node_id(std::optional<int> id)
{
    reported_node_id = id;
}

void send_failures_and_notices_to(JournalSender sender)
{
    journal = sender;
}

// --- refusals --------------------------------------------------------------

RefusalText refusal_text(const Refusal& refusal)
{
    // Each kind gives a main line and a detail. The detail is non-empty only for wrong_topology
    // with a misplacement, which the callers print as a second line.
    switch (refusal.kind) {
    case RefusalKind::not_root:
        return {"Requires root privileges.", ""};
    case RefusalKind::program_missing:
        return {"Error: " + refusal.subject + " is not installed (or not on PATH); install the pciutils package.",
                ""};
    case RefusalKind::node_path_not_a_file:
        return {std::string("Error: ") + host_node_path + " is not a regular file; the node id is not saved.", ""};
    case RefusalKind::no_node_id:
        return {"Please set current host node id. (0 or 1).", ""};
    case RefusalKind::devices_unlistable:
        return {std::string("Error: cannot list ") + pci_devices_directory + ": " + std::strerror(refusal.error),
                ""};
    case RefusalKind::no_accelerator:
        return {"No KA72 GPU found.", ""};
    case RefusalKind::wrong_topology:
        return {"Wrong topo, Please check your env!",
                refusal.misplaced ? misplacement_text(*refusal.misplaced) : ""};
    case RefusalKind::no_region:
        return {"Error: no 32G memory region found for " + refusal.subject
                    + " (unassigned, or lspci cannot read it); nothing configured.",
                ""};
    case RefusalKind::unknown_ping_action:
        return {"--ping-p2p: required Text(eg：p2p-read or p2p-write or reset-data or read-data)", ""};
    case RefusalKind::driver_not_loaded:
        return {"Please load KA720 driver firstly.", ""};
    }
    return {};
}

// The one-shot run's form: both lines go to standard output and nothing is counted as a failure.
void print_refusal(const Refusal& refusal)
{
    const RefusalText text = refusal_text(refusal);
    output_line(text.message);
    if (!text.detail.empty())
        output_line(text.detail);
}

// The daemon's form: the same lines, told as notices at error priority with the refused id.
// Notices never add to the failure count.
void notice_refusal(const Refusal& refusal)
{
    const RefusalText text = refusal_text(refusal);
    notice(text.message, event::refused, priority_error);
    if (!text.detail.empty())
        notice(text.detail, event::refused, priority_error);
}

void notice_lock_refused(const LockRefusal& refusal)
{
    using Kind = LockRefusal::Kind;
    // Builds "cannot be <what>: <strerror>" for the kinds whose cause is an errno. The other kinds
    // have fixed reasons.
    const auto failed = [&](const char* what) {
        return std::string("cannot be ") + what + ": " + std::strerror(refusal.error);
    };
    std::string reason;
    switch (refusal.kind) {
    case Kind::not_made:
        reason = failed("made");
        break;
    case Kind::not_opened:
        reason = failed("opened");
        break;
    case Kind::not_examined:
        reason = failed("examined");
        break;
    case Kind::not_a_directory:
        reason = "is not a directory";
        break;
    case Kind::not_owned_by_root:
        reason = "is not owned by root";
        break;
    case Kind::writable_by_others:
        reason = "is writable by users other than root";
        break;
    case Kind::not_a_root_file:
        reason = "is not a regular file owned by root";
        break;
    case Kind::not_made_private:
        reason = failed("made private");
        break;
    case Kind::not_locked:
        reason = failed("locked");
        break;
    }
    // The path comes first, then the reason, for example "...lock: <path> is not a directory".
    notice("Error: cannot take the configuration lock: " + refusal.path + " " + reason, event::refused,
           priority_error);
}

void notice_inotify_not_made(int error)
{
    notice(std::string("Error initializing inotify: ") + std::strerror(error), event::refused, priority_error);
}

void notice_dev_not_watched(int error)
{
    notice(std::string("Error adding watch to /dev directory: ") + std::strerror(error), event::refused,
           priority_error);
}

void notice_events_not_watched(int error)
{
    notice(std::string("Error setting up the wait for inotify events: ") + std::strerror(error), event::refused,
           priority_error);
}

void notice_events_not_read(int error)
{
    // An error of 0 stands for the read reaching end of file rather than failing with an errno.
    notice(std::string("Error reading inotify events: ")
               + (error != 0 ? std::strerror(error) : "end of file"),
           event::failure, priority_error);
}

void notice_internal_error(const std::string& what)
{
    notice("Error: " + what, event::failure, priority_error);
}

// --- the one-shot run's output ---------------------------------------------

void print_board_info(const KA720_Board& board)
{
    output("*****************************************************************\nka720 device info:\n");
    print("    switch8725 upstream port bdf: %s\n", board.switch_bdf.c_str());
    print("    gpu0  bdf: %s, bar0: %" PRIx64 ", minor_id: %s\n", board.gpu0_bdf.c_str(), board.gpu0_bar0,
          board.gpu0_minor.c_str());
    print("    gpu1  bdf: %s, bar0: %" PRIx64 ", minor_id: %s\n", board.gpu1_bdf.c_str(), board.gpu1_bar0,
          board.gpu1_minor.c_str());
    print("    port0 bdf: %s, bar2: %" PRIx64 "\n", board.port0_bdf.c_str(), board.port0_bar2);
    print("    port1 bdf: %s, bar2: %" PRIx64 "\n", board.port1_bdf.c_str(), board.port1_bar2);
    output("\n\n");
}

void print_register_dump(const std::vector<uint32_t>& values)
{
    // Stops at the shorter of the layout and the values, so a short read prints only the registers
    // it has. A heading line is printed wherever a layout line names a group.
    for (std::size_t i = 0; i < std::size(nt::dump_layout) && i < values.size(); ++i) {
        const nt::DumpLine& line = nt::dump_layout[i];
        if (line.group != nullptr)
            print("\n%s: \n", line.group);
        print("read reg 0x%x: %x\n", line.offset, values[i]);
    }
}

void print_host_node_id(int id)
{
    print("Host Node ID: %d\n", id);
}

void print_link_topology(const std::vector<std::pair<TopologyRow, TopologyRow>>& boards)
{
    // ANSI colours: 33 yellow for the header and 37 white for the rule. Each row draws green
    // arrows for a link that is up and a red cross for one that is down.
    const char* const header = "\x1b[33m     Host0           Link Status           Host1\x1b[33m";
    const char* const rule = "\x1b[37m----------------------------------------------------\x1b[37m";
    const auto row = [](const TopologyRow& port) {
        print(port.link_up ? "\x1b[37m    [GPU %s]         \x1b[32m<--------->\x1b[32m         "
                             "\x1b[37m[GPU %s]    \x1b[37m\n"
                           : "\x1b[37m    [GPU %s]         \x1b[31m-----X-----\x1b[31m         "
                             "\x1b[37m[GPU %s]    \x1b[37m\n",
              port.label.c_str(), port.label.c_str());
    };
    // puts appends its own newline, so this writes two line breaks.
    output_line("\n");
    output_line(header);
    output_line(rule);
    // Each board is two rows, one per NT port, and each row shows the port's label on both hosts'
    // sides.
    for (const auto& [port0, port1] : boards) {
        row(port0);
        output("\n");
        row(port1);
        output_line(rule);
    }
    output("\n");
}

// --- one board's configuration and reports ---------------------------------

void report_nt_port(const NtPortFault& fault, const BoardPlace& place)
{
    // not_answering means setpci read COMMAND as ffff. not_enabled shows the COMMAND value read
    // after the write, or "nothing" when no value was read. command passes the shell's fault on.
    switch (fault.kind) {
    case NtPortFault::Kind::not_answering:
        fail(fault.port_bdf + ": does not answer (setpci reads COMMAND as ffff); not enabled", event::board_failed,
             &place);
        break;
    case NtPortFault::Kind::not_enabled:
        fail(fault.port_bdf + ": memory space and bus mastering not enabled (its configuration space reads "
                 "COMMAND as "
                 + (fault.command_register ? hex(*fault.command_register, 4) : std::string("nothing"))
                 + " after setpci's write)",
             event::board_failed, &place);
        break;
    case NtPortFault::Kind::command:
        command_fault(*fault.fault, &place);
        break;
    }
}

void report_routing(const RoutingResult& result, const BoardPlace& place)
{
    // The order matters. A window fault means nothing was attempted, and a switch that does not
    // answer means nothing was stored; both end the report. Only after these is each register that
    // did not hold told as its own failure, followed by a failed read-back.
    if (result.window) {
        switch_window_fault(*result.window, "switch not programmed", place);
        return;
    }
    if (!result.answers) {
        fail(board_and_switch(place) + " does not answer (link word " + hex(nt::not_answering_word)
                 + "); nothing stored",
             event::switch_not_answering, &place);
        return;
    }
    for (const RegisterMismatch& mismatch : result.not_held)
        fail(board_and_switch(place) + ": register 0x" + hex(mismatch.offset) + " stored 0x"
                 + hex(mismatch.expected, 8) + ", reads 0x" + hex(mismatch.actual, 8),
             event::board_failed, &place);
    if (result.read_back)
        fail(board_and_switch(place) + ": stores not read back: " + resource_fault_text(*result.read_back),
             event::board_failed, &place);
}

void report_registers_not_dumped(const ResourceFault& fault, const BoardPlace& place)
{
    switch_window_fault(fault, "registers not dumped", place);
}

void report_no_minor(const std::string& gpu_bdf, const BoardPlace& place)
{
    // The short line goes to standard output; the counted failure, with its board, goes to the
    // journal or standard error.
    print("Error: GPU %s has no minor number from the driver; its peer window is not sent.\n", gpu_bdf.c_str());
    fail(gpu_bdf + ": peer window not sent: no minor number from the driver", event::board_failed, &place);
}

void report_driver_command(const DriverCommandResult& result, const BoardPlace& place)
{
    driver_command(result, &place, event::board_failed);
}

void report_ping(const GpuPing& ping, const BoardPlace& place)
{
    // A GPU memory fault ends the ping with no word shown. Otherwise the word is printed even when
    // the driver command failed.
    if (ping.memory) {
        output_line(could_not_open(*ping.memory) ? failed_to_open(ping.gpu_bdf) : mapping_failed);
        fail(ping.gpu_bdf + ": no ping: " + resource_fault_text(*ping.memory), event::board_failed, &place);
        return;
    }
    // A ping that did not reach the driver is said; the word is still
    // shown, as it is.
    if (ping.command)
        report_driver_command(*ping.command, place);
    print("%s read mem 0x40000000: %x\n", ping.gpu_bdf.c_str(), ping.word);
}

void report_board_configured(const BoardPlace& place)
{
    // Told only when a journal sender is set.
    journal_only("Board " + std::to_string(place.index) + " (switch " + place.switch_bdf + ") configured",
                 event::configured, &place);
}

void report_drift_repaired(const std::vector<RegisterMismatch>& drifted, const DriftRepair& repair,
                           const BoardPlace& place)
{
    if (repair.window) {
        switch_window_fault(*repair.window, "drift not repaired", place);
        return;
    }
    // Each drifted register is a warning notice, not a failure. report_routing is then given no
    // window fault and a switch that answers, so only the registers the repair failed to hold and
    // a failed read-back count as failures.
    for (const RegisterMismatch& found : drifted)
        notice(board_and_switch(place) + ": register 0x" + hex(found.offset) + " held 0x" + hex(found.actual, 8)
                   + " (drift); stored 0x" + hex(found.expected, 8),
               event::drift_repaired, priority_warning, &place);
    report_routing({std::nullopt, true, repair.not_held, repair.read_back}, place);
}

void report_configuration_in_place(std::size_t boards)
{
    // For example, 1 gives "on 1 board" and 3 gives "on 3 boards".
    journal_only("Configuration already in place on " + std::to_string(boards) + (boards == 1 ? " board" : " boards")
                     + "; nothing written",
                 event::already_in_place, nullptr);
}

void notice_delivery_not_recorded(const std::string& path, int error)
{
    // Told as a warning, not counted as a failure.
    notice("The driver's commands could not be recorded as delivered (" + path + ": " + std::strerror(error)
               + "); the next start sends them again.",
           event::failure, priority_warning);
}

void notice_device_nodes_changed_during_delivery()
{
    notice("The driver's device nodes were made again while its commands were sent, so it may hold none of "
           "them: they are not recorded as held, and the daemon's next pass or start sends them again.",
           event::commands_sent_again, priority_warning);
}

void notice_delivery_record_ignored(const std::string& path, const RecordDoubt& doubt)
{
    using Kind = RecordDoubt::Kind;
    std::string why;
    switch (doubt.kind) {
    case Kind::not_a_regular_file:
        why = "is not a regular file";
        break;
    case Kind::not_owned_by_root:
        why = "is not owned by root";
        break;
    case Kind::writable_by_others:
        why = "is writable by users other than root";
        break;
    case Kind::too_large:
        why = "is too large to be a record";
        break;
    case Kind::unreadable:
        why = std::string("cannot be read: ") + std::strerror(doubt.error);
        break;
    case Kind::not_a_record:
        why = "does not hold a record";
        break;
    }
    notice("The record of the driver's commands " + path + " " + why
               + "; it is ignored, and the driver's commands are sent again.",
           event::commands_sent_again, priority_warning);
}

void report_driver_commands_not_sent(const std::vector<DriverCommandResult>& commands)
{
    // An empty list says nothing. Otherwise one failure lists every command, as in "\"a\" to X,
    // \"b\" to Y".
    if (commands.empty())
        return;
    std::string list;
    for (const DriverCommandResult& command : commands)
        list += (list.empty() ? "\"" : ", \"") + command.line + "\" to " + command.gpu_bdf;
    fail("not sent, since the driver did not answer: " + list, event::driver_not_answering);
}

void report_command_fault(const CommandFault& fault, const std::optional<BoardPlace>& place)
{
    command_fault(fault, place ? &*place : nullptr);
}

// --- the node id -------------------------------------------------------------

void report_node_saved(const NodeSave& save, int id)
{
    // A command fault and an unsaved id are told separately, so one save can count two failures.
    if (save.fault)
        command_fault(*save.fault, nullptr);
    if (!save.saved)
        fail(std::string(host_node_path) + ": node id " + std::to_string(id)
                 + " not saved; runs without --set-node will not find it",
             event::node_id_not_sent);
}

void report_host_node_id(const DriverCommandResult& result, int id)
{
    // driver_command tells a refused or faulted delivery. The id is printed and journaled only
    // when the driver took it and no stop was requested.
    driver_command(result, nullptr, event::node_id_not_sent);
    // Only an id the driver took is shown as this host's.
    if (result.delivery != DriverCommandResult::Delivery::delivered || stop_requested())
        return;
    print_host_node_id(id);
    journal_only("Node id " + std::to_string(id) + " sent to the driver", event::node_id_sent, nullptr);
}

void report_node_reapplied(const NodeReapply& reapply)
{
    // Nothing is told unless the file was read and a send was tried.
    if (!reapply.file || !reapply.sent)
        return;
    const bool delivered = reapply.sent->delivery == DriverCommandResult::Delivery::delivered;
    // When the file did not hold an id, the failure says why and whether the held id was sent
    // anyway. A failed delivery is then told by driver_command under its own cause.
    if (!reapply.file_holds_id()) {
        std::string why;
        if (reapply.file->fault)
            why = "not read (" + command_fault_text(*reapply.file->fault) + ")";
        else
            why = reapply.file->state == NodeFileState::missing ? "missing" : "does not hold 0 or 1";
        // Whether the id went is the driver command's to say, by its own
        // cause, when it did not.
        fail(std::string(host_node_path) + ": " + why + "; node id " + std::to_string(reapply.id)
                 + ", which this daemon holds, " + (delivered ? "sent instead" : "was to be sent instead"),
             event::node_file_unusable);
    }
    driver_command(*reapply.sent, nullptr, event::node_id_not_sent);
    if (!delivered)
        return;
    // The journal's node id is the one the driver holds.
    set_reported_node_id(reapply.id);
    journal_only("Node id " + std::to_string(reapply.id) + " sent to the driver", event::node_id_sent, nullptr);
}

// --- the daemon --------------------------------------------------------------

void print_configuring()
{
    output_line("Configuring...");
}

void notice_board_functions_changed(const std::vector<std::string>& changes, std::optional<int> unlistable)
{
    // Each change is its own notice. Then one closing line says the boards are assembled again,
    // naming the listing error when the directory could not be read.
    for (const std::string& change : changes)
        notice(change, event::board_set_changed);
    if (unlistable)
        notice(std::string("The board functions cannot be looked at (cannot list ") + pci_devices_directory
                   + ": " + std::strerror(*unlistable) + "); the boards are assembled again.",
               event::board_set_changed);
    else
        notice("The board functions have changed; the boards are assembled again.", event::board_set_changed);
}

void notice_nothing_configured()
{
    notice("Nothing is configured in this pass.", event::board_set_changed);
}

namespace {

std::string boards_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " board" : " boards");
}

} // namespace

std::string configuring_status_text(std::size_t boards)
{
    return "Configuring " + boards_text(boards);
}

std::string pass_status_text(std::size_t boards_held, const PassResult& result, const std::string& clock)
{
    // The cases are checked in order: already in place, then nothing configured with its reason,
    // then the count configured with any failures. For example, 2 boards held, 2 configured and 1
    // failure with the driver silent give "Watching 2 boards; last pass <clock>: 2 boards, 1
    // failure, see the journal; the driver did not answer within N s".
    std::string text = "Watching " + boards_text(boards_held) + "; last pass " + clock + ": ";
    if (result.already_in_place)
        return text + "configuration already in place on " + boards_text(boards_held) + "; nothing written";
    if (!result.nothing_configured_because.empty())
        return text + "nothing configured (" + result.nothing_configured_because + ")";
    text += boards_text(result.boards_configured);
    // The driver's silence is added only when there were failures.
    if (result.failures == 0)
        return text + " configured";
    text += ", " + std::to_string(result.failures) + (result.failures == 1 ? " failure" : " failures")
            + ", see the journal";
    if (result.driver_not_answering)
        text += "; the driver did not answer within " + std::to_string(command_deadline.count()) + " s";
    return text;
}

std::string function_gone_text(const std::string& bdf)
{
    return bdf + ": gone from " + pci_devices_directory;
}

std::string function_new_text(const std::string& bdf, FunctionRole role)
{
    return bdf + ": new, " + role_description(role);
}

std::string function_role_changed_text(const std::string& bdf, FunctionRole role)
{
    return bdf + ": now " + role_description(role);
}

std::string function_region_moved_text(const std::string& bdf, std::optional<uint64_t> before,
                                       std::optional<uint64_t> now)
{
    const auto region = [](const std::optional<uint64_t>& address) {
        // A missing address reads "nowhere", so a region that appears or vanishes is shown too.
        return address ? "0x" + hex(*address) : std::string("nowhere");
    };
    return bdf + ": its 32G region moved from " + region(before) + " to " + region(now);
}

// --- the configuration lock and stop signals ---------------------------------

void notice_waiting_for_lock(std::optional<long> holder)
{
    // With no holder known, the notice names "another process" instead of a process id.
    notice("Waiting for the configuration held by "
               + (holder ? "process " + std::to_string(*holder) : std::string("another process")),
           event::waiting);
}

void notice_interruption(const char* signal, const std::vector<BoardPlace>& left, bool first_started,
                         bool node_id_sent, bool boards_known)
{
    std::string undone;
    // Only the first board left can be partly done, and it is marked so when first_started. For
    // example, boards 1 and 2 left, with the first started, read "boards left unconfigured: 1
    // (switch X, partly), 2 (switch Y)".
    for (const BoardPlace& place : left) {
        undone += (undone.empty() ? "boards left unconfigured: " : ", ") + std::to_string(place.index)
                  + " (switch " + place.switch_bdf + (&place == &left.front() && first_started ? ", partly)" : ")");
    }
    // When no boards are known yet, that replaces any list. An empty list with the boards known
    // means every board was configured.
    if (!boards_known)
        undone = "no board looked up yet";
    else if (undone.empty())
        undone = "every board configured";
    // This is a notice at error priority, so the interruption itself is not counted as a failure.
    notice(std::string("Interrupted by ") + signal + ": " + undone + "; node id "
               + (node_id_sent ? "sent." : "not sent."),
           event::interrupted, priority_error);
}

// --- the process itself --------------------------------------------------------

void report_signal_setup(int signal, int error)
{
    // A signal of 0 marks a failure to make the wake-up pipe rather than a failure to set a
    // signal's handling.
    fail((signal != 0 ? std::string("cannot set the handling of ") + signal_name(signal)
                      : std::string("cannot make the pipe that a stop signal wakes waits with"))
             + ": " + std::strerror(error),
         event::failure);
}

void report_lock_holder_not_written(int error)
{
    fail(std::string("cannot write this process's id into the configuration lock: ") + std::strerror(error),
         event::failure);
}

void report_standard_output_lost(int error)
{
    // An error of 0 means the write failed without an errno.
    fail(std::string("standard output: ") + (error != 0 ? std::strerror(error) : "write error"), event::failure);
}

std::size_t failures_reported()
{
    // This counts only the calls to fail that came before a stop signal; guarded_main turns any
    // count above zero into status 1.
    return failure_count;
}
