#pragma once

// Running the real programs on a fake host: each run in a private mount
// namespace of its own, what it printed and left behind, and the bounded
// waits the tests use instead of sleeps.

#include "test_support.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using namespace std::chrono_literals;

// What one run left behind.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> usr_local; // files under /usr/local, by relative path
    long max_resident_kib = 0; // the most memory the tool (or a command it waited for) held

    std::optional<std::string> node_file() const;
};

struct RunOptions {
    // What runs: ka720-optical (KA720_TOOL), or ka720-optical-status (KA720_STATUS_TOOL).
    std::string program = KA720_TOOL;
    bool as_root = true;
    bool read_only_tree = false;      // the fake /sys/bus/pci mounted read-only
    std::optional<std::string> path;  // PATH for the tool; none: the usual one
    std::vector<std::string> wrapper; // a program the tool runs under, such as valgrind
    bool error_unread = false;        // a caller that never reads the tool's standard error
};

// Runs as root, or as the unprivileged user 65534 when `root` is false.
inline RunOptions as_user(bool root)
{
    RunOptions options;
    options.as_root = root;
    return options;
}

// Runs the status program instead of the tool.
inline RunOptions status_program()
{
    RunOptions options;
    options.program = KA720_STATUS_TOOL;
    return options;
}

enum class DevEntry { device_node, directory, symlink };

// A process signalled through its process descriptor, which always refers to
// the process it was opened for: a process id alone may have been given to
// another process (another test's tool, say) by the time the signal goes.
class ProcessDescriptor {
public:
    ProcessDescriptor() = default;
    // For a process that cannot have been reaped yet (a child of ours not
    // yet waited for); an invalid descriptor when it has gone.
    explicit ProcessDescriptor(pid_t pid);
    ProcessDescriptor(ProcessDescriptor&& other) noexcept;
    ProcessDescriptor& operator=(ProcessDescriptor&& other) noexcept;
    ProcessDescriptor(const ProcessDescriptor&) = delete;
    ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;
    ~ProcessDescriptor();

    // False when the process has ended (or there is none).
    bool signal(int number) const;

private:
    int fd_ = -1;
};

class FakeHost;

// A run that is still going, such as the daemon.
class RunningTool {
public:
    // `command`: the program and its arguments.
    RunningTool(FakeHost& host, const std::vector<std::string>& command, const RunOptions& options);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    pid_t pid() const { return tool_pid_; }
    std::string out() const;
    std::string err() const;
    bool running() const;
    // Whether the tool's standard output or error is still open at its far
    // end: held by the tool, or by anything it passed them to.
    bool streams_open() const;
    // Sends a signal to the tool (and nothing else, whatever its id has become).
    void signal(int number) const;
    // Blocked reading its inotify descriptor: whatever a pass started is over.
    bool waiting_for_events() const;

    // Stops the tool (and waits until it has stopped) and lets it go on.
    void pause() const;
    void resume() const;

    // Entries made and removed in the /dev that the tool sees.
    void create_in_dev(const std::string& name, DevEntry kind = DevEntry::device_node) const;
    void remove_from_dev(const std::string& name) const;
    std::string dev_path(const std::string& name) const;

    RunResult wait();
    RunResult terminate(int signal);

    // The tool's children, those ended but not yet reaped among them.
    std::vector<pid_t> children() const;

    // Processes still in the run's mount namespace (after it ended: none).
    std::vector<pid_t> processes_left() const;

private:
    void read_into(int fd, std::string& text);

    FakeHost& host_;
    bool checks_status_json_; // its output is the status program's JSON (status_schema.hpp)
    std::string run_directory_;
    pid_t tool_pid_ = -1; // our own child: the launcher becomes the tool
    ProcessDescriptor tool_;
    std::string mount_namespace_;
    int mount_namespace_pin_ = -1;
    mutable std::mutex mutex_;
    std::string out_, err_;
    int streams_open_ = 2;
    std::thread out_reader_, err_reader_;
    int unread_error_ = -1; // the read end of a standard error no one reads
    std::optional<RunResult> result_;
};

// A datagram socket in the place of systemd's notification socket, in a fake
// host's directory, and the options under which the tool sends to it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next message, or "" after `limit`.
    std::string next(std::chrono::milliseconds limit = 20s) const;

private:
    int fd_ = -1;
};
std::string notify_socket(const FakeHost& host);
RunOptions telling_the_service_manager(const FakeHost& host, RunOptions options = {});

// Run options under which the tool finds its standard error to be the
// journal's stream (JOURNAL_STREAM names it, as systemd does for a service),
// so that it sends its entries to the journal's socket in the bench's /run.
RunOptions journal_stream(RunOptions options = {});

// The journal's socket in a fake host's /run, and the entries the tool sent to
// it, each as its fields by name. Read as they come, as journald does: a
// datagram socket holds only a few, and a sender to a full one waits.
class JournalSocket {
public:
    explicit JournalSocket(const FakeHost& host);
    ~JournalSocket();
    JournalSocket(const JournalSocket&) = delete;
    JournalSocket& operator=(const JournalSocket&) = delete;

    using Entry = std::map<std::string, std::string>;
    // The entries received so far whose MESSAGE_ID is `id`, waiting up to
    // `limit` for there to be at least `count`.
    std::vector<Entry> entries_of(const std::string& id, std::size_t count = 0,
                                  std::chrono::milliseconds limit = 20s) const;

private:
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Entry> received_;
    std::thread reader_;
};

// Starts a program (found on PATH) with its standard input on /dev/null and
// its standard output and error in `log`; its process id (a child of ours).
pid_t start_logged(std::vector<std::string> command, const std::string& log);

// A daemon's status text with the time of its last pass ("last pass
// 14:02:11: ...") written as "last pass HH:MM:SS: ...", to compare it whole.
std::string clock_masked(std::string status);

// Polls `condition` every `interval` until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s,
                std::chrono::milliseconds interval = 2ms);

// Enters a private mount namespace for the whole test process, so that the
// simulated driver's mounts are seen by no one else. Needs to happen before
// the process has a second thread; the first FakeHost does it.
void enter_private_mount_namespace();

} // namespace bench
