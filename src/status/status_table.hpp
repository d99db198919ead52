#pragma once

#include "status/status_model.hpp"

#include <string>

// The status as plain text for people at a terminal: the host, then a table
// of the optical links, one of the switches and one of the board functions'
// links to the host.
std::string status_table(const StatusModel& model);
