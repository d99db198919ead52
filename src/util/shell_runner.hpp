#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// How long an outside program or a write to the driver may take. A broken
// configuration space can hang lspci or setpci, and a wedged driver a write
// to its attribute; past this, the command is ended and the run goes on.
inline constexpr std::chrono::seconds command_deadline{KA720_COMMAND_DEADLINE_SECONDS};

// A command that could not be run to its end: the shell could not be started
// (`error` says why), or the command did not end within the deadline and was
// killed with what it started (`error` is 0).
struct CommandFault {
    std::string command;
    int error = 0;

    bool timed_out() const { return error == 0; }
};

struct ShellResult {
    int status = -1; // the shell's exit status; -1 when it did not exit by itself
    std::string output;
    std::optional<CommandFault> fault; // none after a stop signal: that says enough
};

// Runs `command` through the system shell (/bin/sh -c) and keeps its standard
// output as collected_text does with `capacity`. The shell starts in a process
// group of its own, with /dev/null as standard input, no descriptor of ours
// but its output and error pipes, no signal blocked and every signal's
// default action, whatever this process inherited. What it writes to standard
// error is passed on to ours, line by line, so that what outside programs say
// reaches the operator unchanged while no command ever holds our standard
// error: a caller waiting for the end of our output never waits for a
// command we gave up on. A line past 4 KiB is cut with a marker, and our
// standard error is waited for no longer than the command's deadline: a
// caller that stops reading it loses the lines, not the run. Waits until the
// command has ended, for at most
// command_deadline: then the command and what it started are killed. A stop
// signal ends them too, and once one has been noted nothing new starts. A
// killed child that does not go at once (a write stuck in a driver) is waited
// for half a second and then left to reap_abandoned_commands, never blocking
// this call.
ShellResult run_shell(const std::string& command, int capacity);

// The same when only the output counts.
std::string shell_output(const std::string& command, int capacity);

// Reaps the killed commands that had not gone when they were given up and
// have ended since; every run_shell does this first, and a process that waits
// long for something else (the daemon) whenever a child of it has ended.
void reap_abandoned_commands();

// run_shell into the caller's buffer of `capacity` characters, which always
// ends up holding a terminated text, empty when the command printed nothing.
// Returns `result`, or null when the shell could not be started or a stop
// signal came first. The exit status goes to `exit_status` when given.
char* cmd_result(const char* command, char* result, int capacity, int* exit_status = nullptr);

// What the shell runner keeps of a command's output: the longest run of whole
// chunks from the start (lines, or 255-character pieces of longer lines) that
// fits in capacity - 1 characters, and nothing from the chunk that holds a NUL
// on. The same rule serves files read directly, so that a file read through
// cat and read directly gives the same text.
std::string collected_text(std::string_view output, int capacity);

// How much of an output collected_text can look at with `capacity`: reading
// more never changes what it keeps.
std::size_t output_needed(int capacity);

// printf-style formatting of a command line; the text is never cut short.
std::string format_command(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What a look-up through a command found, and the command's fault, if any.
template <typename T>
struct CommandAnswer {
    T value;
    std::optional<CommandFault> fault;
};
