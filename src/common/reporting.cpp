#include "common/reporting.hpp"

#include "util/stop_signals.hpp"

#include <cstdio>

namespace {

std::size_t failure_count = 0;

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    // The journal and a pipe see it beside the output it belongs to.
    std::fflush(stderr);
}

} // namespace

void report_failure(const std::string& subject, const std::string& what)
{
    // After a stop signal, what fails is the stop's own doing (a command cut
    // short, nothing new started): the one line that says the run was
    // interrupted covers it.
    if (stop_requested())
        return;
    ++failure_count;
    say("Error: " + subject + ": " + what);
}

void report_notice(const std::string& line)
{
    say(line);
}

std::size_t failures_reported()
{
    return failure_count;
}
