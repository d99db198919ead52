#include "report/node_id.hpp"

#include "report/commands.hpp"
#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "report/run_output.hpp"
#include "util/stop_signals.hpp"

void report_node_saved(const NodeSave& save, int id)
{
    if (save.fault)
        report_command_fault(*save.fault);
    if (!save.saved)
        lines::fail(std::string(host_node_path) + ": node id " + std::to_string(id)
                        + " not saved; runs without --set-node will not find it",
                    event::node_id_not_sent);
}

void report_host_node_id(const DriverCommandResult& result, int id)
{
    report_node_command(result);
    // Only an id the driver took is shown as this host's.
    if (result.delivery != DriverCommandResult::Delivery::delivered || stop_requested())
        return;
    print_host_node_id(id);
    lines::journal_only("Node id " + std::to_string(id) + " sent to the driver", event::node_id_sent, nullptr);
}

void report_node_reapplied(const NodeReapply& reapply)
{
    if (!reapply.file || !reapply.sent)
        return;
    const bool delivered = reapply.sent->delivery == DriverCommandResult::Delivery::delivered;
    if (!reapply.file_holds_id()) {
        std::string why;
        if (reapply.file->fault)
            why = "not read (" + command_fault_text(*reapply.file->fault) + ")";
        else
            why = reapply.file->state == NodeFileState::missing ? "missing" : "does not hold 0 or 1";
        // Whether the id went is the driver command's to say, by its own
        // cause, when it did not.
        lines::fail(std::string(host_node_path) + ": " + why + "; node id " + std::to_string(reapply.id)
                        + ", which this daemon holds, " + (delivered ? "sent instead" : "was to be sent instead"),
                    event::node_file_unusable);
    }
    report_node_command(*reapply.sent);
    if (!delivered)
        return;
    // The journal's node id is the one the driver holds.
    set_reported_node_id(reapply.id);
    lines::journal_only("Node id " + std::to_string(reapply.id) + " sent to the driver", event::node_id_sent,
                        nullptr);
}
