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

// The JSON's layout, described by packaging/schema/ka720-optical-status.schema.json:
// fields are added, never removed or retyped, without a new number.
inline constexpr int status_schema_version = 1;
