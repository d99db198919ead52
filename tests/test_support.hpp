#pragma once

// What every test program needs of its surroundings, whether or not it runs
// the bench: a file's text, a shell command's status and output, and whether
// a program is installed.

#include <string>
#include <utility>

namespace bench {

// A whole file's text; empty when it cannot be read.
std::string read_text(const std::string& path);

// Runs a command line through /bin/sh: its exit status (-1 when it did not
// exit by itself) and its standard output and error together.
std::pair<int, std::string> shell(const std::string& command);

// Whether a program is on PATH.
bool have(const std::string& program);

} // namespace bench
