#pragma once

// Sends this run's node id to the driver and prints "Host Node ID: <id>".
// The driver must be loaded and at least one board found. Returns whether
// the driver received it.
bool set_host_node_id(int id);

// The daemon's re-apply: sends the id that the node file holds now, or 0 when
// there is no node file; sends nothing when the driver is not loaded, and
// nothing (saying so on standard error, and returning false) when the file
// holds no valid id.
bool set_host_node_id();
