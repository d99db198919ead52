#pragma once

// The status program's JSON held to its published schema
// (packaging/schema/ka720-optical-status.schema.json) wherever the tests meet
// it: the bench checks every JSON report or refusal a run of the status
// program writes, and fails the run's test when the schema rejects it. The
// schema is checked closed (an object takes no field it does not describe),
// by tests/validate_status_json.py with Debian's python3-jsonschema.

#include <string>
#include <vector>

namespace bench {

struct RunOptions;

// Whether a run with these options and this command (the wrapper's words, the
// program, its arguments) is the status program writing JSON: --format json,
// or no format at all (standard output is never a terminal here), and not
// --help.
bool writes_status_json(const RunOptions& options, const std::vector<std::string>& command);

// What the schema finds wrong with `text`, one line each ("$.boards[0].ports[0].width:
// '4' is not of type 'integer', 'null'"); empty when the schema holds.
std::string status_json_violations(const std::string& text);

} // namespace bench
