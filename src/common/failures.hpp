#pragma once

#include <cstddef>
#include <string>

// A run that could not do everything it was asked still does all it can, and
// then ends with status 1. Each failure is told as it happens, on standard
// error, as one line naming the function (or file) and what failed.
void report_failure(const std::string& subject, const std::string& what);

// How many failures report_failure has told in this process; a daemon tells
// the service manager how many a pass had.
std::size_t failures_reported();

inline bool any_failure_reported()
{
    return failures_reported() > 0;
}
