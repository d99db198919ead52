/*
 * Drives a daemon through a planned run of events on a fake host and records its resources.
 * soak_daemon handles one event per loop turn. On the events the plan picks, it steps board_cycle
 * and wedges or slows the simulated driver. It then creates a norvane node and waits for the pass
 * to end, counting "Configuring..." lines and the daemon waiting again. It releases the driver,
 * gives the daemon's children time to be reaped and, after the warm-up, samples before removing
 * the node. take_sample reads the daemon's /proc entries, and unsteady_samples compares each
 * sample with the first.
 */
#include "daemon_soak.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {

namespace {

using namespace std::chrono_literals;

// A step of the boards' cycle: the host's `board`-th board at start leaves
// or returns.
struct BoardStep {
    std::size_t board;
    bool present;
};

// Starting with boards 0 and 1 present, the steps go as follows: 1 goes, 1 returns, 0 goes, 1 goes
// (none left), 0 returns, 1 returns. So every sixth change ends with both present again.
constexpr BoardStep board_cycle[] = {{1, false}, {1, true}, {0, false}, {1, false}, {0, true}, {1, true}};

// Killed writers that a released driver lets go are reaped when they end.
constexpr auto reaping_limit = 10s;
// Looking at the daemon costs processor time that its passes, a valgrind's
// above all, would miss: a few milliseconds late is soon enough here.
constexpr auto poll_interval = 10ms;

// Counts occurrences that do not overlap, moving past each match.
std::size_t passes_in(const std::string& out)
{
    std::size_t count = 0;
    const std::string line = "Configuring...\n";
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + line.size()))
        ++count;
    return count;
}

// An interval of 0 or less turns the event off: every(20, 10) is true, and every(20, 0) is false.
bool every(int count, int interval)
{
    return interval > 0 && count % interval == 0;
}

std::string process_file(pid_t pid, const std::string& name)
{
    return read_text("/proc/" + std::to_string(pid) + "/" + name);
}

// Gives -1 when the field is absent. stol skips the blanks and stops at the unit, so "VmRSS:\t
// 1234 kB" gives 1234.
long status_number(pid_t pid, const std::string& field)
{
    std::istringstream lines(process_file(pid, "status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// What each descriptor is: its path, or its kind ("pipe", "socket",
// "anon_inode:[eventpoll]"), sorted, so that two moments compare.
std::vector<std::string> descriptor_kinds(pid_t pid)
{
    std::vector<std::string> kinds;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        // A descriptor closed between the listing and this read is skipped.
        std::string target = fs::read_symlink(entry.path(), gone).string();
        if (gone)
            continue;
        for (const char* kind : {"pipe:", "socket:"}) {
            // "pipe:[4711]" becomes "pipe": without the inode, the same kind of descriptor
            // compares equal across moments.
            if (target.rfind(kind, 0) == 0)
                target.resize(std::string(kind).size() - 1);
        }
        kinds.push_back(target);
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

bool zombie(pid_t pid)
{
    const std::string stat = process_file(pid, "stat");
    const std::size_t end = stat.rfind(')');
    // The state follows ") " after the command name. rfind finds the last ')', since the name
    // itself may hold one; for example, in "42 (a) b) Z ..." the state is 'Z'.
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

// The entries of `more` beyond those of `fewer`, each with its count.
std::string beyond(const std::vector<std::string>& more, const std::vector<std::string>& fewer)
{
    std::vector<std::string> extra;
    // A multiset difference of two sorted lists: for example, three "pipe" entries against one
    // leaves two, shown as "pipe x2".
    std::set_difference(more.begin(), more.end(), fewer.begin(), fewer.end(), std::back_inserter(extra));
    std::string text;
    for (auto first = extra.begin(); first != extra.end();) {
        // Equal entries sit next to each other because both lists are sorted.
        const auto next = std::find_if(first, extra.end(), [&](const std::string& entry) { return entry != *first; });
        text += (text.empty() ? "" : ", ") + *first;
        if (next - first > 1)
            text += " x" + std::to_string(next - first);
        first = next;
    }
    return text.empty() ? "none" : text;
}

std::string pid_list(const std::vector<pid_t>& pids)
{
    std::string text;
    for (const pid_t pid : pids)
        text += (text.empty() ? "" : " ") + std::to_string(pid);
    return text;
}

} // namespace

ResourceSample take_sample(const RunningTool& daemon, int events)
{
    ResourceSample taken;
    taken.events = events;
    taken.descriptors = descriptor_kinds(daemon.pid());
    taken.threads = static_cast<std::size_t>(status_number(daemon.pid(), "Threads"));
    taken.children = daemon.children();
    // A zombie is a child that has ended but has not been reaped.
    taken.zombies = static_cast<std::size_t>(std::count_if(taken.children.begin(), taken.children.end(), zombie));
    taken.resident_kib = status_number(daemon.pid(), "VmRSS");
    taken.peak_resident_kib = status_number(daemon.pid(), "VmHWM");
    return taken;
}

SoakRecord soak_daemon(FakeHost& host, RunningTool& daemon, const SoakPlan& plan)
{
    const std::vector<BoardSpec> boards = host.boards();
    // The cycle indexes boards 0 and 1.
    if (boards.size() < 2)
        throw std::invalid_argument("a soak needs a host with two boards at least");
    SimulatedDriver& driver = host.driver();
    SoakRecord record;
    const auto started = std::chrono::steady_clock::now();
    std::size_t board_step = 0;
    // Output from before the soak is counted out: event n's pass is over once the count reaches
    // passes_before + n.
    const std::size_t passes_before = passes_in(daemon.out());
    for (int event = 1; event <= plan.events; ++event) {
        if (every(event, plan.board_change_every)) {
            // The cycle advances only on change events and wraps after six steps.
            const BoardStep step = board_cycle[board_step++ % std::size(board_cycle)];
            if (step.present)
                host.add_board(boards[step.board]);
            else
                host.remove_board(boards[step.board]);
            ++record.board_changes;
        }
        const bool wedged = every(event, plan.wedged_driver_every);
        // A wedged event is never also slow: with slow 25 and wedged 50, event 50 only wedges.
        const bool slow = !wedged && every(event, plan.slow_driver_every);
        if (wedged)
            driver.wedge(record.hung_passes % 2 == 0 ? SimulatedDriver::Wedged::writes
                                                     : SimulatedDriver::Wedged::reads_and_writes);
        if (slow)
            driver.hold_commands();

        // A new name per event, so each creation is a fresh one.
        const std::string node = "norvane" + std::to_string(event);
        daemon.create_in_dev(node);
        const auto pass_over = [&] {
            // The pass's line alone is not enough: the daemon must also be back waiting for
            // events.
            return passes_in(daemon.out()) >= passes_before + static_cast<std::size_t>(event)
                   && daemon.waiting_for_events();
        };
        if (slow) {
            // A set without boards writes nothing: then there is nothing to hold.
            if (!wait_until([&] { return driver.held_writes() > 0 || pass_over(); }, plan.pass_limit, poll_interval))
                throw std::runtime_error("no write reached the held driver at event " + std::to_string(event));
            // Counted only when a write was really held; a pass that wrote nothing was not slowed.
            if (driver.held_writes() > 0)
                ++record.slow_passes;
            // The write stays held 50 ms before the driver answers.
            std::this_thread::sleep_for(50ms);
            driver.release_commands();
        }
        if (!wait_until(pass_over, plan.pass_limit, poll_interval))
            throw std::runtime_error("the pass of event " + std::to_string(event) + " did not end\n" + daemon.err());
        if (wedged) {
            // Counted as hung only if the driver still held a command when the pass ended.
            if (driver.held_writes() > 0 || driver.held_reads() > 0)
                ++record.hung_passes;
            driver.release_commands();
        }
        // Samples are taken only once the driver holds nothing.
        if (!wait_until([&] { return driver.held_writes() == 0 && driver.held_reads() == 0; }, plan.pass_limit,
                        poll_interval))
            throw std::runtime_error("the released driver still holds writes after event " + std::to_string(event));
        // Children that stay past this are what the sample is there to show.
        wait_until([&] { return daemon.children().empty(); }, reaping_limit, poll_interval);
        // Samples start at the warm-up event; the first becomes the baseline.
        if (event >= plan.warm_up)
            record.samples.push_back(take_sample(daemon, event));
        daemon.remove_from_dev(node);
    }
    // The duration includes the warm-up.
    record.duration = std::chrono::steady_clock::now() - started;
    return record;
}

std::vector<std::string> unsteady_samples(const SoakRecord& record, const std::string& what)
{
    std::vector<std::string> unsteady;
    if (record.samples.empty())
        return unsteady;
    const ResourceSample& baseline = record.samples.front();
    for (const ResourceSample& taken : record.samples) {
        std::string differs;
        if (taken.descriptors != baseline.descriptors)
            differs += "; descriptors " + std::to_string(taken.descriptors.size()) + " (more: "
                       + beyond(taken.descriptors, baseline.descriptors)
                       + ", fewer: " + beyond(baseline.descriptors, taken.descriptors) + ")";
        if (taken.threads != baseline.threads)
            differs += "; threads " + std::to_string(taken.threads);
        if (taken.children != baseline.children)
            differs += "; children [" + pid_list(taken.children) + "]";
        // Zombies are reported in any sample, the baseline included.
        if (taken.zombies > 0)
            differs += "; zombies " + std::to_string(taken.zombies);
        if (!differs.empty())
            unsteady.push_back("after " + what + " " + std::to_string(taken.events) + differs.replace(0, 1, ":"));
    }
    return unsteady;
}

} // namespace bench
