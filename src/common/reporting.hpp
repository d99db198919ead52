#pragma once

#include <cstddef>
#include <string>

// How a run tells the operator what went wrong, on standard error. Two kinds,
// and each line is one or the other:
//
// A failure: the run could not do something it was asked, still does all it
// can, and then ends with status 1. One line naming the function (or file)
// and what failed.
void report_failure(const std::string& subject, const std::string& what);

// A notice: a refusal that ends the run by itself, a wait, a change the
// daemon follows. It does not count as a failure.
void report_notice(const std::string& line);

// How many failures have been reported in this process; a daemon tells the
// service manager how many a pass had.
std::size_t failures_reported();

inline bool any_failure_reported()
{
    return failures_reported() > 0;
}
