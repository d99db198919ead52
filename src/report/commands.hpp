#pragma once

// What became of the commands a run starts: an outside program or a driver
// write that could not be run to its end, a driver command that did not
// arrive or was not sent, and the record of the driver's commands.

#include "driver/driver_commands.hpp"
#include "report/channels.hpp"
#include "util/root_file.hpp"
#include "util/shell_runner.hpp"

#include <optional>
#include <string>
#include <vector>

// "command did not end within 10 s and was killed: <command>", or why the
// shell could not be started for it.
std::string command_fault_text(const CommandFault& fault);
// A command that could not be run to its end, and the board it was for, when
// it was for one.
void report_command_fault(const CommandFault& fault, const std::optional<BoardPlace>& place = std::nullopt);

// A command for the driver that did not arrive, said when it happens; those
// not sent because the driver stopped answering are said together, by
// report_driver_commands_not_sent.
void report_driver_command(const DriverCommandResult& result, const BoardPlace& place);
// The same for the node command, which is no board's.
void report_node_command(const DriverCommandResult& result);
void report_driver_commands_not_sent(const std::vector<DriverCommandResult>& commands);

// The record of the driver's commands could not be written.
void notice_delivery_not_recorded(const std::string& path, int error);
// The driver's device nodes were made again while its commands went out (the
// driver loaded again): they are not recorded as held.
void notice_device_nodes_changed_during_delivery();
// Why a file in the place of the record of the driver's commands is not
// believed: the file itself (none: it holds no record).
struct RecordDoubt {
    std::optional<FileDoubt> file;
    int error = 0; // with FileDoubt::unreadable
};
void notice_delivery_record_ignored(const std::string& path, const RecordDoubt& doubt);
// Why a file that only root is to write is not believed: "is not owned by root".
std::string root_file_doubt_text(FileDoubt doubt, int error);
