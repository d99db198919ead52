#pragma once

// What is said of the process itself, whatever it was doing.

#include <string>

// Standard output lost on the way (a full disk, a closed pipe).
void report_standard_output_lost(int error);
// Something that should not happen, caught before it aborts the program.
void notice_internal_error(const std::string& what);
