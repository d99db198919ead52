/*
 * Boots systemd as the first process of new namespaces for the tests, and runs commands inside it.
 * The constructor makes a scratch directory, a log path and a child cgroup under this process's
 * own cgroup2 hierarchy. It then starts a shell that moves itself into that cgroup and execs
 * unshare with the boot script. After that it polls until systemd shows up as the launcher's first
 * child, and until systemctl reports the system up. Commands go in through nsenter into systemd's
 * namespaces, with capture collecting their output and exit status. shut_down runs from the
 * destructor and on a failed boot: it signals systemd, reaps the launcher and removes the cgroup
 * tree, scratch directory and log.
 */
#include "booted_system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

// The host's cgroup2 hierarchy where this process sits, or nothing.
std::optional<std::string> own_cgroup2()
{
    // After " - " each mountinfo line gives the filesystem type; the mount point is its fifth
    // field. The first cgroup2 mount found is taken.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string mountpoint;
    for (std::string line; std::getline(mounts, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line);
        std::string id, parent, device, root;
        fields >> id >> parent >> device >> root >> mountpoint;
        break;
    }
    if (mountpoint.empty())
        return std::nullopt;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // The cgroup2 line reads "0::<path>", and that path is joined to the mount point. For
        // example, /sys/fs/cgroup with "0::/user.slice/x" gives /sys/fs/cgroup/user.slice/x. A
        // bare "0::/" (four characters) gives the mount point alone.
        if (line.rfind("0::", 0) == 0)
            return mountpoint + (line.size() > 4 ? line.substr(3) : "");
    }
    return std::nullopt;
}

// Runs a program with its arguments; its standard output and error together.
BootedSystem::Result capture(const std::vector<std::string>& command)
{
    int ends[2];
    // The dup2 actions give the child only copies of the write end. The originals close on exec,
    // so the read end sees end-of-file once every holder of the output has exited.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null, so no command can wait on input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    // A copy, because argv needs pointers to characters it may change.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    BootedSystem::Result result;
    if (spawned != 0) {
        ::close(ends[0]);
        // status stays -1 when the program could not be started at all.
        result.output = std::string("cannot start ") + command.front() + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // Reads until end-of-file; an interrupted read is retried, and any other error ends the output
    // where it stands.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal's death maps to 128 plus the signal, as shells report it: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The process that unshare forked to be the namespaces' first, or -1.
pid_t first_child(pid_t parent)
{
    // The children file lists that thread's child process ids separated by blanks. Only the first
    // is taken, and it stays -1 when the file is empty.
    std::istringstream children(
        bench::read_text("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    pid_t child = -1;
    children >> child;
    return child;
}

void remove_cgroup(const std::string& cgroup)
{
    std::error_code error;
    std::vector<fs::path> groups;
    // The error_code form yields no entries for a missing directory instead of throwing.
    for (const auto& entry : fs::recursive_directory_iterator(cgroup, error)) {
        if (entry.is_directory(error))
            groups.push_back(entry.path());
    }
    // Deepest first: a cgroup goes only once it has no children.
    std::sort(groups.begin(), groups.end(), [](const fs::path& a, const fs::path& b) {
        // Depth is counted as path components.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& group : groups)
        ::rmdir(group.c_str());
    ::rmdir(cgroup.c_str());
}

} // namespace

std::optional<std::string> why_no_booted_system()
{
    // Checked in order, and the first unmet need is the answer.
    if (::geteuid() != 0)
        return "it needs root";
    if (std::string(KA720_INSTALL_PREFIX) != "/usr")
        return "the build is not configured for /usr (-DCMAKE_INSTALL_PREFIX=/usr)";
    if (!fs::exists("/lib/systemd/systemd"))
        return "systemd is not installed";
    if (!own_cgroup2())
        return "there is no cgroup2 hierarchy";
    for (const char* program : {"unshare", "nsenter", "pivot_root"}) {
        // `command -v` exits non-zero when the shell finds no such program.
        if (capture({"sh", "-c", std::string("command -v ") + program}).status != 0)
            return std::string(program) + " is not installed";
    }
    return std::nullopt;
}

BootedSystem::BootedSystem(FakeHost& host, Installed installed)
{
    // mkdtemp fills in the Xs in place, so the array becomes the directory's name.
    char pattern[] = "/tmp/ka720-system-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp");
    scratch_ = pattern;
    log_ = scratch_ + ".log";
    // Takes the cgroup2 hierarchy as present, as why_no_booted_system checks. The scratch
    // directory's unique suffix keeps the names of concurrent systems apart.
    cgroup_ = *own_cgroup2() + "/ka720-system-test-" + fs::path(scratch_).filename().string();
    if (::mkdir(cgroup_.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the cgroup " + cgroup_ + ": " + std::strerror(errno));

    // Moved into its own cgroup first, so that the cgroup namespace's root,
    // and all that systemd manages, is that child of the host's.
    launcher_ = start_logged(
        {"/bin/sh", "-c",
         "echo $$ > \"$0/cgroup.procs\" && exec unshare --pid --fork --mount --uts --ipc --net "
         "--cgroup --propagation private /bin/sh \"$@\"",
         cgroup_, KA720_BOOT_SCRIPT, scratch_, host.root(), KA720_BUILD_DIR,
         installed == Installed::build ? "install" : "nothing"},
        log_);

    // Up to 30 s: the launcher's first child must be named systemd and still be alive through a
    // descriptor opened on it.
    const bool started = wait_until(
        [&] {
            init_ = first_child(launcher_);
            if (init_ <= 0)
                return false;
            // Judged while the descriptor shows it alive: what was read is its own.
            ProcessDescriptor candidate(init_);
            if (bench::read_text("/proc/" + std::to_string(init_) + "/comm") != "systemd\n" || !candidate.signal(0))
                return false;
            // Kept only once it matched, so a candidate that failed either check is never
            // signalled later.
            init_process_ = std::move(candidate);
            return true;
        },
        30s);
    // Until systemd listens, systemctl finds it "offline".
    std::string state;
    // Skipped when systemd never started. It polls every 20 ms for up to 60 s, and "degraded"
    // counts as up, since then only some unit has failed.
    const bool running = started && wait_until([&] {
        state = run("systemctl is-system-running").output;
        return state == "running\n" || state == "degraded\n";
    }, 60s, 20ms);
    if (!running) {
        // Once systemd started, its journal says why the system did not come up; before that, only
        // the launcher's log can.
        const std::string why = started ? "the system did not come up (" + state + ")" + journal()
                                        : "systemd did not start:\n" + bench::read_text(log_);
        // A constructor that throws gets no destructor call, so the cleanup happens here.
        shut_down();
        throw std::runtime_error(why);
    }
}

BootedSystem::~BootedSystem()
{
    shut_down();
}

void BootedSystem::shut_down()
{
    // SIGRTMIN+4 asks systemd to power off.
    init_process_.signal(SIGRTMIN + 4);
    int status = 0;
    // Polls without blocking for up to 30 s until the launcher has exited and been reaped.
    if (!wait_until([&] { return ::waitpid(launcher_, &status, WNOHANG) == launcher_; }, 30s)) {
        // The launcher is our child, not yet reaped: its id is still its own.
        if (!init_process_.signal(SIGKILL))
            ::kill(launcher_, SIGKILL);
        ::waitpid(launcher_, &status, 0);
    }
    // Removed only after the launcher is reaped.
    remove_cgroup(cgroup_);
    ::rmdir(scratch_.c_str());
    ::unlink(log_.c_str());
}

BootedSystem::Result BootedSystem::run(const std::string& command) const
{
    // init_ is systemd's id as this process sees it, and -a enters all of its namespaces.
    return capture({"nsenter", "-t", std::to_string(init_), "-a", "/bin/sh", "-c", command});
}

std::string BootedSystem::property(const std::string& unit, const std::string& name) const
{
    std::string value = run("systemctl show --value -p " + name + " " + unit).output;
    // Only the one trailing newline that systemctl adds is dropped.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

std::string BootedSystem::journal(int lines) const
{
    return "\n--- the journal's last lines ---\n"
           + run("journalctl --no-pager -q -n " + std::to_string(lines)).output;
}

std::string BootedSystem::path(const std::string& inside) const
{
    // For example, with init_ 4242, path("/dev/x") gives /proc/4242/root/dev/x: systemd's root as
    // seen from here.
    return "/proc/" + std::to_string(init_) + "/root" + inside;
}

void BootedSystem::create_in_dev(const std::string& name) const
{
    const std::string node = path("/dev/" + name);
    // Device numbers 1 and 3 are those of /dev/null on Linux.
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        throw std::runtime_error("cannot create " + node + ": " + std::strerror(errno));
}

} // namespace bench
