#include "util/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the run; a handler may only touch these.
volatile sig_atomic_t configuring = 0;
volatile sig_atomic_t noted_signal = 0;
volatile sig_atomic_t wake_descriptor = -1;
volatile sig_atomic_t command_group = 0;
// The other end of the handler's pipe, polled by the run.
int wake_read_descriptor = -1;

void restore_default(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void on_stop_signal(int signal)
{
    if (configuring == 0) {
        // Nothing under way that must be finished: the command in progress
        // ends with this process, then the signal's own effect, as soon as
        // this handler returns and unblocks it.
        if (command_group > 0)
            ::kill(-command_group, SIGKILL);
        restore_default(signal);
        ::raise(signal);
        return;
    }
    if (noted_signal == 0)
        noted_signal = signal;
    const int saved = errno;
    if (wake_descriptor >= 0)
        (void)!::write(wake_descriptor, "", 1);
    errno = saved;
}

void on_broken_pipe(int /*signal*/)
{
}

bool ignored_at_start(int signal)
{
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

std::optional<SignalFault> handle_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : stop_signals)
        sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a wait for a child or for output must notice the signal.
    action.sa_flags = 0;
    for (const int signal : stop_signals) {
        if (!ignored_at_start(signal) && ::sigaction(signal, &action, nullptr) != 0)
            return SignalFault{signal, errno};
    }
    return std::nullopt;
}

std::optional<SignalFault> handle_broken_pipes_and_children()
{
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        return SignalFault{SIGPIPE, errno};
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    if (::sigaction(SIGCHLD, &action, nullptr) != 0)
        return SignalFault{SIGCHLD, errno};
    return std::nullopt;
}

ConfigurationUnderWay::ConfigurationUnderWay()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_ = UniqueFd(ends[0]);
        wake_write_ = UniqueFd(ends[1]);
        wake_read_descriptor = ends[0];
        wake_descriptor = ends[1];
    } else {
        error_ = errno;
    }
    configuring = 1;
}

ConfigurationUnderWay::~ConfigurationUnderWay()
{
    // In this order: a signal from here on ends the process at once, and the
    // handler never writes to a descriptor being closed.
    configuring = 0;
    wake_descriptor = -1;
    wake_read_descriptor = -1;
}

void note_command_group(pid_t group)
{
    command_group = group;
}

void forget_command_group()
{
    command_group = 0;
}

StopSignalsHeld::StopSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : stop_signals)
        sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

StopSignalsHeld::~StopSignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool stop_requested()
{
    return noted_signal != 0;
}

int stop_signal()
{
    return noted_signal;
}

int stop_wakeup_descriptor()
{
    return wake_read_descriptor;
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGCHLD:
        return "SIGCHLD";
    default:
        return "a signal";
    }
}

void end_by_stop_signal()
{
    const int signal = noted_signal;
    std::fflush(stdout);
    restore_default(signal);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(signal);
    // Only a signal that did not end the process gets here.
    std::_Exit(128 + signal);
}
