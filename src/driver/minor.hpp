#pragma once

#include "util/shell_runner.hpp"

#include <string>
#include <string_view>

// A minor number as the driver's attribute gives it, without its line end and
// trailing blanks; empty unless what is left is one or more decimal digits, so
// that only a bare number is ever placed into a driver command.
std::string checked_minor_text(std::string_view text);

// The GPU's minor number from the driver's "minor" attribute, checked as above.
// Not read (empty, no fault) once the driver has stopped answering; a read
// that times out marks it so.
CommandAnswer<std::string> get_gpu_minor_id(const std::string& bdf);

// The same, read from the attribute directly rather than through the shell.
std::string read_gpu_minor(const std::string& bdf);
