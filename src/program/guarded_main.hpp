#pragma once

#include "program/exit_status.hpp"
#include "program/standard_streams.hpp"
#include "report/channels.hpp"
#include "report/lock_and_signals.hpp"
#include "report/process.hpp"
#include "util/stop_signals.hpp"

#include <exception>
#include <string>

// Runs a program's body between what every run needs first and last: the
// standard descriptors open before anything else is opened, closed pipes
// costing output and never the run, SIGCHLD at its default whatever the
// parent left, and at the end the output checked, a
// noted stop signal obeyed, and any reported failure turned into status 1
// (a refusal, 255, and the parser's own codes outrank it; it outranks a down
// link and success). Nothing in the body is expected to throw; should
// something (memory, say), the operator gets a message and a failure status
// rather than an abort.
inline int guarded_main(int (*body)(int, char**), int argc, char** argv)
{
    if (!open_standard_descriptors())
        return exit_status::refused;
    if (const std::optional<SignalFault> fault = handle_broken_pipes_and_children())
        report_signal_setup(fault->signal, fault->error);
    int status = 0;
    try {
        status = body(argc, argv);
    } catch (const std::exception& error) {
        notice_internal_error(error.what());
        status = exit_status::refused;
    }
    if (stop_requested())
        end_by_stop_signal();
    check_standard_output();
    if (any_failure_reported() && (status == exit_status::done || status == exit_status::link_down))
        status = exit_status::failed;
    return status;
}
