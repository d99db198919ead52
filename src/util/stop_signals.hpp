#pragma once

#include "util/unique_fd.hpp"

#include <signal.h>
#include <sys/types.h>

#include <optional>

// SIGTERM, SIGINT and SIGHUP end the process at once, as their default would,
// except while a configuration is under way: a switch must never be left with
// part of its stores, nor a driver command arrive after the process has ended.
// Then the signal is only noted: the store or command in progress is finished
// (or its child ended), nothing new starts, and once the configuration has
// unwound the process ends by the signal itself, so that a shell sees
// 128 + its number and systemd counts the stop as clean. A stop signal that
// was ignored when the process started (nohup) stays ignored.
// A signal whose disposition could not be set, and why.
struct SignalFault {
    int signal;
    int error;
};

std::optional<SignalFault> handle_stop_signals();

// A write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process: output may be lost, never the configuration. SIGCHLD is set
// back to its default, since a parent may leave it ignored, and the kernel
// would then reap the commands this process starts before their exit status
// could be known. Programs the process starts get every default back.
std::optional<SignalFault> handle_broken_pipes_and_children();

// While one exists, a stop signal is noted rather than acted on at once.
// Should its wake-up pipe not be made (`failed`), a stop signal is still
// noted, and waits see it when their system call is interrupted.
class ConfigurationUnderWay {
public:
    ConfigurationUnderWay();
    ~ConfigurationUnderWay();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    ConfigurationUnderWay(const ConfigurationUnderWay&) = delete;
    ConfigurationUnderWay& operator=(const ConfigurationUnderWay&) = delete;
    ConfigurationUnderWay(ConfigurationUnderWay&&) = delete;
    ConfigurationUnderWay& operator=(ConfigurationUnderWay&&) = delete;

private:
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    int error_ = 0;
};

// The process group of the outside command that runs now. Outside a
// configuration, a stop signal kills that group before it ends this process:
// the command sits in a group of its own, which neither a terminal's Ctrl-C
// nor timeout(1) reaches, and would otherwise run on as an orphan. The group
// is noted while stop signals are held back (StopSignalsHeld), so that none
// falls between the command's start and the note, and forgotten before the
// command is reaped, so that a signal never reaches a group whose id the
// system may have given to another.
void note_command_group(pid_t group);
void forget_command_group();

// Holds the stop signals back for its scope; one that comes meanwhile is
// acted on when the scope ends.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    StopSignalsHeld(StopSignalsHeld&&) = delete;
    StopSignalsHeld& operator=(StopSignalsHeld&&) = delete;

private:
    sigset_t previous_;
};

// Whether a stop signal has been noted; nothing new may start once it has.
bool stop_requested();

// The signal noted, or 0.
int stop_signal();

// Readable once a stop has been noted, for waits that poll; -1 outside a
// configuration.
int stop_wakeup_descriptor();

// SIGTERM -> "SIGTERM".
const char* signal_name(int signal);

// Ends the process by the noted signal, its default action restored, after
// flushing standard output.
[[noreturn]] void end_by_stop_signal();
