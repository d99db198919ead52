#pragma once

#include <string>
#include <string_view>

// Runs `command` through the system shell (/bin/sh -c, in a process group of
// its own) and keeps its standard output in `result`, as collected_text does
// with `capacity`. The buffer always ends up holding a terminated text, empty
// when the command printed nothing. Returns `result`, or null when the shell
// could not be started or a stop signal came first (nothing new starts then).
// Waits until the command has ended; when a stop signal comes meanwhile, the
// command and what it started are ended instead. Its exit status goes to
// `exit_status` when given (-1 when it did not exit by itself).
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

struct ShellResult {
    int status = -1; // the shell's exit status; -1: not started, stopped, or killed
    std::string output;
};

// cmd_result into a buffer of `capacity` characters.
ShellResult run_shell(const std::string& command, int capacity);

// The same when only the output counts.
std::string shell_output(const std::string& command, int capacity);
