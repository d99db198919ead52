// What ka720-optical costs, measured on the test bench and printed as
// Markdown. Every figure is a ratio or a count from this one run:
//  - a one-shot --topo run against the outside commands it must spawn, run
//    alone (the tool's own overhead), for 1, 8 and 32 boards among 200
//    unrelated functions;
//  - the daemon's time from a new driver node to the last driver command of
//    its pass, against a one-shot configuration;
//  - the daemon's CPU while idle, and the tool's peak RSS (VmHWM);
//  - one Prometheus report of the status program, net of starting a program,
//    and the programs it spawns (none), for 1, 8 and 32 boards, beside the
//    previous release's status program when one is given.
// Needs root and strace (to learn which commands a run spawns).

#include "fake_host.hpp"
#include "machine.hpp"
#include "process_figures.hpp"
#include "switch/register_check.hpp"
#include "switch/register_program.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using bench::cpu_ticks;
using bench::FakeHost;
using bench::status_field;
using Clock = std::chrono::steady_clock;

constexpr int unrelated_functions = 200;

void add_host(FakeHost& host, int boards)
{
    host.add_boards(boards);
    host.add_unrelated_functions(unrelated_functions, 2);
    host.set_node_file("0\n");
}

std::string in_namespace(FakeHost& host, const std::string& script)
{
    const bench::RunResult result = host.run_shell(script);
    if (result.status != 0)
        throw std::runtime_error("benchmark step failed: " + script + "\n" + result.err);
    return result.out;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string tool_line(const std::vector<std::string>& arguments)
{
    std::string line = KA720_TOOL;
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoted(argument);
    }
    return line;
}

// The command lines that one run hands to /bin/sh, read from strace's log.
std::vector<std::string> spawned_commands(FakeHost& host, const std::vector<std::string>& arguments)
{
    const std::string trace = host.root() + "/trace";
    in_namespace(host, "strace -f -qq -s 65536 -e trace=execve -e signal=none -o " + trace + " "
                           + tool_line(arguments) + " >/dev/null 2>&1");
    std::ifstream log(trace);
    const std::string marker = "execve(\"/bin/sh\", [\"sh\", \"-c\", \"";
    std::vector<std::string> commands;
    for (std::string line; std::getline(log, line);) {
        std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        std::string command;
        for (at += marker.size(); at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                ++at;
                command += line[at] == 'n' ? '\n' : line[at] == 't' ? '\t' : line[at];
            } else {
                command += line[at];
            }
        }
        commands.push_back(command);
    }
    return commands;
}

// Mean nanoseconds of `body`, run `runs` times in a loop inside the namespace.
double mean_ns(FakeHost& host, const std::string& body, int runs)
{
    const std::string script = "i=0; start=$(date +%s%N); while [ $i -lt " + std::to_string(runs)
                               + " ]; do " + body + "; i=$((i+1)); done; end=$(date +%s%N); "
                                 "echo $(( (end - start) / " + std::to_string(runs) + " ))";
    return std::stod(in_namespace(host, script));
}

struct OneShot {
    std::size_t commands;
    double tool_ms;
    double commands_ms;
};

OneShot one_shot(FakeHost& host, const std::vector<std::string>& arguments, int runs)
{
    const std::vector<std::string> commands = spawned_commands(host, arguments);
    const std::string list = host.root() + "/commands.txt";
    std::ofstream(list) << [&] {
        std::string text;
        for (const std::string& command : commands)
            text += command + "\n";
        return text;
    }();
    const double tool = mean_ns(host, tool_line(arguments) + " >/dev/null 2>&1", runs);
    const double alone = mean_ns(host,
                                 "while IFS= read -r c; do sh -c \"$c\" </dev/null >/dev/null 2>&1; "
                                 "done < " + list,
                                 runs);
    return {commands.size(), tool / 1e6, alone / 1e6};
}

void one_shot_section()
{
    std::printf("## One-shot `--topo`, among %d unrelated functions\n\n", unrelated_functions);
    std::printf("| boards | commands spawned | run (ms) | its commands alone (ms) | ratio | ms per board |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (const int boards : {1, 8, 32}) {
        FakeHost host;
        add_host(host, boards);
        const OneShot figures = one_shot(host, {"--topo"}, boards >= 32 ? 3 : 10);
        std::printf("| %d | %zu | %.1f | %.1f | %.3f | %.1f |\n", boards, figures.commands,
                    figures.tool_ms, figures.commands_ms, figures.tool_ms / figures.commands_ms,
                    figures.tool_ms / boards);
        std::fflush(stdout);
    }
}

void daemon_section()
{
    std::printf("\n## Daemon\n\n");
    std::printf("| boards | node to last command (ms, median of 5) | one-shot configuration (ms) | ratio |"
                " idle CPU over 10 s (ticks) | VmHWM |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (const int boards : {1, 8}) {
        FakeHost host;
        add_host(host, boards);
        const double configuration_ms = one_shot(host, {}, 5).tool_ms;
        auto daemon = host.start({"--daemon"});
        if (!bench::wait_until([&] { return daemon->waiting_for_events(); }))
            throw std::runtime_error("the daemon did not start waiting for events");
        std::vector<double> latencies;
        const std::size_t per_pass = 2 * static_cast<std::size_t>(boards) + 1;
        for (int pass = 1; pass <= 5; ++pass) {
            const std::size_t before = host.driver_commands().size();
            const auto created = Clock::now();
            daemon->create_in_dev("norvane" + std::to_string(pass));
            if (!bench::wait_until([&] { return host.driver_commands().size() >= before + per_pass; }))
                throw std::runtime_error("the daemon's pass did not finish");
            latencies.push_back(
                std::chrono::duration<double, std::milli>(host.driver().last_arrival() - created).count());
        }
        std::sort(latencies.begin(), latencies.end());
        const long ticks_before = cpu_ticks(daemon->pid());
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long idle_ticks = cpu_ticks(daemon->pid()) - ticks_before;
        const std::string peak = status_field(daemon->pid(), "VmHWM");
        daemon->terminate(SIGTERM);
        std::printf("| %d | %.1f | %.1f | %.3f | %ld | %s |\n", boards, latencies[2], configuration_ms,
                    latencies[2] / configuration_ms, idle_ticks, peak.c_str());
        std::fflush(stdout);
    }
}

// Programs that one run of `command_line` starts, itself not counted.
std::size_t programs_started(FakeHost& host, const std::string& command_line)
{
    const std::string trace = host.root() + "/status-trace";
    in_namespace(host, "strace -f -qq -e trace=execve -e signal=none -o " + trace + " "
                           + command_line + " >/dev/null 2>&1; true");
    std::ifstream log(trace);
    std::size_t started = 0;
    for (std::string line; std::getline(log, line);)
        started += line.find("execve(") != std::string::npos ? 1 : 0;
    return started > 0 ? started - 1 : 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What one run of `body` costs: its mean time, and the processor time (user
// and system) it took, which another load on the machine inflates far less.
struct RunCost {
    double wall_ms;
    double cpu_ms;
};

RunCost run_cost(FakeHost& host, const std::string& body, int runs)
{
    // The shell's `times`: its own times, then its children's, as "XmY.YYYs XmZ.ZZZs".
    const std::string script = "i=0; start=$(date +%s%N); while [ $i -lt " + std::to_string(runs) + " ]; do "
                               + body + "; i=$((i+1)); done; end=$(date +%s%N); echo $((end - start)); times";
    std::istringstream lines(in_namespace(host, script));
    std::string wall;
    std::string own;
    std::string children;
    std::getline(lines, wall);
    std::getline(lines, own);
    std::getline(lines, children);
    double cpu_seconds = 0;
    std::istringstream fields(children);
    for (std::string field; fields >> field;) {
        const std::size_t minutes = field.find('m');
        cpu_seconds += 60 * std::stod(field.substr(0, minutes)) + std::stod(field.substr(minutes + 1));
    }
    return {std::stod(wall) / 1e6 / runs, cpu_seconds * 1e3 / runs};
}

// With `previous` (the previous release's status program), each report is
// measured beside that one's on the same host. Both, and the empty program,
// run in alternating rounds, so that the machine's drift and another load's
// bursts fall on all alike.
void status_section(const std::string& previous)
{
    std::printf("\n## `ka720-optical-status --format prometheus`, among %d unrelated functions\n\n",
                unrelated_functions);
    if (previous.empty()) {
        std::printf("| boards | programs spawned | report (ms) | an empty program (ms) | net (ms) | net ms per board |"
                    " net processor time (ms) |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    } else {
        std::printf("| boards | programs spawned | report (ms) | an empty program (ms) | net (ms) | net ms per board |"
                    " net processor time (ms) | previous release: net (ms) | its net processor time (ms) |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    constexpr int rounds = 15;
    constexpr int runs_per_round = 20;
    for (const int boards : {1, 8, 32}) {
        FakeHost host;
        add_host(host, boards);
        in_namespace(host, tool_line({}) + " >/dev/null"); // configured, as on a real host
        const std::string report = std::string(KA720_STATUS_TOOL) + " --format prometheus";
        const std::string previous_report = previous + " --format prometheus";
        const std::size_t spawned = programs_started(host, report);
        std::vector<RunCost> report_costs;
        std::vector<RunCost> previous_costs;
        std::vector<RunCost> empty_costs;
        for (int round = 0; round < rounds; ++round) {
            report_costs.push_back(run_cost(host, report + " >/dev/null", runs_per_round));
            if (!previous.empty())
                previous_costs.push_back(run_cost(host, previous_report + " >/dev/null", runs_per_round));
            empty_costs.push_back(run_cost(host, "/bin/true", runs_per_round));
        }
        // Times: the median of the rounds. Processor time: the mean of all
        // runs, since the shell counts it in ticks of 10 ms.
        const auto wall = [](const std::vector<RunCost>& costs) {
            std::vector<double> values;
            for (const RunCost& cost : costs)
                values.push_back(cost.wall_ms);
            return median(values);
        };
        const auto cpu = [](const std::vector<RunCost>& costs) {
            double sum = 0;
            for (const RunCost& cost : costs)
                sum += cost.cpu_ms;
            return sum / static_cast<double>(costs.size());
        };
        const double net = wall(report_costs) - wall(empty_costs);
        std::printf("| %d | %zu | %.2f | %.2f | %.2f | %.3f | %.2f |", boards, spawned, wall(report_costs),
                    wall(empty_costs), net, net / boards, cpu(report_costs) - cpu(empty_costs));
        if (!previous.empty())
            std::printf(" %.2f | %.2f |", wall(previous_costs) - wall(empty_costs),
                        cpu(previous_costs) - cpu(empty_costs));
        std::printf("\n");
        std::fflush(stdout);
    }
}

// What reading a switch's stores back adds to its configuration: the window
// opened and mapped anew, and the sixteen registers compared, in this process.
void read_back_section()
{
    FakeHost host;
    add_host(host, 1);
    in_namespace(host, tool_line({}) + " >/dev/null");
    const bench::BoardSpec& layout = host.boards().front();
    KA720_Board board;
    board.gpu0_bdf = layout.gpu0;
    board.gpu0_bar0 = layout.gpu0_bar0;
    board.gpu1_bdf = layout.gpu1;
    board.gpu1_bar0 = layout.gpu1_bar0;
    const RegisterProgram program = register_program(board);
    const std::string window_path = host.device_path(layout.switch_port, "resource0");
    constexpr int runs = 20000;
    std::size_t differing = 0;
    const auto started = Clock::now();
    for (int run = 0; run < runs; ++run) {
        const MappedResource window = map_resource(window_path, 0x40000, 0, ResourceAccess::read_only);
        differing += registers_not_held(window, program).size();
    }
    const double per_board_us
        = std::chrono::duration<double, std::micro>(Clock::now() - started).count() / runs;
    if (differing != 0)
        throw std::runtime_error("the configured switch did not hold its stores");
    std::printf("\n## Reading the stores back\n\n");
    std::printf("One board's switch window opened, mapped and its 16 stores compared: %.1f µs "
                "(mean of %d, in-process), beside about 160 ms of spawned commands per board.\n",
                per_board_us, runs);
}

void peak_rss_section()
{
    FakeHost host;
    add_host(host, 32);
    // Sampled while it runs: VmHWM only grows, and the run lasts seconds.
    auto run = host.start({"--info", "--print-reg", "--topo", "--p2p-ping", "reset-data"});
    long peak_kib = 0;
    while (run->running()) {
        const std::string value = status_field(run->pid(), "VmHWM");
        if (value != "?")
            peak_kib = std::max(peak_kib, std::stol(value));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run->wait();
    std::printf("\n## Peak RSS of a one-shot run\n\n");
    std::printf("32 boards, `--info --print-reg --topo --p2p-ping reset-data`: VmHWM %ld KiB "
                "(%.2f MiB; goal: under 8 MiB).\n",
                peak_kib, static_cast<double>(peak_kib) / 1024.0);
}

} // namespace

// ka720-benchmarks [--previous-status PROGRAM] [SECTION...]: every section,
// or those named (one-shot, status, daemon, read-back, peak-rss).
int main(int argc, char** argv)
{
    try {
        std::string previous_status;
        std::vector<std::string> sections;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--previous-status" && i + 1 < argc)
                previous_status = argv[++i];
            else
                sections.push_back(argument);
        }
        const auto wanted = [&](const std::string& section) {
            return sections.empty() || std::find(sections.begin(), sections.end(), section) != sections.end();
        };
        std::printf("# ka720-optical benchmarks\n\nMachine: %s.\n\n", bench::machine().c_str());
        if (wanted("one-shot"))
            one_shot_section();
        if (wanted("status"))
            status_section(previous_status);
        if (wanted("daemon"))
            daemon_section();
        if (wanted("read-back"))
            read_back_section();
        if (wanted("peak-rss"))
            peak_rss_section();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ka720-benchmarks: %s\n", error.what());
        return 1;
    }
}
