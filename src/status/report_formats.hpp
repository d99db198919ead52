#pragma once

#include "status/host_status.hpp"

#include <string>

// The status in stable machine formats, and plain text for people.
std::string status_json(const HostStatus& status);
std::string status_prometheus(const HostStatus& status);
std::string status_table(const HostStatus& status);

// A refusal as a JSON object with an "error" field, and "detail" when the
// refusal says more (null otherwise).
std::string error_json(const std::string& message, const std::string& detail);

// Fields are only ever added; a change to an existing one takes a new number.
inline constexpr int status_schema_version = 1;
