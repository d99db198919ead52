/*
 * Starts the programs under test on a fake host and watches them run. FakeHost::run and
 * FakeHost::start build a command from RunOptions and hand it to RunningTool. Its constructor
 * spawns unshare and the bench script with stdout and stderr on pipes drained by reader threads,
 * then waits for the launcher's pid file before noting the run's mount namespace.
 * RunningTool::wait reaps the process, joins the readers, copies what the run left in /usr/local
 * to the host for the next run, and checks the status program's JSON. NotifySocket and
 * JournalSocket stand in for the service manager's sockets, and wait_until gives the bounded
 * polling used throughout.
 */
#include "fake_host.hpp"
#include "status_schema.hpp"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

// Passed unchanged to start_logged's child; RunningTool builds its own environment instead.
extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

// The PATH that unshare and the bench script get in every RunningTool; RunOptions::path reaches
// the script only as BENCH_TOOL_PATH.
const char* const usual_path = "/usr/sbin:/usr/bin:/sbin:/bin";

// lspci warns on every run when the running kernel has no module directory,
// as on the machines these tests run on; that says nothing about the tool.
std::string without_machine_noise(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept;
    // getline strips each line end, so every kept line gets one back, and only a line equal to the
    // whole warning is dropped.
    for (std::string line; std::getline(lines, line);) {
        if (line != "lspci: Unable to load libkmod resources: error -2")
            kept += line + "\n";
    }
    // Keeps a missing final line end missing: "a\nb" gives back "a\nb", not "a\nb\n", and
    // "a\n<warning>" gives "a".
    if (!text.empty() && text.back() != '\n' && !kept.empty())
        kept.pop_back();
    return kept;
}

void make_pipe(int fds[2])
{
    // O_CLOEXEC keeps both ends out of spawned programs except as the copies the dup2 file actions
    // place on 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
}

} // namespace

// pidfd_open returns -1 when the process is already gone, and fd_ keeps that -1, so signal() then
// returns false.
ProcessDescriptor::ProcessDescriptor(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))
{
}

// The source is left at -1, so only one object ever closes the descriptor.
ProcessDescriptor::ProcessDescriptor(ProcessDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

ProcessDescriptor& ProcessDescriptor::operator=(ProcessDescriptor&& other) noexcept
{
    // Without this check a self-move would close fd_ and then take the closed number back.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProcessDescriptor::~ProcessDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ProcessDescriptor::signal(int number) const
{
    return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, number, nullptr, 0) == 0;
}

// `command` is taken by value so its strings own the buffers that argv points into until
// posix_spawnp has run.
pid_t start_logged(std::vector<std::string> command, const std::string& log)
{
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in order: stdin from /dev/null, the log opened on 1, 1 copied to 2, and then
    // everything from 3 up closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
    // hence `spawned` in the exception.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "cannot start " + command.front());
    return pid;
}

std::optional<std::string> RunResult::node_file() const
{
    // Keys are paths relative to the run's /usr/local, as wait() stores them.
    const auto found = usr_local.find("kz/etc/kz_node");
    if (found == usr_local.end())
        return std::nullopt;
    return found->second;
}

std::string FakeHost::commands_without(const std::vector<std::string>& missing)
{
    // The name records what is missing, so {"grep"} gives <root>/commands-grep, and later calls
    // with the same list reuse that directory.
    std::string directory = root_ + "/commands";
    for (const std::string& name : missing)
        directory += "-" + name;
    fs::create_directories(directory);
    for (const char* name : {"lspci", "setpci", "grep", "awk", "cat", "mkdir"}) {
        if (std::find(missing.begin(), missing.end(), name) != missing.end())
            continue;
        for (const char* bin : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            const fs::path target = std::string(bin) + name;
            // The first of the four directories that has the command wins; a command found in none
            // is simply absent, and an existing link is left as it is.
            if (fs::exists(target) && !fs::exists(directory + "/" + name)) {
                // The link points at the canonical target, so a /bin that links into /usr/bin
                // still yields the real file.
                fs::create_symlink(fs::canonical(target), directory + "/" + name);
                break;
            }
        }
    }
    return directory;
}

std::string FakeHost::commands_wrapping(const std::string& name, const std::string& script)
{
    const std::string usual = commands_without({});
    // Starts from the set without `name`, so its links can be copied and `name` itself becomes the
    // script.
    const std::string directory = commands_without({name}) + "-wrapped";
    fs::create_directories(directory);
    for (const auto& entry : fs::directory_iterator(commands_without({name}))) {
        const fs::path link = directory / entry.path().filename();
        // symlink_status also sees a dangling link, and create_symlink would throw on a path that
        // already exists.
        if (!fs::exists(fs::symlink_status(link)))
            fs::create_symlink(fs::read_symlink(entry.path()), link);
    }
    // The real program comes from the full set; when `name` is not installed there, read_symlink
    // throws.
    const std::string real = fs::read_symlink(usual + "/" + name).string();
    const std::string wrapper = directory + "/" + name;
    // The script is rewritten on each call, so the latest script wins; it can reach the real
    // program as "$REAL".
    std::ofstream(wrapper) << "#!/bin/sh\nREAL=" << real << "\n" << script << "\n";
    fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                 | fs::perms::others_read | fs::perms::others_exec);
    return directory;
}

bool FakeHost::configuration_lock_free() const
{
    const int file = ::open((root_ + "/run/ka720-optical/configuration.lock").c_str(), O_RDWR | O_CLOEXEC);
    // No lock file means no one has configured yet; any other failure to open counts as held.
    if (file < 0 && errno == ENOENT)
        return true;
    // A non-blocking exclusive flock succeeds only when no one else holds the lock; closing the
    // file at once releases our own.
    const bool free = file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0;
    if (file >= 0)
        ::close(file);
    return free;
}

namespace {

std::vector<std::string> tool_command(const std::vector<std::string>& arguments,
                                      const RunOptions& options)
{
    // Wrapper words come first: wrapper {"valgrind","-q"} and arguments {"--once"} give valgrind
    // -q <program> --once.
    std::vector<std::string> command = options.wrapper;
    command.push_back(options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

} // namespace

RunResult FakeHost::run(const std::vector<std::string>& arguments, const RunOptions& options)
{
    // wait() sets result_, so the temporary's destructor does not kill anything.
    return RunningTool(*this, tool_command(arguments, options), options).wait();
}

std::unique_ptr<RunningTool> FakeHost::start(const std::vector<std::string>& arguments,
                                             const RunOptions& options)
{
    // If this object is destroyed before wait(), its destructor kills the tool.
    return std::make_unique<RunningTool>(*this, tool_command(arguments, options), options);
}

RunResult FakeHost::run_shell(const std::string& command)
{
    return RunningTool(*this, {"/bin/sh", "-c", command}, {}).wait();
}

// --- one run ---------------------------------------------------------------

RunningTool::RunningTool(FakeHost& host, const std::vector<std::string>& command,
                         const RunOptions& options)
    : host_(host), checks_status_json_(writes_status_json(options, command))
{
    // Each run has its own directory, so that runs on one host may overlap.
    run_directory_ = host.root_ + "/runs/" + std::to_string(++host.runs_);
    // The bench script writes the launcher's pid here; the wait below polls it.
    const std::string pid_file = run_directory_ + "/tool.pid";
    // wait() reads what the run left from usr_local_after, so it must exist even when the run
    // writes nothing.
    fs::create_directories(run_directory_ + "/usr_local_after");

    // unshare -m with private propagation gives the run a mount namespace whose mounts reach no
    // other process; the script gets the host root, the run directory and the user, then the
    // command.
    std::vector<std::string> words = {"unshare", "-m", "--propagation", "private", "sh",
                                      KA720_BENCH_SCRIPT, host.root_, run_directory_,
                                      options.as_root ? "root" : "nobody"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The run's whole environment: nothing is inherited from the test process.
    std::vector<std::string> environment = {std::string("PATH=") + usual_path};
    if (options.path)
        environment.push_back("BENCH_TOOL_PATH=" + *options.path);
    if (options.read_only_tree)
        environment.push_back("BENCH_READ_ONLY_TREE=1");
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    make_pipe(out);
    make_pipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Only what a caller means to give: whatever the test process inherited
    // (a shell's stray descriptors) stays out of the run.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Started by its absolute path; no PATH search happens in the parent.
    const int spawned = posix_spawn(&tool_pid_, "/usr/bin/unshare", &actions, nullptr, argv.data(),
                                     envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // No reader thread exists yet, so both read ends are still ours to close.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::system_error(spawned, std::generic_category(), "cannot start unshare");
    }
    // Not reaped before wait(), so that the descriptor is the tool's.
    tool_ = ProcessDescriptor(tool_pid_);
    // Reading starts before the pid-file wait, so output written during setup cannot fill the pipe
    // and stall the launcher.
    out_reader_ = std::thread([this, fd = out[0]] { read_into(fd, out_); });
    // The read end stays open but unread, so the tool's stderr writes fill the pipe and then
    // block; only the stdout reader will decrement streams_open_.
    if (options.error_unread) {
        unread_error_ = err[0];
        streams_open_ = 1;
    } else {
        err_reader_ = std::thread([this, fd = err[0]] { read_into(fd, err_); });
    }

    // The launcher records its process id, which becomes the tool's, once the
    // namespace is set up.
    if (!wait_until([&] {
            const std::string text = read_text(pid_file);
            // A file without its final line end is still being written; if the launcher has
            // already exited, the wait also ends, leaving mount_namespace_ unset.
            if (text.empty() || text.back() != '\n')
                return !running();
            std::error_code error;
            const std::string namespace_path = "/proc/" + std::to_string(tool_pid_) + "/ns/mnt";
            // On error the error_code form returns an empty path, and mount_namespace_ stays
            // empty.
            mount_namespace_ = fs::read_symlink(namespace_path, error).string();
            // Held open, the namespace outlives the run's processes: its
            // number is not given to another test's while this one looks
            // for what the run left.
            mount_namespace_pin_ = ::open(namespace_path.c_str(), O_RDONLY | O_CLOEXEC);
            return true;
        }))
        throw std::runtime_error("the bench launcher did not start the tool");
}

RunningTool::~RunningTool()
{
    // Killed and reaped here because the reader threads must be joined before destruction, and
    // only wait() joins them.
    if (!result_) {
        tool_.signal(SIGKILL);
        checks_status_json_ = false; // killed: no whole report to check
        wait();
    }
    if (mount_namespace_pin_ >= 0)
        ::close(mount_namespace_pin_);
}

void RunningTool::read_into(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; end of file or any other error ends the loop.
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        // Appends under the mutex because out() and err() may copy the text while this thread adds
        // to it.
        const std::lock_guard lock(mutex_);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    ::close(fd);
    const std::lock_guard lock(mutex_);
    // Decremented only after EOF and close, so streams_open() turns false only when every writer
    // has let go.
    --streams_open_;
}

bool RunningTool::streams_open() const
{
    const std::lock_guard lock(mutex_);
    return streams_open_ > 0;
}

void RunningTool::signal(int number) const
{
    tool_.signal(number);
}

std::string RunningTool::out() const
{
    const std::lock_guard lock(mutex_);
    return out_;
}

std::string RunningTool::err() const
{
    const std::lock_guard lock(mutex_);
    return without_machine_noise(err_);
}

bool RunningTool::running() const
{
    if (result_)
        return false;
    siginfo_t info{};
    // WNOWAIT peeks without reaping, so wait4 still gets the status; with WNOHANG, si_pid 0 means
    // no change yet, and a failing waitid reads as not running.
    return ::waitid(P_PID, static_cast<id_t>(tool_pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
           && info.si_pid == 0;
}

namespace {

// The descriptor of the process's epoll instance that watches its inotify
// instance, or -1.
int event_wait_descriptor(pid_t pid)
{
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/";
    std::error_code error;
    std::string inotify;
    // The fdinfo of an inotify instance with at least one watch has "inotify wd:" lines; if there
    // are several instances, the last one found is used.
    for (const auto& entry : fs::directory_iterator(fdinfo, error)) {
        if (read_text(entry.path()).find("inotify wd:") != std::string::npos)
            inotify = entry.path().filename();
    }
    if (inotify.empty())
        return -1;
    // An epoll instance lists each descriptor it watches as "tfd: <fd> events: ...".
    for (const auto& entry : fs::directory_iterator(fdinfo, error)) {
        std::istringstream lines(read_text(entry.path()));
        for (std::string word; lines >> word;) {
            std::string watched;
            // The number after "tfd:" is compared as text with the inotify descriptor's file name,
            // and the epoll descriptor's own number is returned.
            if (word == "tfd:" && lines >> watched && watched == inotify)
                return std::stoi(entry.path().filename());
        }
    }
    return -1;
}

} // namespace

bool RunningTool::waiting_for_events() const
{
    const int waits = event_wait_descriptor(tool_pid_);
    // The first field is the system call number, the second its first argument in hex; for a task
    // that is running, the line does not parse as a number, so the check fails.
    std::istringstream call(read_text("/proc/" + std::to_string(tool_pid_) + "/syscall"));
    long number = -1;
    std::string first_argument;
    call >> number >> first_argument;
    // stol with base 16 accepts the "0x" prefix, so "0x5" matches epoll descriptor 5.
    return waits >= 0 && (number == SYS_epoll_wait || number == SYS_epoll_pwait) && !first_argument.empty()
           && std::stol(first_argument, nullptr, 16) == waits;
}

void RunningTool::pause() const
{
    tool_.signal(SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(tool_pid_) + "/stat";
    if (!wait_until([&] {
            const std::string text = read_text(stat);
            // The command name in parentheses may contain ')' or spaces, so the state letter is
            // found after the last ')': "1234 (tool) T 1 ..." has 'T' at end+2.
            const std::size_t end = text.rfind(')');
            return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
        }))
        throw std::runtime_error("the tool did not stop");
}

void RunningTool::resume() const
{
    tool_.signal(SIGCONT);
}

std::string RunningTool::dev_path(const std::string& name) const
{
    // /proc/<pid>/root goes into the tool's root, and what it reaches is the /dev its own mount
    // namespace shows.
    return "/proc/" + std::to_string(tool_pid_) + "/root/dev/" + name;
}

void make_dev_entry(const std::string& path, DevEntry kind)
{
    int made = 0;
    switch (kind) {
    case DevEntry::device_node:
        // mknod of a character device needs privilege, which the test process has when it runs as
        // root.
        made = ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
        break;
    case DevEntry::directory:
        made = ::mkdir(path.c_str(), 0755);
        break;
    case DevEntry::symlink:
        // A relative target, so the link names "null" in the same directory as the path.
        made = ::symlink("null", path.c_str());
        break;
    }
    if (made != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
}

void remove_dev_entry(const std::string& path)
{
    // remove() takes a file, a link or an empty directory; a directory with entries fails and
    // throws.
    if (::remove(path.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
}

void RunningTool::create_in_dev(const std::string& name, DevEntry kind) const
{
    make_dev_entry(dev_path(name), kind);
}

void RunningTool::remove_from_dev(const std::string& name) const
{
    remove_dev_entry(dev_path(name));
}

void FakeHost::create_in_dev(const std::string& name) const
{
    // The host's own /dev only ever gets device nodes.
    make_dev_entry(root_ + "/dev/" + name, DevEntry::device_node);
}

void FakeHost::remove_from_dev(const std::string& name) const
{
    remove_dev_entry(root_ + "/dev/" + name);
}

// --- the service manager --------------------------------------------------------

NotifySocket::NotifySocket(const std::string& path)
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path less one byte; the zeroed address keeps it terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind fails if something already exists at the path, for example a socket left by an earlier
    // object.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot make " + path);
}

NotifySocket::~NotifySocket()
{
    ::close(fd_);
}

std::string NotifySocket::next(std::chrono::milliseconds limit) const
{
    pollfd wait{fd_, POLLIN, 0};
    // A timeout (0) or an error, an interrupting signal included (-1), both give "".
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1)
        return "";
    char message[512];
    // A datagram longer than 512 bytes is cut to 512, and the rest of it is discarded.
    const ssize_t length = ::recv(fd_, message, sizeof message, 0);
    return length > 0 ? std::string(message, static_cast<std::size_t>(length)) : "";
}

std::string notify_socket(const FakeHost& host)
{
    return host.root() + "/notify";
}

RunOptions telling_the_service_manager(const FakeHost& host, RunOptions options)
{
    // Prepended ahead of any existing wrapper: {"valgrind"} becomes env
    // NOTIFY_SOCKET=<root>/notify valgrind <program>.
    options.wrapper.insert(options.wrapper.begin(), {"/usr/bin/env", "NOTIFY_SOCKET=" + notify_socket(host)});
    return options;
}

RunResult RunningTool::wait()
{
    // A second call returns the stored result without waiting again.
    if (result_)
        return *result_;
    int status = 0;
    rusage usage{};
    // Only EINTR is retried; rusage covers the child and any descendants it waited for.
    while (::wait4(tool_pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Returns only at EOF, once every process holding the write end has closed it, including
    // anything the tool left running.
    out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    if (unread_error_ >= 0)
        ::close(std::exchange(unread_error_, -1));
    RunResult result;
    // A death by signal is reported as 128 plus its number, as shells do, so SIGKILL gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_resident_kib = usage.ru_maxrss;
    // out_ and err_ are read without the mutex because both readers have been joined.
    result.out = out_;
    result.err = without_machine_noise(err_);
    // What the run left in /usr/local is what the next run on this host finds.
    const fs::path after = run_directory_ + "/usr_local_after";
    const fs::path kept = host_.root_ + "/usr_local";
    // Emptying the directory first means files the run deleted do not come back for the next run.
    fs::remove_all(kept);
    fs::create_directories(kept);
    // cp, since what a run leaves may be a FIFO, which std::filesystem cannot copy.
    if (std::system(("cp -a '" + after.string() + "/.' '" + kept.string() + "/'").c_str()) != 0)
        throw std::runtime_error("cannot keep what the run left in /usr/local");
    for (const auto& entry : fs::recursive_directory_iterator(after)) {
        // Only regular files enter the map; FIFOs, links and directories are kept on disk only.
        if (entry.is_regular_file())
            result.usr_local[fs::relative(entry.path(), after).string()] = read_text(entry.path());
    }
    // Stored before the schema check, so a throw still leaves the run reaped and the destructor
    // does not wait again.
    result_ = result;
    // Every report the status program writes holds to the schema it ships
    // (one it printed elsewhere, such as /dev/full, is not here to check).
    if (checks_status_json_ && WIFEXITED(status) && !result.out.empty()) {
        const std::string violations = status_json_violations(result.out);
        if (!violations.empty())
            throw std::runtime_error("the status program's JSON breaks its schema:\n" + violations + result.out);
    }
    return result;
}

RunResult RunningTool::terminate(int signal)
{
    // After wait() the pid may belong to another process, but the descriptor still refers to the
    // reaped one, so no signal is sent.
    if (!result_)
        tool_.signal(signal);
    return wait();
}

std::vector<pid_t> RunningTool::children() const
{
    std::vector<pid_t> found;
    // This file lists the children of that one thread, separated by spaces.
    std::istringstream ids(read_text("/proc/" + std::to_string(tool_pid_) + "/task/" + std::to_string(tool_pid_)
                                     + "/children"));
    for (pid_t id = 0; ids >> id;)
        found.push_back(id);
    return found;
}

std::vector<pid_t> RunningTool::processes_left() const
{
    std::vector<pid_t> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only numeric /proc entries are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path link = fs::read_symlink(entry.path() / "ns/mnt", gone);
        // An unreadable link, because the process is gone or not ours to inspect, is skipped; the
        // pin keeps the namespace's identity from being reused.
        if (!gone && link.string() == mount_namespace_)
            left.push_back(std::stoi(name));
    }
    return left;
}

// --- the journal -------------------------------------------------------------

RunOptions journal_stream(RunOptions options)
{
    // stat -L follows /proc/self/fd/2 to the stderr pipe and prints its device and inode as d:i;
    // exec keeps the shell's pid for the tool, and "sh" fills $0, so the program and the wrapper's
    // words become "$@".
    options.wrapper.insert(options.wrapper.begin(),
                           {"/bin/sh", "-c", "JOURNAL_STREAM=$(/usr/bin/stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh"});
    return options;
}

namespace {

// One datagram of the journal's native protocol: "NAME=value" lines, or a
// name, a line end, the value's length (64 bits, little-endian), the value
// and a line end, for a value that holds a line end.
JournalSocket::Entry parse_entry(const std::string& datagram)
{
    JournalSocket::Entry entry;
    for (std::size_t at = 0; at < datagram.size();) {
        const std::size_t line_end = datagram.find('\n', at);
        // Trailing text without a line end is dropped.
        if (line_end == std::string::npos)
            break;
        const std::string line = datagram.substr(at, line_end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            // A repeated name overwrites the earlier value.
            entry[line.substr(0, equals)] = line.substr(equals + 1);
            at = line_end + 1;
            continue;
        }
        uint64_t length = 0;
        // Fewer than the eight length bytes left ends parsing.
        if (line_end + 1 + sizeof length > datagram.size())
            break;
        std::memcpy(&length, datagram.data() + line_end + 1, sizeof length);
        // The length is copied in host byte order, and substr stops at the datagram's end if the
        // length runs past it.
        entry[line] = datagram.substr(line_end + 1 + sizeof length, length);
        // Skips the name line, the eight bytes, the value and its line end: "M\n" + length 3 +
        // "a\nb" + "\n" gives entry["M"] = "a\nb".
        at = line_end + 1 + sizeof length + length + 1;
    }
    return entry;
}

} // namespace

JournalSocket::JournalSocket(const FakeHost& host)
{
    const std::string directory = host.root() + "/run/systemd/journal";
    fs::create_directories(directory);
    const std::string path = directory + "/socket";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make " + path);
    // The stop pipe lets the destructor wake a reader blocked in poll with no timeout.
    make_pipe(stop_);
    reader_ = std::thread([this] {
        for (;;) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno == EINTR)
                continue;
            // The stop end is checked first, so shutdown wins even with datagrams still queued.
            if (waits[1].revents != 0)
                return;
            // Datagrams over 64 KiB are cut at that size.
            char datagram[65536];
            const ssize_t length = ::recv(fd_, datagram, sizeof datagram, 0);
            if (length > 0) {
                const std::lock_guard lock(mutex_);
                received_.push_back(parse_entry(std::string(datagram, static_cast<std::size_t>(length))));
            }
        }
    });
}

JournalSocket::~JournalSocket()
{
    (void)!::write(stop_[1], "", 1);
    // Joined before closing, so the reader never polls a closed descriptor.
    reader_.join();
    for (const int fd : {fd_, stop_[0], stop_[1]})
        ::close(fd);
}

std::vector<JournalSocket::Entry> JournalSocket::entries_of(const std::string& id, std::size_t count,
                                                            std::chrono::milliseconds limit) const
{
    std::vector<Entry> found;
    wait_until(
        [&] {
            // Each poll rebuilds the list under the lock, so no entry is counted twice.
            found.clear();
            const std::lock_guard lock(mutex_);
            std::copy_if(received_.begin(), received_.end(), std::back_inserter(found), [&](const Entry& entry) {
                const auto message_id = entry.find("MESSAGE_ID");
                return message_id != entry.end() && message_id->second == id;
            });
            return found.size() >= count;
        },
        limit);
    return found;
}

// --- helpers ---------------------------------------------------------------

std::string clock_masked(std::string status)
{
    const std::string lead = "last pass ";
    const std::size_t at = status.find(lead);
    // At least eight characters must follow the lead, and only the first "last pass " is looked
    // at.
    if (at == std::string::npos || status.size() < at + lead.size() + 8)
        return status;
    std::string clock = status.substr(at + lead.size(), 8);
    for (const std::size_t digit : {0, 1, 3, 4, 6, 7}) {
        // A time without a leading zero fails here: "last pass 9:02:11: ok" has ':' at index 1 and
        // stays as it is.
        if (clock[digit] < '0' || clock[digit] > '9')
            return status;
    }
    if (clock[2] != ':' || clock[5] != ':')
        return status;
    return status.replace(at + lead.size(), 8, "HH:MM:SS");
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so a limit of zero still evaluates it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

void enter_private_mount_namespace()
{
    // unshare with CLONE_NEWNS needs CAP_SYS_ADMIN.
    if (::unshare(CLONE_NEWNS) != 0)
        throw std::system_error(errno, std::generic_category(), "the bench needs root to make a mount namespace (unshare)");
    // Recursive private propagation on / keeps the bench's later mounts away from the host, and
    // the host's mounts away from the bench.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the bench's mounts private");
}

} // namespace bench
