/*
 * Holds the status program's JSON to its schema by way of an external Python validator.
 * writes_status_json decides from a run's options and command words whether that run writes JSON.
 * status_json_violations writes the text to a temporary file and pipes it into the validator
 * through the bench's shell helper. It returns the validator's report, which is empty when the
 * schema holds.
 */
#include "status_schema.hpp"

#include "process_runner.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

constexpr const char* schema_path = KA720_SOURCE_DIR "/packaging/schema/ka720-optical-status.schema.json";
// Debian's python3-jsonschema is installed for Debian's python3: another one
// first on PATH (a virtual environment, pyenv) would not see it.
constexpr const char* validator = "/usr/bin/python3 -I " KA720_SOURCE_DIR "/tests/validate_status_json.py";

} // namespace

bool writes_status_json(const RunOptions& options, const std::vector<std::string>& command)
{
    if (options.program != KA720_STATUS_TOOL || command.size() <= options.wrapper.size())
        return false;
    // Drops the wrapper's words and the program itself: wrapper {valgrind, -q} and command
    // {valgrind, -q, program, --format, json} leave {--format, json}.
    const std::vector<std::string> arguments(command.begin() + static_cast<long>(options.wrapper.size()) + 1,
                                             command.end());
    std::string format = "json";
    for (auto word = arguments.begin(); word != arguments.end(); ++word) {
        if (*word == "--help" || *word == "-h")
            return false;
        if (*word == "--format" && word + 1 != arguments.end())
            format = *(word + 1);
        else if (word->rfind("--format=", 0) == 0)
            format = word->substr(9);
    }
    return format == "json";
}

std::string status_json_violations(const std::string& text)
{
    char path[] = "/tmp/ka720-status-json-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("cannot make a file for the status program's JSON");
    ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
    const auto [status, output] = shell(std::string(validator) + " " + schema_path + " < " + path);
    std::remove(path);
    // Statuses 0 and 1 are both verdicts of the validator; any other status means the check itself
    // did not happen.
    if (status != 0 && status != 1)
        throw std::runtime_error("the status program's JSON could not be checked against its schema "
                                 "(python3-jsonschema installed?):\n" + output);
    return output;
}

} // namespace bench
