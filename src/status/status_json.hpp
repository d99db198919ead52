#pragma once

#include "status/status_model.hpp"

#include <string>

// The status as JSON, whose layout packaging/schema/ka720-optical-status.schema.json
// describes: what was read, and null for what could not be.
std::string status_json(const StatusModel& model);

// A refusal as a JSON object with an "error" field, and "detail" when the
// refusal says more (null otherwise).
std::string error_json(const std::string& message, const std::string& detail);

// The JSON's layout: fields are added, never removed or retyped, without a
// new number.
inline constexpr int status_schema_version = 1;
