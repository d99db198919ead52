#pragma once

// Every shipped alert must say how bad it is and what it means (a summary
// that is one sentence without a template, as the monitoring mixins write
// them, and a description), and be proven both ways: a promtool case that
// fires it, and one that shows it silent on a healthy pair (in a test group
// whose name starts with "a healthy pair").

#include <string>
#include <vector>

// One line per gap ("KA720LinkDown: no severity label", ...), none when every
// alert is covered. `rules` is a rules file's text, `tests` the texts of its
// promtool test files.
std::vector<std::string> alert_coverage_gaps(const std::string& rules,
                                             const std::vector<std::string>& tests);
