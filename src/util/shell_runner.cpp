#include "util/shell_runner.hpp"

#include "util/keep_looking.hpp"
#include "util/standard_error.hpp"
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
#include <cstdint>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <variant>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// fgets's chunk: at most 255 characters and the terminating zero.
constexpr std::size_t longest_chunk = 255;

// What a command's standard error may hold of ours: a line of an outside
// program's message is far shorter, and what waits for a slow reader far
// less.
constexpr std::size_t longest_relayed_line = 4096;
constexpr std::size_t relay_backlog = 65536;
constexpr const char* cut_marker = " [cut: longer than 4096 bytes]";
constexpr const char* dropped_marker = "[more of a command's standard error dropped: ours is not being read]\n";

// A killed child that has not gone by then is stuck (a write in a driver
// that does not answer) and is left to a later call.
constexpr auto reap_grace = 500ms;
// Without a process descriptor, how often an exit is looked for.
constexpr auto exit_poll_interval = 1ms;

// Killed children that had not gone when their command was given up.
std::vector<pid_t> children_left;

// The shell's exit status, or -1 when it did not exit by itself.
int exit_status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

struct Child {
    pid_t pid;
    UniqueFd output;
    UniqueFd errors;
    UniqueFd exited; // readable once the child has ended; invalid where the kernel has none
};

// What a command writes to its standard error, passed on to ours a whole line
// at a time, so that its lines never run into the tool's own. Bounded, so
// that neither a command nor a caller that stops reading our standard error
// can hold memory or time: a line longer than longest_relayed_line is cut
// there, with a marker; whole lines wait for our standard error in at most
// relay_backlog bytes, and past that are dropped, which a marker says.
class ErrorRelay {
public:
    void take(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const std::size_t line_end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, line_end);
            if (!cutting_) {
                const std::size_t room = longest_relayed_line - partial_.size();
                partial_ += piece.substr(0, room);
                cutting_ = piece.size() > room;
            }
            if (line_end == std::string_view::npos)
                return;
            end_line();
            bytes.remove_prefix(line_end + 1);
        }
    }
    // Whole lines wait to be passed on.
    bool waiting() const { return !ready_.empty(); }
    // Passes on what our standard error takes by `deadline`.
    void pass_on(Clock::time_point deadline)
    {
        ready_.erase(0, write_standard_error(ready_, deadline));
        if (ready_.empty())
            dropping_ = false;
    }
    // The rest, once the command will say no more: a last line without its
    // line end goes as it is.
    void finish(Clock::time_point deadline)
    {
        if (cutting_)
            end_line();
        else
            queue(partial_);
        partial_.clear();
        pass_on(deadline);
    }

private:
    void end_line()
    {
        queue(partial_ + (cutting_ ? cut_marker : "") + "\n");
        partial_.clear();
        cutting_ = false;
    }
    void queue(const std::string& text)
    {
        if (ready_.size() + text.size() <= relay_backlog) {
            ready_ += text;
        } else if (!dropping_) {
            ready_ += dropped_marker;
            dropping_ = true;
        }
    }

    std::string ready_;    // whole lines not yet taken
    std::string partial_;  // the line being written, at most longest_relayed_line
    bool cutting_ = false; // the line being written is longer: the rest is dropped
    bool dropping_ = false;
};

// Reads what is there; false at its end (or on an error, which ends it too).
bool read_some(int fd, std::string& into, std::size_t at_most)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, at_most));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

// The shell, its standard output and standard error pipes to us, its standard
// input /dev/null, and no other descriptor: what the caller of this process
// passed (a pipe it waits on, say) never reaches a command that may outlive
// the wait. In a process group of its own, so that it can be ended together
// with what it started; with no signal blocked and every signal at its
// default, so that nothing this process inherited (an ignored SIGCHLD or
// SIGHUP, a blocked signal) changes how the command behaves.
std::variant<Child, int> start_shell(const char* command)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    UniqueFd output(ends[0]);
    const UniqueFd output_end(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    UniqueFd errors(ends[0]);
    const UniqueFd errors_end(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors_end.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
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

    pid_t pid = -1;
    int spawned = 0;
    {
        std::string shell = "sh";
        std::string option = "-c";
        std::string text = command;
        char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
        const StopSignalsHeld held;
        spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
        if (spawned == 0)
            note_command_group(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return spawned;
    return Child{pid, std::move(output), std::move(errors),
                 UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))};
}

// Whether the child has ended, without reaping it: until it is reaped, its
// process id (and its group's) cannot be given to another process.
bool has_ended(pid_t pid)
{
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // Not ours to wait for any more: nothing more will come of it.
    return waited != 0 ? errno != EINTR : info.si_pid == pid;
}

// Reaps an ended child; its wait status, or -1 when it is lost.
int reap(pid_t pid)
{
    forget_command_group();
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

enum class Waited { ready, stopped, timed_out };

// Whether a stop signal ends a wait: it does while a command runs, and not
// while a killed one is given its grace to go.
enum class Stops { end_the_wait, ignored };

// Follows the command until it has ended, or the deadline passes, or (unless
// `stops` says otherwise) a stop signal is noted: its output is read until it
// ends or `wanted` bytes are there (the pipe is then closed: a command that
// prints more than is kept ends on it), what it says on standard error is
// passed on as it comes, and then its end is awaited, without reaping it.
Waited follow(Child& child, std::string& output, std::size_t wanted, ErrorRelay& relay,
              Clock::time_point deadline, Stops stops = Stops::end_the_wait)
{
    const bool stoppable = stops == Stops::end_the_wait;
    for (;;) {
        if (stoppable && stop_requested())
            return Waited::stopped;
        if (!child.output.valid() && has_ended(child.pid))
            return Waited::ready;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return Waited::timed_out;
        const bool exit_unwatchable = !child.output.valid() && !child.exited.valid();
        // A process that keeps watch looks on while it waits.
        const auto wait = until_next_look(std::chrono::ceil<std::chrono::milliseconds>(
            exit_unwatchable ? std::min<Clock::duration>(left, exit_poll_interval) : left));
        // poll passes over the entries whose descriptor is -1.
        pollfd waits[5] = {{child.output.get(), POLLIN, 0},
                           {child.errors.get(), POLLIN, 0},
                           {child.output.valid() ? -1 : child.exited.get(), POLLIN, 0},
                           {stoppable ? stop_wakeup_descriptor() : -1, POLLIN, 0},
                           {relay.waiting() ? STDERR_FILENO : -1, POLLOUT, 0}};
        // An error of poll itself is taken as a wait that found nothing;
        // the deadline still bounds the loop.
        const int ready = ::poll(waits, 5, static_cast<int>(wait.count()));
        look_if_due();
        if (ready < 0)
            continue;
        if (waits[3].revents != 0)
            return Waited::stopped;
        if (waits[4].revents != 0)
            relay.pass_on(Clock::now());
        if (waits[0].revents != 0
            && (!read_some(child.output.get(), output, wanted - output.size()) || output.size() >= wanted))
            child.output.reset();
        if (waits[1].revents != 0) {
            std::string said;
            if (!read_some(child.errors.get(), said, SIZE_MAX))
                child.errors.reset();
            relay.take(said);
        }
    }
}

// What an ended command said last: whatever its pipe holds now. A process it
// left behind may hold the pipe open, and is not waited for; our standard
// error is, until the command's deadline at most.
void drain_errors(Child& child, ErrorRelay& relay, Clock::time_point deadline)
{
    if (child.errors.valid() && ::fcntl(child.errors.get(), F_SETFL, O_NONBLOCK) == 0) {
        std::string said;
        while (read_some(child.errors.get(), said, SIZE_MAX) && !said.empty()) {
            relay.take(said);
            said.clear();
        }
    }
    child.errors.reset();
    relay.finish(deadline);
}

// Kills the child with its group and reaps it, or, when it does not go
// within the grace (a write stuck in a driver), leaves it to a later reaping.
void end_child(Child& child)
{
    ::kill(-child.pid, SIGKILL);
    child.output.reset();
    child.errors.reset();
    std::string ignored;
    ErrorRelay silent;
    if (follow(child, ignored, 0, silent, Clock::now() + reap_grace, Stops::ignored) == Waited::ready) {
        reap(child.pid);
        return;
    }
    forget_command_group();
    children_left.push_back(child.pid);
}

} // namespace

void reap_abandoned_commands()
{
    std::erase_if(children_left, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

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
    reap_abandoned_commands();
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
    std::string output;
    ErrorRelay relay;
    const Clock::time_point deadline = Clock::now() + command_deadline;
    const Waited ended = follow(child, output, output_needed(capacity), relay, deadline);
    if (ended != Waited::ready) {
        // Past the deadline, or stopped: what our standard error does not
        // take at once is not waited for.
        relay.finish(Clock::now());
        end_child(child);
        if (ended == Waited::timed_out)
            result.fault = CommandFault{command, 0};
        return result;
    }
    child.output.reset();
    const int wait_status = reap(child.pid);
    drain_errors(child, relay, deadline);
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
