#pragma once

#include "common/failures.hpp"
#include "common/standard_streams.hpp"
#include "util/stop_signals.hpp"

#include <cstdio>
#include <exception>

// Runs a program's body between what every run needs first and last: the
// standard descriptors open before anything else is opened, closed pipes
// costing output and never the run, and at the end the output checked, a
// noted stop signal obeyed, and any reported failure turned into status 1
// (a refusal, 255, and the parser's own codes outrank it; it outranks a down
// link and success). Nothing in the body is expected to throw; should
// something (memory, say), the operator gets a message and a failure status
// rather than an abort.
inline int guarded_main(int (*body)(int, char**), int argc, char** argv)
{
    if (!open_standard_descriptors())
        return 255;
    handle_broken_pipes();
    int status = 0;
    try {
        status = body(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        status = -1;
    }
    if (stop_requested())
        end_by_stop_signal();
    check_standard_output();
    if (any_failure_reported() && (status == 0 || status == -128))
        status = 1;
    return status;
}
