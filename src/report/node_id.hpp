#pragma once

// What is said of this host's node id: saved, sent, re-applied.

#include "driver/driver_commands.hpp"
#include "driver/host_node.hpp"
#include "driver/host_node_file.hpp"

void report_node_saved(const NodeSave& save, int id);
// The run's node id sent to the driver, and the line that shows it, which
// only an id the driver took gets.
void report_host_node_id(const DriverCommandResult& result, int id);
// The daemon's re-apply: a node file that holds no id, said with the id put
// in its place (said to be sent only when it was); the id the driver took
// is this host's for every entry that follows.
void report_node_reapplied(const NodeReapply& reapply);
