#include "util/shell_runner.hpp"

#include "util/stop_signals.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <variant>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// fgets's chunk: at most 255 characters and the terminating zero.
constexpr std::size_t longest_chunk = 255;

// A killed child that has not gone by then is stuck (a write in a driver
// that does not answer) and is left to a later call.
constexpr auto reap_grace = 500ms;
// Without a process descriptor, how often an exit is looked for.
constexpr auto exit_poll_interval = 1ms;

// Killed children that had not gone when their command was given up.
std::vector<pid_t> children_left;

void reap_children_left()
{
    std::erase_if(children_left, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// The shell's exit status, or -1 when it did not exit by itself.
int exit_status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

struct Child {
    pid_t pid;
    UniqueFd output;
    UniqueFd exited; // readable once the child has ended; invalid where the kernel has none
};

// The shell, its standard output a pipe to us, its standard input /dev/null
// and its standard error ours; in a process group of its own, so that it can
// be ended together with what it started; with no signal blocked and every
// signal at its default, so that nothing this process inherited (an ignored
// SIGCHLD or SIGHUP, a blocked signal) changes how the command behaves.
std::variant<Child, int> start_shell(const char* command)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    UniqueFd read_end(ends[0]);
    const UniqueFd write_end(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::string shell = "sh";
    std::string option = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return spawned;
    return Child{pid, std::move(read_end),
                 UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

enum class Waited { ready, stopped, timed_out };

// Whether a stop signal ends a wait: it does while a command runs, and not
// while a killed one is given its grace to go.
enum class Stops { end_the_wait, ignored };

// Waits until `fd` is readable, the deadline passes or (unless `stops` says
// otherwise) a stop signal is noted. Without a descriptor (-1), returns after
// `interval` at most.
Waited wait_readable(int fd, Clock::time_point deadline, Clock::duration interval = Clock::duration::max(),
                     Stops stops = Stops::end_the_wait)
{
    const bool stoppable = stops == Stops::end_the_wait;
    for (;;) {
        if (stoppable && stop_requested())
            return Waited::stopped;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return Waited::timed_out;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(left, interval));
        pollfd waits[2] = {{fd, POLLIN, 0}, {stop_wakeup_descriptor(), POLLIN, 0}};
        const int ready = ::poll(waits, stoppable ? 2 : 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (stoppable && waits[1].revents != 0)
            return Waited::stopped;
        // An error of poll itself is taken as readiness: the read or wait
        // that follows says what it is.
        if (ready != 0 || fd < 0)
            return Waited::ready;
    }
}

// Reads until the output ends or `wanted` bytes are there.
Waited read_output(int fd, std::string& output, std::size_t wanted, Clock::time_point deadline)
{
    char buffer[4096];
    while (output.size() < wanted) {
        const Waited waited = wait_readable(fd, deadline);
        if (waited != Waited::ready)
            return waited;
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, wanted - output.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return Waited::ready;
}

// Waits for the child's end; its wait status goes to `status`.
Waited wait_for(const Child& child, Clock::time_point deadline, int& status, Stops stops = Stops::end_the_wait)
{
    for (;;) {
        const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
        if (got == child.pid)
            return Waited::ready;
        if (got < 0 && errno != EINTR) {
            // Not ours to wait for any more; its status is lost.
            status = -1;
            return Waited::ready;
        }
        const Waited waited = wait_readable(child.exited.get(), deadline,
                                            child.exited.valid() ? Clock::duration::max()
                                                                 : Clock::duration(exit_poll_interval),
                                            stops);
        if (waited != Waited::ready)
            return waited;
    }
}

void end_child(const Child& child)
{
    ::kill(-child.pid, SIGKILL);
    int status = 0;
    if (wait_for(child, Clock::now() + reap_grace, status, Stops::ignored) != Waited::ready)
        children_left.push_back(child.pid);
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

ShellResult run_shell(const std::string& command, int capacity)
{
    reap_children_left();
    ShellResult result;
    // Once a stop has been asked for, nothing new starts.
    if (stop_requested())
        return result;
    // Every outside program and driver command runs through the shell, and
    // only checked text is ever placed in a command line.
    std::variant<Child, int> started = start_shell(command.c_str());
    if (const int* error = std::get_if<int>(&started)) {
        result.fault = CommandFault{command, *error};
        return result;
    }
    Child& child = std::get<Child>(started);
    const auto deadline = Clock::now() + command_deadline;
    std::string output;
    Waited ended = read_output(child.output.get(), output, output_needed(capacity), deadline);
    // A command that prints more than is kept ends on its closed pipe.
    child.output.reset();
    int wait_status = 0;
    if (ended == Waited::ready)
        ended = wait_for(child, deadline, wait_status);
    if (ended != Waited::ready) {
        end_child(child);
        if (ended == Waited::timed_out)
            result.fault = CommandFault{command, 0};
        return result;
    }
    result.output = collected_text(output, capacity);
    result.status = wait_status == -1 ? -1 : exit_status_of(wait_status);
    return result;
}

std::string shell_output(const std::string& command, int capacity)
{
    return run_shell(command, capacity).output;
}

char* cmd_result(const char* command, char* result, int capacity, int* exit_status)
{
    const ShellResult outcome = run_shell(command, capacity);
    if (capacity > 0)
        std::memcpy(result, outcome.output.c_str(), outcome.output.size() + 1);
    if (exit_status != nullptr)
        *exit_status = outcome.status;
    const bool not_started = outcome.fault && !outcome.fault->timed_out();
    return not_started || (outcome.status == -1 && stop_requested()) ? nullptr : result;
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
