/*
 * Reports what happened to commands: faults of the shell runner, driver command lines that were
 * not delivered, commands skipped because the driver did not answer, and doubts about the record
 * of delivered commands. Failures go through lines::fail and count toward status 1, while the
 * notices about the delivery record and re-created device nodes are warnings that do not count.
 * driver_command serves both board and node commands, which differ only in place and message id.
 */
#include "report/commands.hpp"

#include "report/lines.hpp"
#include "report/message_ids.hpp"

#include <cstring>

namespace {

void command_fault(const CommandFault& fault, const BoardPlace* place)
{
    // A timed-out command gets its own event id; a shell that could not start is a plain failure.
    lines::fail(command_fault_text(fault), fault.timed_out() ? event::command_timed_out : event::failure, place);
}

void driver_command(const DriverCommandResult& result, const BoardPlace* place, const char* message_id)
{
    using Delivery = DriverCommandResult::Delivery;
    // Only a refused or faulted delivery is said; a command delivered, not sent or stopped adds
    // nothing here.
    switch (result.delivery) {
    case Delivery::refused:
        lines::fail(result.gpu_bdf + ": driver command \"" + result.line + "\" not delivered to " + result.attribute,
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

std::string command_fault_text(const CommandFault& fault)
{
    // With a command_deadline of 10 seconds, a timeout reads "command did not end within 10 s and
    // was killed: <command>".
    if (fault.timed_out())
        return "command did not end within " + std::to_string(command_deadline.count())
               + " s and was killed: " + fault.command;
    return "cannot start the shell (" + std::string(std::strerror(fault.error)) + ") for: " + fault.command;
}

void report_command_fault(const CommandFault& fault, const std::optional<BoardPlace>& place)
{
    // An absent place is passed on as null, so the line names no board.
    command_fault(fault, place ? &*place : nullptr);
}

void report_driver_command(const DriverCommandResult& result, const BoardPlace& place)
{
    driver_command(result, &place, event::board_failed);
}

void report_node_command(const DriverCommandResult& result)
{
    driver_command(result, nullptr, event::node_id_not_sent);
}

void report_driver_commands_not_sent(const std::vector<DriverCommandResult>& commands)
{
    // An empty list says nothing; otherwise one failure names every command, as in "\"l1\" to
    // bdf1, \"l2\" to bdf2".
    if (commands.empty())
        return;
    std::string list;
    for (const DriverCommandResult& command : commands)
        list += (list.empty() ? "\"" : ", \"") + command.line + "\" to " + command.gpu_bdf;
    lines::fail("not sent, since the driver did not answer: " + list, event::driver_not_answering);
}

void notice_delivery_not_recorded(const std::string& path, int error)
{
    lines::notice("The driver's commands could not be recorded as delivered (" + path + ": " + std::strerror(error)
                      + "); the next start sends them again.",
                  event::failure, lines::priority_warning);
}

void notice_device_nodes_changed_during_delivery()
{
    lines::notice("The driver's device nodes were made again while its commands were sent, so it may hold none of "
                  "them: they are not recorded as held, and the daemon's next pass or start sends them again.",
                  event::commands_sent_again, lines::priority_warning);
}

void notice_delivery_record_ignored(const std::string& path, const RecordDoubt& doubt)
{
    // A doubt about the file itself is worded by root_file_doubt_text; with none, the file simply
    // held no record.
    const std::string why = doubt.file ? root_file_doubt_text(*doubt.file, doubt.error) : "does not hold a record";
    lines::notice("The record of the driver's commands " + path + " " + why
                      + "; it is ignored, and the driver's commands are sent again.",
                  event::commands_sent_again, lines::priority_warning);
}

std::string root_file_doubt_text(FileDoubt doubt, int error)
{
    switch (doubt) {
    case FileDoubt::not_a_regular_file:
        return "is not a regular file";
    case FileDoubt::not_owned_by_root:
        return "is not owned by root";
    case FileDoubt::writable_by_others:
        return "is writable by users other than root";
    case FileDoubt::too_large:
        return "is too large to be a record";
    case FileDoubt::unreadable:
        // Only unreadable uses `error`; the other doubts ignore it.
        return std::string("cannot be read: ") + std::strerror(error);
    }
    return {};
}
