#include "util/shell_runner.hpp"

#include "util/stop_signals.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

extern char** environ;

namespace {

// fgets's chunk: at most 255 characters and the terminating zero.
constexpr std::size_t longest_chunk = 255;

// A child that does not end at once (a write stuck in a driver) is not
// waited for beyond this, so that a stop stays prompt.
constexpr int reap_attempts = 50;
constexpr useconds_t reap_interval_us = 10000;

// The shell's exit status, or -1 when it did not exit by itself.
int exit_status_of(int wait_status)
{
    return wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

struct Child {
    pid_t pid;
    UniqueFd output;
};

// The shell, its standard output a pipe to us, its standard input and error
// ours; in a process group of its own, so that a stop can end it together
// with what it started, and with no signal blocked.
std::optional<Child> start_shell(const char* command)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd read_end(ends[0]);
    const UniqueFd write_end(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    std::string shell = "sh";
    std::string option = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    return Child{pid, std::move(read_end)};
}

void end_child(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    for (int attempt = 0; attempt < reap_attempts; ++attempt) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        ::usleep(reap_interval_us);
    }
}

// Reads until the output ends or `wanted` bytes are there. False when a stop
// signal came first.
bool read_output(int fd, std::string& output, std::size_t wanted)
{
    char buffer[4096];
    while (output.size() < wanted) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stop_wakeup_descriptor(), POLLIN, 0}};
        const nfds_t count = waits[1].fd >= 0 ? 2 : 1;
        if (::poll(waits, count, -1) < 0) {
            if (errno != EINTR)
                return true;
            if (stop_requested())
                return false;
            continue;
        }
        if (count == 2 && waits[1].revents != 0)
            return false;
        const ssize_t got
            = ::read(fd, buffer, std::min(sizeof buffer, wanted - output.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The child's wait status, or -1 when a stop signal came first.
int wait_for(pid_t pid)
{
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return -1;
        if (stop_requested()) {
            end_child(pid);
            return -1;
        }
    }
}

} // namespace

std::size_t output_needed(int capacity)
{
    // The last chunk looked at starts before the capacity and is at most
    // one chunk long.
    return capacity <= 0 ? 0 : static_cast<std::size_t>(capacity) + longest_chunk;
}

std::string collected_text(std::string_view output, int capacity)
{
    std::string kept;
    if (capacity <= 0)
        return kept;
    for (std::size_t at = 0;;) {
        std::string_view chunk = output.substr(at, longest_chunk);
        const std::size_t line_end = chunk.find('\n');
        if (line_end != std::string_view::npos)
            chunk = chunk.substr(0, line_end + 1);
        // A NUL is not text: what came before its chunk is all there is.
        if (chunk.empty() || chunk.find('\0') != std::string_view::npos
            || kept.size() + chunk.size() >= static_cast<std::size_t>(capacity))
            return kept;
        kept += chunk;
        at += chunk.size();
    }
}

char* cmd_result(const char* command, char* result, int capacity, int* exit_status)
{
    if (capacity > 0)
        result[0] = '\0';
    if (exit_status != nullptr)
        *exit_status = -1;
    // Once a stop has been asked for, nothing new starts.
    if (stop_requested())
        return nullptr;
    // Every outside program and driver command runs through the shell, and
    // only checked text is ever placed in a command line.
    std::optional<Child> child = start_shell(command);
    if (!child)
        return nullptr;
    std::string output;
    const bool read_to_the_end = read_output(child->output.get(), output, output_needed(capacity));
    // A command that prints more than is kept ends on its closed pipe.
    child->output.reset();
    if (!read_to_the_end) {
        end_child(child->pid);
        return result;
    }
    const int status = wait_for(child->pid);
    if (status == -1)
        return result;
    if (capacity > 0) {
        const std::string kept = collected_text(output, capacity);
        std::memcpy(result, kept.c_str(), kept.size() + 1);
    }
    if (exit_status != nullptr)
        *exit_status = exit_status_of(status);
    return result;
}

// C-style variadic on purpose: the printf format attribute lets the compiler
// check every command line's arguments against its format.
std::string format_command(const char* format, ...) // NOLINT(cert-dcl50-cpp)
{
    std::va_list arguments;
    va_start(arguments, format);
    char* text = nullptr;
    const int length = vasprintf(&text, format, arguments);
    va_end(arguments);
    if (length < 0)
        throw std::bad_alloc();
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return std::string(text, static_cast<std::size_t>(length));
}

ShellResult run_shell(const std::string& command, int capacity)
{
    std::vector<char> result(static_cast<std::size_t>(std::max(capacity, 1)), '\0');
    ShellResult outcome;
    cmd_result(command.c_str(), result.data(), capacity, &outcome.status);
    outcome.output = result.data();
    return outcome;
}

std::string shell_output(const std::string& command, int capacity)
{
    return run_shell(command, capacity).output;
}
