#pragma once

#include <string>

// A run that could not do everything it was asked still does all it can, and
// then ends with status 1. Each failure is told as it happens, on standard
// error, as one line naming the function (or file) and what failed.
void report_failure(const std::string& subject, const std::string& what);

// Whether report_failure has been called in this process.
bool any_failure_reported();
