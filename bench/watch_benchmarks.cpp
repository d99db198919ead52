// What the daemon's watch costs and how soon it sees, measured on the test
// bench and printed as Markdown; figures, never timed assertions:
//  - cost: the processor time of daemons watching 32 boards every second
//    (the default) and every tenth of a second, over the same minute as an
//    idle daemon of the previous build, each on a host of its own; what they
//    stored, sent the driver and started meanwhile; then every system call
//    of the faster one traced for a minute and through a few flaps: what a
//    look costs, and that it starts nothing and writes only its record;
//  - detection: how long a link that goes down for 3 s, and comes back,
//    takes to show in the record, and a register cleared to be put back.
// Needs root and strace.

#include "fake_host.hpp"
#include "machine.hpp"
#include "process_figures.hpp"
#include "watched_host.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

using bench::FakeHost;
using bench::RunningTool;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int cost_boards = 32;
constexpr auto cost_window = 60s;

double seconds_since(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double epoch_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One daemon measured in the cost section.
struct Subject {
    std::string name;
    double interval = 0; // seconds between looks; 0: it does not keep watch
    std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
    std::unique_ptr<RunningTool> daemon = nullptr;
};

// What a daemon had taken, stored and sent at one moment.
struct Account {
    bench::ProcessorTicks ticks;
    long long nanoseconds = 0;
    std::size_t write_openings = 0;
    std::size_t pages_written = 0;
    std::size_t driver_commands = 0;
};

Account account(Subject& subject)
{
    const pid_t pid = subject.daemon->pid();
    const auto writes = subject.host->driver().window_writes();
    return {bench::processor_ticks(pid), bench::cpu_nanoseconds(pid), writes.openings, writes.pages,
            subject.host->driver_commands().size()};
}

Subject watching(const std::string& name, double interval, const std::vector<std::string>& environment)
{
    Subject subject{name, interval};
    bench::add_watched_boards(*subject.host, cost_boards);
    subject.daemon = bench::start_watching_daemon(*subject.host, environment);
    return subject;
}

// One traced system call: "<pid> <seconds> <name>(<arguments>) = <result>".
struct Call {
    double at = 0;
    std::string name;
    std::string line;
};

std::vector<Call> traced_calls(const std::string& log)
{
    std::ifstream file(log);
    std::vector<Call> calls;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string pid;
        Call call;
        std::string rest;
        if (!(words >> pid >> call.at >> rest))
            continue;
        const std::size_t open = rest.find('(');
        if (open == std::string::npos || rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0)
            continue;
        call.name = rest.substr(0, open);
        call.line = line;
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string first_quoted(const std::string& line)
{
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

bool starts_a_process(const std::string& name)
{
    for (const char* call : {"execve", "execveat", "fork", "vfork", "clone", "clone3"})
        if (name == call)
            return true;
    return false;
}

// What a stretch of the trace changed outside the process: each path opened
// for writing, made, renamed, removed or cut, by path; and stores through
// descriptors or shared mappings.
struct Changes {
    std::size_t processes_started = 0;
    std::map<std::string, std::size_t> paths_written;
    std::size_t positioned_writes = 0; // pwrite64: a store into config space, say
    std::size_t writable_shared_maps = 0;
};

Changes changes_in(const std::vector<Call>& calls)
{
    Changes changes;
    for (const Call& call : calls) {
        if (starts_a_process(call.name)) {
            ++changes.processes_started;
        } else if (call.name == "openat" || call.name == "open" || call.name == "creat") {
            const bool writing = call.line.find("O_WRONLY") != std::string::npos
                                 || call.line.find("O_RDWR") != std::string::npos
                                 || call.line.find("O_CREAT") != std::string::npos
                                 || call.line.find("O_TRUNC") != std::string::npos || call.name == "creat";
            if (writing)
                ++changes.paths_written["opened for writing: " + first_quoted(call.line)];
        } else if (call.name.rfind("rename", 0) == 0 || call.name.rfind("unlink", 0) == 0
                   || call.name.rfind("mkdir", 0) == 0 || call.name.rfind("link", 0) == 0
                   || call.name.rfind("symlink", 0) == 0 || call.name == "truncate" || call.name == "ftruncate"
                   || call.name.rfind("chmod", 0) == 0 || call.name.rfind("fchmod", 0) == 0) {
            ++changes.paths_written[call.name + ": " + first_quoted(call.line)];
        } else if (call.name.rfind("pwrite", 0) == 0) {
            ++changes.positioned_writes;
        } else if (call.name == "mmap" && call.line.find("PROT_WRITE") != std::string::npos
                   && call.line.find("MAP_SHARED") != std::string::npos) {
            ++changes.writable_shared_maps;
        }
    }
    return changes;
}

std::string listed(const std::map<std::string, std::size_t>& counts)
{
    std::string text;
    for (const auto& [what, count] : counts)
        text += (text.empty() ? "" : "; ") + what + " x" + std::to_string(count);
    return text.empty() ? "none" : text;
}

// A flap of board 0's port 1 on `host`, down for `down`, waited for in the
// record both ways.
void flap(FakeHost& host, std::chrono::milliseconds down)
{
    const bench::BoardSpec& board = host.boards().front();
    const auto before = bench::recorded_watch(host)->boards[0].ports[1];
    host.set_switch_word(board.switch_port, bench::nt_link_words[1].offset, 0);
    std::this_thread::sleep_for(down);
    host.set_switch_word(board.switch_port, bench::nt_link_words[1].offset, bench::nt_link_words[1].up);
    if (!bench::wait_until([&] {
            const auto now = bench::recorded_watch(host);
            return now && now->boards[0].ports[1].up_transitions > before.up_transitions;
        }))
        throw std::runtime_error("a flap did not reach the record");
    std::this_thread::sleep_for(down);
}

// Every system call of `subject`'s daemon, traced for a minute and a little
// more while nothing changes, then through three flaps.
void trace_section(Subject& subject)
{
    const std::string log = subject.host->root() + "/watch-trace";
    const pid_t strace = bench::start_logged({"strace", "-f", "-qq", "-ttt", "-s", "256", "-o", log, "-p",
                                              std::to_string(subject.daemon->pid())},
                                             subject.host->root() + "/strace-output");
    // Attached once its first line is in.
    if (!bench::wait_until([&] { return !bench::read_text(log).empty(); }, 20s))
        throw std::runtime_error("strace did not attach to the daemon");
    const double quiet_from = epoch_now();
    std::this_thread::sleep_for(65s);
    const double flaps_from = epoch_now();
    constexpr int flaps = 3;
    for (int count = 0; count < flaps; ++count)
        flap(*subject.host, 1s);
    const double flaps_to = epoch_now();
    ::kill(strace, SIGINT);
    ::waitpid(strace, nullptr, 0);

    const std::vector<Call> calls = traced_calls(log);
    std::vector<Call> quiet;
    std::vector<Call> flapping;
    for (const Call& call : calls) {
        if (call.at >= quiet_from && call.at < flaps_from)
            quiet.push_back(call);
        else if (call.at >= flaps_from && call.at < flaps_to)
            flapping.push_back(call);
    }
    const double quiet_seconds = flaps_from - quiet_from;
    std::map<std::string, std::size_t> by_name;
    for (const Call& call : quiet)
        ++by_name[call.name];
    // Each look ends a wait of the daemon's loop that nothing else ends
    // while nothing changes; traced, a look may take longer than its
    // interval, and then there are fewer.
    const double looks = static_cast<double>(std::max<std::size_t>(by_name["epoll_wait"], 1));
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const auto& [name, count] : by_name)
        ranked.emplace_back(count, name);
    std::sort(ranked.rbegin(), ranked.rend());
    // Those of the record, written once a minute, are not a look's.
    std::string per_look;
    for (const auto& [count, name] : ranked) {
        if (static_cast<double>(count) / looks >= 0.05)
            per_look += (per_look.empty() ? "" : ", ") + name + " " + decimal(static_cast<double>(count) / looks);
    }

    std::printf("\n### Every system call of the daemon watching every %.1f s, traced\n\n", subject.interval);
    std::printf("`strace -f -p` on the daemon above, after its minute measured: %.1f s while nothing changed "
                "(%.0f looks), then %d flaps of board 0's port 1 (down 1 s, then up, each seen in the "
                "record; %d transitions) over %.1f s.\n\n",
                quiet_seconds, looks, flaps, 2 * flaps, flaps_to - flaps_from);
    std::printf("- A look of %d boards, while nothing changes: %.0f system calls (%s).\n", cost_boards,
                static_cast<double>(quiet.size()) / looks, per_look.c_str());
    for (const auto& [stretch, part] : {std::pair{"While nothing changed", &quiet}, std::pair{"Through the flaps", &flapping}}) {
        const Changes changes = changes_in(*part);
        std::printf("- %s: programs started %zu; files written: %s; stores through pwrite %zu; writable shared "
                    "mappings made %zu.\n",
                    stretch, changes.processes_started, listed(changes.paths_written).c_str(),
                    changes.positioned_writes, changes.writable_shared_maps);
    }
}

void cost_section(const std::string& previous_tool)
{
    std::vector<Subject> subjects;
    if (!previous_tool.empty()) {
        Subject previous{"the previous build, idle"};
        bench::add_watched_boards(*previous.host, cost_boards);
        previous.daemon = bench::start_watching_daemon(*previous.host, {}, previous_tool);
        subjects.push_back(std::move(previous));
    }
    subjects.push_back(watching("this build, every 1 s (the default)", 1.0, {}));
    subjects.push_back(watching("this build, every 0.1 s", 0.1, {"KA720_WATCH_INTERVAL=0.1"}));
    // Whatever the start left (its children, their reaping) is over.
    std::this_thread::sleep_for(3s);
    for (Subject& subject : subjects) {
        if (!bench::wait_until([&] { return subject.daemon->children().empty(); }, 20s))
            throw std::runtime_error("a daemon's start left children");
    }

    std::vector<Account> before;
    std::vector<std::size_t> children_seen(subjects.size(), 0);
    // The times of the records each daemon wrote, the one before the window first.
    std::vector<std::vector<double>> records(subjects.size());
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        before.push_back(account(subjects[index]));
        if (const auto record = bench::recorded_watch(*subjects[index].host))
            records[index].push_back(record->written);
    }
    const auto started = Clock::now();
    while (Clock::now() - started < cost_window) {
        std::this_thread::sleep_for(100ms);
        for (std::size_t index = 0; index < subjects.size(); ++index) {
            children_seen[index] += subjects[index].daemon->children().size();
            if (subjects[index].interval == 0)
                continue;
            const auto record = bench::recorded_watch(*subjects[index].host);
            if (record && (records[index].empty() || records[index].back() != record->written))
                records[index].push_back(record->written);
        }
    }
    std::vector<Account> after;
    for (Subject& subject : subjects)
        after.push_back(account(subject));
    const double window = seconds_since(started);

    std::printf("## The daemon's watch: what it costs\n\n");
    std::printf("Each daemon on a host of its own with %d boards, all over the same %.0f s, once their start "
                "was over. Processor time is user and system time (/proc/<pid>/stat, in ticks of %ld ms) and "
                "time on a processor (/proc/<pid>/schedstat, in ns) of the daemon, which has one thread; "
                "children were looked for every 100 ms.\n\n",
                cost_boards, window, 1000 / sysconf(_SC_CLK_TCK));
    std::printf("| daemon | user (ms) | system (ms) | on a processor (ms) | of one core | goal | per look and board (µs) |"
                " window openings for writing | pages stored | driver commands | children seen | records written |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t index = 0; index < subjects.size(); ++index) {
        const Subject& subject = subjects[index];
        const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        const double user_ms = static_cast<double>(after[index].ticks.user - before[index].ticks.user) * tick_ms;
        const double system_ms = static_cast<double>(after[index].ticks.system - before[index].ticks.system) * tick_ms;
        const double cpu_ms = static_cast<double>(after[index].nanoseconds - before[index].nanoseconds) / 1e6;
        const double share = cpu_ms / (window * 1000.0) * 100.0;
        std::string goal = "-";
        std::string per_look = "-";
        if (subject.interval > 0) {
            goal = subject.interval >= 1.0 ? "0.1 %" : "1 %";
            per_look = decimal(cpu_ms * 1000.0 / (window / subject.interval) / cost_boards);
        }
        std::printf("| %s | %.0f | %.0f | %.1f | %.3f %% | %s | %s | %zu | %zu | %zu | %zu | %s |\n",
                    subject.name.c_str(), user_ms, system_ms, cpu_ms, share, goal.c_str(), per_look.c_str(),
                    after[index].write_openings - before[index].write_openings,
                    after[index].pages_written - before[index].pages_written,
                    after[index].driver_commands - before[index].driver_commands, children_seen[index],
                    subject.interval > 0 ? std::to_string(records[index].size() - 1).c_str() : "-");
        std::fflush(stdout);
    }
    trace_section(subjects.back());
    for (Subject& subject : subjects)
        subject.daemon->terminate(SIGTERM);
}

// How long after `changed` (steady, and epoch seconds) the record shows
// `seen`: the time, and when the look that found it was taken.
struct Seen {
    double in_record = 0; // seconds from the change to the record read back
    double look = 0;      // seconds from the change to the look, by the record's own clock
};

template <typename Shown>
Seen wait_for_record(const FakeHost& host, Clock::time_point changed, double changed_epoch, Shown shown)
{
    std::optional<WatchRecord> record;
    if (!bench::wait_until([&] {
            record = bench::recorded_watch(host);
            return record && shown(*record);
        }, 20s, 1ms))
        throw std::runtime_error("the record did not show a change");
    return {seconds_since(changed), record->written - changed_epoch};
}

void detection_row(const std::string& name, const std::vector<std::string>& environment, double interval)
{
    constexpr int boards = 8;
    constexpr int measured = 5;
    FakeHost host;
    bench::add_watched_boards(host, boards);
    auto daemon = bench::start_watching_daemon(host, environment);
    std::vector<Seen> flaps;
    for (int index = 0; index < measured; ++index) {
        const std::string& switch_bdf = host.boards()[static_cast<std::size_t>(index)].switch_port;
        const std::size_t port = static_cast<std::size_t>(index % 2);
        const bench::LinkWord link = bench::nt_link_words[port];
        const auto counts = [&, index](const WatchRecord& record) {
            return record.boards[static_cast<std::size_t>(index)].ports[port];
        };
        const auto went = Clock::now();
        const double went_epoch = epoch_now();
        host.set_switch_word(switch_bdf, link.offset, 0);
        flaps.push_back(wait_for_record(host, went, went_epoch,
                                        [&](const WatchRecord& record) { return counts(record).down_transitions == 1; }));
        std::this_thread::sleep_until(went + 3s);
        const auto came = Clock::now();
        const double came_epoch = epoch_now();
        host.set_switch_word(switch_bdf, link.offset, link.up);
        flaps.push_back(wait_for_record(host, came, came_epoch,
                                        [&](const WatchRecord& record) { return counts(record).up_transitions == 1; }));
    }
    std::vector<double> repairs;
    for (int index = 0; index < measured; ++index) {
        const std::string& switch_bdf = host.boards()[static_cast<std::size_t>(index)].switch_port;
        const uint32_t held = host.switch_word(switch_bdf, bench::configured_register);
        const auto cleared = Clock::now();
        host.set_switch_word(switch_bdf, bench::configured_register, 0);
        if (!bench::wait_until([&] { return host.switch_word(switch_bdf, bench::configured_register) == held; }, 20s,
                               1ms))
            throw std::runtime_error("a cleared register was not put back");
        repairs.push_back(seconds_since(cleared));
        // Its board's windows go to the driver again before the next.
        bench::wait_until([&] { return host.configuration_lock_free(); });
    }
    daemon->terminate(SIGTERM);
    double look = 0;
    double in_record = 0;
    double written = 0;
    for (const Seen& seen : flaps) {
        look = std::max(look, seen.look);
        in_record = std::max(in_record, seen.in_record);
        written = std::max(written, seen.in_record - seen.look);
    }
    std::printf("| %s | %.0f | %.0f | %.1f | %.0f | %.0f | %.0f |\n", name.c_str(), interval * 1000.0, look * 1000.0,
                written * 1000.0, in_record * 1000.0, *std::max_element(repairs.begin(), repairs.end()) * 1000.0,
                2 * interval * 1000.0);
    std::fflush(stdout);
}

void detection_section()
{
    std::printf("\n## The daemon's watch: how soon it sees\n\n");
    std::printf("8 boards. Five links go down for 3 s and come back (ten transitions), each on a board of its "
                "own; the record read back every millisecond until it shows each. Then a configured register "
                "cleared on five boards, read back every millisecond until it holds its value again. Worst "
                "of each, in ms:\n\n");
    std::printf("| daemon | interval | change to the look that found it (the record's clock) | that look to the "
                "record read back | change to the record read back | register cleared to put back | two "
                "intervals |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    detection_row("every 1 s (the default)", {}, 1.0);
    detection_row("every 0.1 s", {"KA720_WATCH_INTERVAL=0.1"}, 0.1);
}

} // namespace

// ka720-watch-benchmarks [--previous-tool PROGRAM] [SECTION...]: every
// section, or those named (cost, detection); the previous build's tool, when
// given, is measured idle beside the watching daemons.
int main(int argc, char** argv)
{
    try {
        std::string previous_tool;
        std::vector<std::string> sections;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--previous-tool" && i + 1 < argc)
                previous_tool = argv[++i];
            else
                sections.push_back(argument);
        }
        const auto wanted = [&](const std::string& section) {
            return sections.empty() || std::find(sections.begin(), sections.end(), section) != sections.end();
        };
        std::printf("# ka720-optical: the daemon's watch\n\nMachine: %s.\n\n", bench::machine().c_str());
        if (wanted("cost"))
            cost_section(previous_tool);
        if (wanted("detection"))
            detection_section();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ka720-watch-benchmarks: %s\n", error.what());
        return 1;
    }
}
