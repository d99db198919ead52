// ka720-optical-status: whether each link is up and each switch still holds
// its configuration, in machine formats; never a byte written anywhere, and
// never a program spawned.

#include "fake_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bench::FakeHost;
using bench::RunOptions;
using Json = nlohmann::json;

// Two boards configured by ka720-optical; board 1's port 1 link is down.
void two_boards_one_down(FakeHost& host)
{
    host.add_board(bench::board_spec(0));
    auto second = bench::board_spec(1);
    second.port1_link = bench::link_down;
    host.add_board(second);
    // No status_program() options are passed, so this runs the tool, which configures the switches
    // and writes the node file; later checks expect that file to read "1\n".
    ASSERT_EQ(host.run({"--set-node", "1"}).status, 0);
}

void configured_boards(FakeHost& host, int count)
{
    // As ShowsWhatTheDaemonCounted shows, a status run on two boards made this way exits 0.
    host.add_boards(count);
    ASSERT_EQ(host.run({"--set-node", "1"}).status, 0);
}

// A status run watched by strace: its result, and the programs it started.
struct WatchedRun {
    // The status program's own result; strace writes its trace to the log file, not into this
    // output.
    bench::RunResult result;
    // Paths of the execve calls strace logged after the status program's own, in log order.
    std::vector<std::string> spawned;
};

WatchedRun watched_status(FakeHost& host, const std::vector<std::string>& arguments,
                          RunOptions options = bench::status_program())
{
    // The log lies in the host's root, so each FakeHost has its own.
    const std::string log = host.root() + "/strace.log";
    // -f follows children, so a program started by a child still shows. -o and the log's path stay
    // the last two words, which the sanitized build relies on when it inserts -E before them.
    options.wrapper = {"strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log};
#ifdef KA720_SANITIZED
    // LeakSanitizer cannot work under ptrace, and would end the run with 1.
    options.wrapper.insert(options.wrapper.end() - 2, {"-E", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    // The log is read only after the run has ended.
    WatchedRun watched{host.run(arguments, options), {}};
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // A log line such as 1234 execve("/bin/ls", ["ls"], ...) = 0 yields /bin/ls: 8 is the
        // length of execve(" and the path runs to the next quote.
        const std::size_t at = line.find("execve(\"");
        if (at != std::string::npos)
            watched.spawned.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    // The first is the status program itself.
    if (!watched.spawned.empty() && watched.spawned.front() == KA720_STATUS_TOOL)
        watched.spawned.erase(watched.spawned.begin());
    else
        ADD_FAILURE() << "strace saw no status program: " << log;
    return watched;
}

TEST(Status, JsonReportsEveryBoardField)
{
    FakeHost host;
    two_boards_one_down(host);
    const auto result = host.run({"--format", "json"}, bench::status_program());
    // 128 answers a link that is down (board 1's port 1); it outranks status 1, a lost
    // configuration, as ADownLinkOutranksALostConfiguration shows.
    EXPECT_EQ(result.status, 128);
    EXPECT_EQ(result.err, "");
    const Json json = Json::parse(result.out);
    EXPECT_EQ(json["schema_version"], 1);
    EXPECT_EQ(json["host_node_id"], 1);
    // Null here, where a node id was read; JsonSaysWhyThereIsNoNodeId covers the other case.
    EXPECT_TRUE(json["host_node_id_reason"].is_null());
    EXPECT_EQ(json["driver_loaded"], true);
    EXPECT_EQ(json["all_links_up"], false);
    EXPECT_EQ(json["all_configured"], true);
    ASSERT_EQ(json["boards"].size(), 2u);
    EXPECT_EQ(json["version"], KA720_VERSION);

    // Two-element fields run port 0 then port 1. Board 1 differs only where its port 1 is down:
    // 5.0 GT/s at x4 against a capability of 8.0 GT/s at x8.
    struct Expected {
        const char* addresses[4]; // gpu0 bar0, gpu1 bar0, port0 bar2, port1 bar2
        const char* words[2];
        bool up[2];
        const char* speeds[2];
        int widths[2];
        int max_widths[2];
    };
    const Expected expected[] = {
        {{"0x20000000000", "0x20800000000", "0x21000000000", "0x21800000000"},
         {"0x00430000", "0x00830000"}, {true, true}, {"8.0 GT/s", "8.0 GT/s"}, {4, 8}, {4, 8}},
        {{"0x22000000000", "0x22800000000", "0x23000000000", "0x23800000000"},
         {"0x00430000", "0x20420000"}, {true, false}, {"8.0 GT/s", "5.0 GT/s"}, {4, 4}, {4, 8}},
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        // The same spec the host was built from, so the BDFs compared are those the fake PCI tree
        // holds.
        const auto layout = bench::board_spec(index);
        const Json& board = json["boards"][static_cast<std::size_t>(index)];
        const Expected& e = expected[index];
        EXPECT_EQ(board["index"], index);
        EXPECT_EQ(board["switch_bdf"], layout.switch_port);
        EXPECT_TRUE(board["switch_error"].is_null());
        EXPECT_EQ(board["configured"], true);
        EXPECT_EQ(board["mismatches"], Json::array());
        const Json no_errors = {{"correctable", 0}, {"nonfatal", 0}, {"fatal", 0}};
        EXPECT_EQ(board["switch_pcie_link"],
                  (Json{{"speed", "8.0 GT/s"}, {"width", 16}, {"max_speed", "8.0 GT/s"}, {"max_width", 16}}));
        EXPECT_EQ(board["switch_pcie_errors"], no_errors);
        const std::string gpus[2] = {layout.gpu0, layout.gpu1};
        const std::string ports[2] = {layout.port0, layout.port1};
        for (std::size_t n = 0; n < 2; ++n) {
            const Json& gpu = board["gpus"][n];
            EXPECT_EQ(gpu["bdf"], gpus[n]);
            EXPECT_EQ(gpu["bar0"], e.addresses[n]);
            // Minors count up across boards as 2 × board + GPU, so board 1's GPU 1 reads "3"; the
            // field is a string, not a number.
            EXPECT_EQ(gpu["minor"], std::to_string(2 * index + static_cast<int>(n)));
            EXPECT_EQ(gpu["bound"], true);
            EXPECT_EQ(gpu["pcie_link"], (Json{{"speed", "16.0 GT/s"}, {"width", 16}, {"max_speed", "16.0 GT/s"},
                                              {"max_width", 16}}));
            EXPECT_EQ(gpu["pcie_errors"], no_errors);
            const Json& port = board["ports"][n];
            EXPECT_EQ(port["bdf"], ports[n]);
            EXPECT_EQ(port["bar2"], e.addresses[2 + n]);
            EXPECT_EQ(port["gpu_bdf"], gpus[n]);
            EXPECT_EQ(port["link_word"], e.words[n]);
            EXPECT_EQ(port["link_up"], e.up[n]);
            EXPECT_EQ(port["speed"], e.speeds[n]);
            EXPECT_EQ(port["width"], e.widths[n]);
            EXPECT_EQ(port["max_speed"], "8.0 GT/s");
            EXPECT_EQ(port["max_width"], e.max_widths[n]);
            EXPECT_EQ(port["pcie_errors"], no_errors);
            // The command word of a configured NT port; clear_command_bits changes it to make a
            // port read as disabled.
            EXPECT_EQ(port["command"], "0x0406");
            EXPECT_EQ(port["enabled"], true);
        }
    }
}

TEST(Status, JsonSaysWhyThereIsNoNodeId)
{
    FakeHost host;
    host.add_boards(1);
    const auto result = host.run({}, bench::status_program()); // not a terminal: JSON
    const Json json = Json::parse(result.out);
    EXPECT_TRUE(json["host_node_id"].is_null());
    // --set-node was never run here, so there is no node file, and the reason names the path the
    // program looked for.
    EXPECT_EQ(json["host_node_id_reason"], "no host node file /usr/local/kz/etc/kz_node");
}

// Prometheus's text format, read line by line: every sample's metric has its
// HELP and TYPE lines first, only counters end in _total, and no sample
// appears twice.
std::map<std::string, std::string> prometheus_samples(const std::string& text)
{
    // Maps each series, labels included, to its value as written and unparsed, so checks compare
    // exact text such as "8.0" or "NaN".
    std::map<std::string, std::string> samples;
    std::set<std::string> helped;
    std::set<std::string> typed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        std::string name;
        words >> first;
        // Comment lines are "# HELP name text" and "# TYPE name type"; the word after "#" tells
        // which.
        if (first == "#") {
            std::string kind;
            words >> kind >> name;
            if (kind == "HELP")
                helped.insert(name);
            else if (kind == "TYPE")
                typed.insert(name);
            else
                ADD_FAILURE() << "unknown comment: " << line;
            if (kind == "TYPE") {
                std::string type;
                words >> type;
                // The type follows the name alone: ka720_pcie_errors_total must be a counter and
                // ka720_boards a gauge; no other type passes.
                EXPECT_EQ(type, name.ends_with("_total") ? "counter" : "gauge") << line;
            }
            continue;
        }
        const std::string series = first;
        // The metric name is the series up to its label block, or the whole series when it has
        // none, since find then gives npos.
        name = series.substr(0, series.find('{'));
        // HELP and TYPE must come on earlier lines; a metric whose HELP or TYPE follows its first
        // sample fails here.
        EXPECT_TRUE(helped.count(name) && typed.count(name)) << "no HELP/TYPE before " << line;
        std::string value;
        words >> value;
        // emplace keeps the first value of a repeated series and reports the repeat as a failure.
        EXPECT_TRUE(samples.emplace(series, value).second) << "twice: " << series;
    }
    return samples;
}

// Prometheus's own judgement of the text format, its lint of names and help
// included: it says nothing of a text it accepts. Without promtool the test
// says so rather than passing on the rest alone.
void expect_promtool_accepts(FakeHost& host, const std::string& text)
{
    // GTEST_SKIP returns from this helper only, so the caller's later checks still run.
    if (!bench::have("promtool"))
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    const std::string file = host.root() + "/metrics.prom";
    // Written to a file so promtool can read it on standard input through the shell helper.
    std::ofstream(file) << text;
    const auto [status, output] = bench::shell("promtool check metrics < " + file);
    // Both must hold: a zero status with anything printed still fails here.
    EXPECT_EQ(status, 0) << output << text;
    EXPECT_EQ(output, "") << text;
}

// port_labels(0, 1, "0000:12:00.0") gives {board="0",port="1",gpu="0000:12:00.0"}. Label order
// matters, since series are compared as text.
std::string port_labels(int board, int port, const std::string& gpu)
{
    return "{board=\"" + std::to_string(board) + "\",port=\"" + std::to_string(port) + "\",gpu=\""
           + gpu + "\"}";
}

// The same for a board's series, which are labelled by the board's switch BDF.
std::string board_labels(int board, const std::string& switch_bdf)
{
    return "{board=\"" + std::to_string(board) + "\",switch=\"" + switch_bdf + "\"}";
}

// A switch window that cannot be read: the report says why, says the links
// are down, keeps every series (NaN where the value is unknown), and never
// waits on what stands in the window's place.
struct UnreadableWindow {
    // Becomes the test name's suffix, so it holds only letters, digits and underscores, as gtest
    // requires.
    const char* name;
    // Given the host-side path of the switch's resource0, and makes that file unreadable.
    std::function<void(const std::string& window)> arrange;
    std::string before, after; // the reason: what stands before and after the window's path
};

class StatusOfAnUnreadableWindow : public testing::TestWithParam<UnreadableWindow> {};

TEST_P(StatusOfAnUnreadableWindow, IsSaidAndItsSeriesStay)
{
    FakeHost host;
    configured_boards(host, 1);
    const auto b = bench::board_spec(0);
    // The file's path in the fake tree; the report names it
    // /sys/bus/pci/devices/<switch>/resource0, as the program sees it.
    const std::string window = host.device_path(b.switch_port, "resource0");
    GetParam().arrange(window);

    // Started rather than run, so the test can give up after ten seconds if the program blocks, as
    // opening a FIFO for reading with no writer would.
    auto run = host.start({"--format", "json"}, bench::status_program());
    // Polls until the run has ended or ten seconds have passed; in the second case ended is false.
    const bool ended = bench::wait_until([&] { return !run->running(); }, std::chrono::seconds(10));
    const auto result = run->wait();
    ASSERT_TRUE(ended) << "waited on the window";
    // An unreadable window counts the board's links as down, hence 128.
    EXPECT_EQ(result.status, 128);
    const Json board = Json::parse(result.out)["boards"][0];
    // The reason is before + path + after. For the missing case that is "cannot open
    // /sys/bus/pci/devices/<switch>/resource0: No such file or directory".
    EXPECT_EQ(board["switch_error"],
              GetParam().before + "/sys/bus/pci/devices/" + b.switch_port + "/resource0" + GetParam().after);
    // Whether the switch answers is unknown here, so null; a switch that is read and does not
    // answer gives false instead (board 7 in host_showing_everything).
    EXPECT_TRUE(board["responding"].is_null());
    EXPECT_EQ(board["configured"], false);
    EXPECT_TRUE(board["mismatches"].is_null());
    EXPECT_TRUE(board["ports"][0]["link_word"].is_null());
    // link_up is false rather than null, unlike the link word above it.
    EXPECT_EQ(board["ports"][0]["link_up"], false);

    const auto metrics = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(metrics.status, 128);
    const auto samples = prometheus_samples(metrics.out);
    EXPECT_EQ(samples.at("ka720_link_up" + port_labels(0, 1, b.gpu1)), "0");
    // An unknown value keeps its series with NaN rather than dropping it.
    EXPECT_EQ(samples.at("ka720_link_speed_gts" + port_labels(0, 1, b.gpu1)), "NaN");
    EXPECT_EQ(samples.at("ka720_link_width" + port_labels(0, 1, b.gpu1)), "NaN");
    EXPECT_EQ(samples.at("ka720_switch_configured" + board_labels(0, b.switch_port)), "0");
    EXPECT_EQ(samples.at("ka720_switch_register_mismatches" + board_labels(0, b.switch_port)), "NaN");
    EXPECT_EQ(samples.at("ka720_switch_responding" + board_labels(0, b.switch_port)), "NaN");
    expect_promtool_accepts(host, metrics.out);
}

// The last argument makes each row's name the test's suffix. of_4_KiB truncates the window to 4096
// bytes, below the 262144 the expected message names.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusOfAnUnreadableWindow,
    testing::Values(
        UnreadableWindow{"missing", [](const std::string& w) { fs::remove(w); }, "cannot open ",
                         ": No such file or directory"},
        UnreadableWindow{"of_4_KiB", [](const std::string& w) { fs::resize_file(w, 4096); }, "",
                         " is 4096 bytes, smaller than 262144"},
        UnreadableWindow{"a_FIFO",
                         [](const std::string& w) {
                             // The regular file goes first, because mkfifo does not replace an
                             // existing path.
                             fs::remove(w);
                             // An ASSERT here returns from the lambda only, though its failure
                             // still marks the test.
                             ASSERT_EQ(::mkfifo(w.c_str(), 0600), 0);
                         },
                         "", " is not a regular file"}),
    [](const testing::TestParamInfo<UnreadableWindow>& row) { return std::string(row.param.name); });


TEST(Status, PrometheusTextFile)
{
    FakeHost host;
    two_boards_one_down(host);
    // Taken before the run, so the run's own timestamp must fall between this moment and the
    // moment after the run.
    const std::time_t before = std::time(nullptr);
    const auto result = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(result.status, 128);
    const auto b0 = bench::board_spec(0);
    const auto b1 = bench::board_spec(1);
    // Every series the run must write. The map is compared whole at the end, so an extra or
    // missing series fails just as a wrong value does.
    std::map<std::string, std::string> expected = {
        {"ka720_boards", "2"},
        {"ka720_host_node_id_set", "1"},
        {"ka720_host_node_id", "1"},
        {"ka720_driver_loaded", "1"},
        {"ka720_switch_configured" + board_labels(0, b0.switch_port), "1"},
        {"ka720_switch_configured" + board_labels(1, b1.switch_port), "1"},
        {"ka720_switch_register_mismatches" + board_labels(0, b0.switch_port), "0"},
        {"ka720_switch_register_mismatches" + board_labels(1, b1.switch_port), "0"},
        {"ka720_switch_responding" + board_labels(0, b0.switch_port), "1"},
        {"ka720_switch_responding" + board_labels(1, b1.switch_port), "1"},
        {"ka720_build_info{version=\"" KA720_VERSION "\"}", "1"},
        {"ka720_daemon_watching", "0"},
    };
    for (int board = 0; board < 2; ++board) {
        const auto b = bench::board_spec(board);
        const std::string gpus[2] = {b.gpu0, b.gpu1};
        const std::string ports[2] = {b.port0, b.port1};
        // Board 1 is the one built with port 1's link down.
        const bool down = board == 1;
        for (int port = 0; port < 2; ++port) {
            const std::string labels = port_labels(board, port, gpus[port]);
            // Board 1 port 1 gives up "0", speed "5.0", width "4" and max width "8"; every other
            // port is up at 8.0 GT/s.
            expected["ka720_link_up" + labels] = down && port == 1 ? "0" : "1";
            expected["ka720_link_speed_gts" + labels] = down && port == 1 ? "5.0" : "8.0";
            // port == 1 && !down picks x8 only for board 0's port 1; the other three ports show
            // x4.
            expected["ka720_link_width" + labels] = port == 1 && !down ? "8" : "4";
            expected["ka720_link_max_speed_gts" + labels] = "8.0";
            expected["ka720_link_max_width" + labels] = port == 1 ? "8" : "4";
            // NT port series are labelled by the port's own BDF, not by its GPU.
            expected["ka720_nt_port_enabled{board=\"" + std::to_string(board) + "\",port=\""
                     + std::to_string(port) + "\",bdf=\"" + ports[port] + "\"}"] = "1";
            expected["ka720_gpu_bound{board=\"" + std::to_string(board) + "\",gpu=\"" + gpus[port]
                     + "\"}"] = "1";
        }
    }
    for (int board = 0; board < 2; ++board) {
        const auto b = bench::board_spec(board);
        // A board's five PCI functions, named by role as in the table's role column.
        const std::pair<std::string, std::string> functions[] = {
            {"gpu0", b.gpu0}, {"gpu1", b.gpu1}, {"switch", b.switch_port}, {"nt_port0", b.port0}, {"nt_port1", b.port1}};
        for (const auto& [role, bdf] : functions) {
            // Left open after the BDF: each series below closes it, and the error series add a
            // severity label first.
            const std::string labels = "{board=\"" + std::to_string(board) + "\",role=\"" + role + "\",bdf=\"" + bdf;
            for (const char* severity : {"correctable", "nonfatal", "fatal"})
                expected["ka720_pcie_errors_total" + labels + "\",severity=\"" + severity + "\"}"] = "0";
            if (role.starts_with("nt_port"))
                continue; // its link is the optical one
            const bool gpu = role.starts_with("gpu");
            // GPUs run at 16.0 GT/s and the switch at 8.0 GT/s; every function here is x16.
            expected["ka720_pcie_link_speed_gts" + labels + "\"}"] = gpu ? "16.0" : "8.0";
            expected["ka720_pcie_link_max_speed_gts" + labels + "\"}"] = gpu ? "16.0" : "8.0";
            expected["ka720_pcie_link_width" + labels + "\"}"] = "16";
            expected["ka720_pcie_link_max_width" + labels + "\"}"] = "16";
        }
    }
    auto samples = prometheus_samples(result.out);
    // The one value that changes from run to run: it is bounded by the clock and then removed
    // before the whole-map comparison. stol throws on a value that is not a number, which fails
    // the test.
    const std::time_t made_at = std::stol(samples.at("ka720_status_last_run_timestamp_seconds"));
    EXPECT_GE(made_at, before);
    EXPECT_LE(made_at, std::time(nullptr));
    samples.erase("ka720_status_last_run_timestamp_seconds");
    EXPECT_EQ(samples, expected);
    expect_promtool_accepts(host, result.out);
}

TEST(Status, PlainTableHasNoColour)
{
    FakeHost host;
    two_boards_one_down(host);
    const auto result = host.run({"--format", "table"}, bench::status_program());
    EXPECT_EQ(result.status, 128);
    // No escape byte (0x1b) at all, so no terminal colour sequences even when a table is asked for
    // by name.
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    // Cells are padded to fixed column widths; TableRowsStartTheirColumnsWhereTheHeadingsDo checks
    // that alignment more generally.
    EXPECT_EQ(result.out,
              "host node id: 1\n"
              "driver: loaded\n"
              "watch: none (no daemon is watching)\n"
              "board  port  gpu           link   speed      width  max speed  max width  word        nt port   gpu driver\n"
              "0      0     0000:11:00.0  up     8.0 GT/s   x4     8.0 GT/s   x4         0x00430000  enabled   bound\n"
              "0      1     0000:12:00.0  up     8.0 GT/s   x8     8.0 GT/s   x8         0x00830000  enabled   bound\n"
              "1      0     0000:21:00.0  up     8.0 GT/s   x4     8.0 GT/s   x4         0x00430000  enabled   bound\n"
              "1      1     0000:22:00.0  down   5.0 GT/s   x4     8.0 GT/s   x8         0x20420000  enabled   bound\n"
              "board  switch        configuration\n"
              "0      0000:13:00.0  configured\n"
              "1      0000:23:00.0  configured\n"
              "board  function      role      speed      width  max speed  max width  correctable  nonfatal  fatal\n"
              "0      0000:11:00.0  gpu0      16.0 GT/s  x16    16.0 GT/s  x16        0            0         0\n"
              "0      0000:12:00.0  gpu1      16.0 GT/s  x16    16.0 GT/s  x16        0            0         0\n"
              "0      0000:13:00.0  switch    8.0 GT/s   x16    8.0 GT/s   x16        0            0         0\n"
              "0      0000:14:00.0  nt_port0  -          -      -          -          0            0         0\n"
              "0      0000:14:00.1  nt_port1  -          -      -          -          0            0         0\n"
              "1      0000:21:00.0  gpu0      16.0 GT/s  x16    16.0 GT/s  x16        0            0         0\n"
              "1      0000:22:00.0  gpu1      16.0 GT/s  x16    16.0 GT/s  x16        0            0         0\n"
              "1      0000:23:00.0  switch    8.0 GT/s   x16    8.0 GT/s   x16        0            0         0\n"
              "1      0000:24:00.0  nt_port0  -          -      -          -          0            0         0\n"
              "1      0000:24:00.1  nt_port1  -          -      -          -          0            0         0\n");
}

// --- each format held to its own rule, on a host that shows everything -----

// Twelve boards, so that the board column holds two digits: board 3's port 1
// link down, board 7's switch not answering, board 0's link health partly
// unknown (port 0's capabilities zero, GPU 1's AER files gone, the switch's
// most speed and width unknown), and counts wider than their columns'
// headings. Left unconfigured, which the formats show like any other state.
void host_showing_everything(FakeHost& host)
{
    // Boards 0 to 11; boards 10 and 11 give the two-digit board cells.
    for (int index = 0; index < 12; ++index) {
        auto board = bench::board_spec(index);
        if (index == 0)
            board.port0_capabilities = 0;
        if (index == 3)
            board.port1_link = bench::link_down;
        if (index == 7)
            board.switch_answers = false;
        host.add_board(board);
    }
    // The node file is written directly rather than through --set-node, so no switch is
    // configured.
    host.set_node_file("1\n");
    const auto b0 = bench::board_spec(0);
    for (const char* name : {"aer_dev_correctable", "aer_dev_nonfatal", "aer_dev_fatal"})
        host.set_attribute(b0.gpu1, name, std::nullopt);
    // A speed text with no number in it, which the program reports as null.
    host.set_attribute(b0.switch_port, "max_link_speed", "Unknown speed\n");
    host.set_attribute(b0.switch_port, "max_link_width", std::nullopt);
    // This count has 12 digits, wider than the 11 characters of the "correctable" heading;
    // 1234567890 on the next line has 10 against the 8 of "nonfatal".
    host.set_attribute(b0.gpu0, "aer_dev_correctable", bench::aer_text("aer_dev_correctable", 123456789012));
    host.set_attribute(b0.port1, "aer_dev_nonfatal", bench::aer_text("aer_dev_nonfatal", 1234567890));
}

TEST(StatusFormats, JsonOfAHostShowingEverythingKeepsToTheSchema)
{
    FakeHost host;
    host_showing_everything(host);
    // The bench holds every JSON report to the schema, closed; what follows
    // only makes sure that this one shows what it is meant to.
    const auto result = host.run({"--format", "json"}, bench::status_program());
    // Board 3's port 1 being down is enough for 128.
    EXPECT_EQ(result.status, 128);
    const Json json = Json::parse(result.out);
    EXPECT_EQ(json["boards"][3]["ports"][1]["link_up"], false);
    // A switch that does not answer is reported as false, not null, and its mismatches as null,
    // since nothing was compared.
    EXPECT_EQ(json["boards"][7]["responding"], false);
    EXPECT_TRUE(json["boards"][7]["mismatches"].is_null());
    // This follows from board 0's port 0 capability word of zero.
    EXPECT_TRUE(json["boards"][0]["ports"][0]["max_width"].is_null());
    // GPU 1's AER files were removed.
    EXPECT_TRUE(json["boards"][0]["gpus"][1]["pcie_errors"]["fatal"].is_null());
    // This follows from the "Unknown speed" text.
    EXPECT_TRUE(json["boards"][0]["switch_pcie_link"]["max_speed"].is_null());
}

TEST(StatusFormats, PrometheusOfAHostShowingEverythingPassesPromtool)
{
    FakeHost host;
    host_showing_everything(host);
    const auto result = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(result.status, 128);
    const auto samples = prometheus_samples(result.out);
    // Board 7's silent switch gives 0, where an unreadable window gives NaN.
    EXPECT_EQ(samples.at("ka720_switch_responding" + board_labels(7, bench::board_spec(7).switch_port)), "0");
    expect_promtool_accepts(host, result.out);
}

// --- the daemon's watch, as its record shows it --------------------------

std::string this_boot()
{
    // The kernel's id of the current boot; a record naming another boot is ignored, as the "from
    // another boot" case checks.
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(file, boot);
    return boot;
}

// A port the daemon counted: so many flaps, so long down, and down since a
// moment when it is down now.
struct CountedPort {
    int board;
    int port;
    // The seconds the daemon counted the port down, as of its record.
    double down_seconds;
    // Set only when the port is down now: the moment it went down, in Unix seconds.
    std::optional<double> down_since = std::nullopt;
};

// A record of the daemon of a host of two boards, as it writes it: every
// count 0 but those of `ports`, board 1 repaired twice and at its limit.
std::string watch_record_text(const std::string& boot, const std::vector<CountedPort>& ports)
{
    // Two boards of two ports each, matching configured_boards(host, 2).
    Json boards = Json::array();
    for (int board = 0; board < 2; ++board) {
        const auto layout = bench::board_spec(board);
        Json board_ports = Json::array();
        for (int port = 0; port < 2; ++port) {
            // Defaults for a port: up, nothing counted, no transition yet.
            Json counted = {{"port", port}, {"gpu", port == 0 ? layout.gpu0 : layout.gpu1},
                            {"nt_port", port == 0 ? layout.port0 : layout.port1}, {"link_up", true},
                            {"down_transitions", 0}, {"up_transitions", 0}, {"down_seconds", 0.0},
                            {"down_since", nullptr}, {"last_transition", nullptr}};
            for (const CountedPort& flapped : ports) {
                if (flapped.board != board || flapped.port != port)
                    continue;
                // A listed port went down three times. One that is still down has gone up only
                // twice; otherwise it has gone up three times.
                counted["down_transitions"] = 3;
                counted["up_transitions"] = flapped.down_since ? 2 : 3;
                counted["down_seconds"] = flapped.down_seconds;
                // The port is down now exactly when down_since is given.
                counted["link_up"] = !flapped.down_since;
                counted["down_since"] = flapped.down_since ? Json(*flapped.down_since) : Json(nullptr);
                counted["last_transition"] = 1700000000.5;
            }
            board_ports.push_back(counted);
        }
        // Only board 1 carries repairs and drift, and it has reached its repair limit.
        boards.push_back({{"board", board}, {"switch", layout.switch_port}, {"responding", true},
                          {"repairs", board == 1 ? 2 : 0}, {"repair_limit_reached", board == 1},
                          {"drift_seen", board == 1 ? 3 : 0}, {"ports", board_ports}});
    }
    // "written" is a fixed past moment, yet ShowsWhatTheDaemonCounted expects the record to be
    // used; the stale case instead ages the file's modification time.
    return Json{{"boot", boot}, {"written", 1700000000.0}, {"started", 1699990000.0}, {"interval", 0.5},
                {"repair", true}, {"boards", boards}}
               .dump();
}

std::string watch_record_path(const FakeHost& host)
{
    // The path under the host's root where these tests place the daemon's record for the status
    // program.
    return host.root() + "/run/ka720-optical/watch.json";
}

void write_watch_record(const FakeHost& host, const std::string& text)
{
    // Creates run/ka720-optical in the fake root first; the record is then written or overwritten
    // whole.
    fs::create_directories(fs::path(watch_record_path(host)).parent_path());
    std::ofstream(watch_record_path(host)) << text;
}

std::map<std::string, std::string> watch_samples(const std::map<std::string, std::string>& samples)
{
    // Keeps only the watch's series; a series matching several prefixes is still stored once.
    std::map<std::string, std::string> watch;
    for (const auto& [series, value] : samples) {
        // ka720_daemon_ also catches ka720_daemon_watching, which reports hold even without a
        // record (see ARecordNotToBeTrustedIsNoWatch).
        for (const char* prefix : {"ka720_link_down_", "ka720_link_up_transitions", "ka720_link_last_transition",
                                   "ka720_configuration_", "ka720_daemon_"}) {
            if (series.starts_with(prefix))
                watch[series] = value;
        }
    }
    return watch;
}

// The watch's counts, in every format, as the record says them: every port
// and board present from 0, the current down period counted to now.
TEST(StatusOfTheWatch, ShowsWhatTheDaemonCounted)
{
    FakeHost host;
    configured_boards(host, 2);
    // 100 seconds ago, so the port that is down now gains at least 100 seconds on top of the 2.0
    // recorded.
    const double down_since = static_cast<double>(std::time(nullptr)) - 100;
    // Board 0 port 1 flapped and is up again after 7.5 s down; board 1 port 0 is down now.
    write_watch_record(host, watch_record_text(this_boot(), {{0, 1, 7.5}, {1, 0, 2.0, down_since}}));
    const auto b0 = bench::board_spec(0);
    const auto b1 = bench::board_spec(1);

    const auto metrics = host.run({"--format", "prometheus"}, bench::status_program());
    // Status 0: the links the status program reads are up, and the record's counts do not change
    // the status.
    EXPECT_EQ(metrics.status, 0);
    const auto samples = prometheus_samples(metrics.out);
    EXPECT_EQ(samples.at("ka720_daemon_watching"), "1");
    // Watch values are printed with three decimals.
    EXPECT_EQ(samples.at("ka720_daemon_start_time_seconds"), "1699990000.000");
    EXPECT_EQ(samples.at("ka720_daemon_watch_interval_seconds"), "0.500");
    EXPECT_EQ(samples.at("ka720_link_down_transitions_total" + port_labels(0, 1, b0.gpu1)), "3");
    // A port that is up again shows three ups.
    EXPECT_EQ(samples.at("ka720_link_up_transitions_total" + port_labels(0, 1, b0.gpu1)), "3");
    EXPECT_EQ(samples.at("ka720_link_down_seconds_total" + port_labels(0, 1, b0.gpu1)), "7.500");
    EXPECT_EQ(samples.at("ka720_link_last_transition_timestamp_seconds" + port_labels(0, 1, b0.gpu1)),
              "1700000000.500");
    EXPECT_EQ(samples.at("ka720_link_down_transitions_total" + port_labels(0, 0, b0.gpu0)), "0");
    // A port with no transition has no last-transition sample at all, rather than a 0.
    EXPECT_EQ(samples.count("ka720_link_last_transition_timestamp_seconds" + port_labels(0, 0, b0.gpu0)), 0u);
    // The 2.0 recorded plus the time since down_since gives at least 102; the bound of 160 leaves
    // room for a slow run.
    const double down_now = std::stod(samples.at("ka720_link_down_seconds_total" + port_labels(1, 0, b1.gpu0)));
    EXPECT_GE(down_now, 102.0);
    EXPECT_LT(down_now, 160.0);
    EXPECT_EQ(samples.at("ka720_configuration_repairs_total" + board_labels(0, b0.switch_port)), "0");
    EXPECT_EQ(samples.at("ka720_configuration_repairs_total" + board_labels(1, b1.switch_port)), "2");
    EXPECT_EQ(samples.at("ka720_configuration_repair_limit_reached" + board_labels(1, b1.switch_port)), "1");
    EXPECT_EQ(samples.at("ka720_configuration_drift_seen_total" + board_labels(1, b1.switch_port)), "3");
    // Three of the daemon, four of each port (a last transition only for the
    // two that had one), three of each board.
    EXPECT_EQ(watch_samples(samples).size(), 3u + 4 * 4 - 2 + 3 * 2);
    expect_promtool_accepts(host, metrics.out);

    const Json json = Json::parse(host.run({"--format", "json"}, bench::status_program()).out);
    // The report's watch object gives the start, the interval and the repair flag; the record's
    // boot and written time do not appear.
    EXPECT_EQ(json["watch"], (Json{{"started", 1699990000.0}, {"interval_seconds", 0.5}, {"repair", true}}));
    EXPECT_EQ(json["boards"][0]["ports"][1]["watch"]["down_transitions"], 3);
    EXPECT_EQ(json["boards"][0]["ports"][1]["watch"]["down_seconds"], 7.5);
    EXPECT_EQ(json["boards"][1]["watch"],
              (Json{{"repairs", 2}, {"repair_limit_reached", true}, {"drift_seen", 3}}));

    const std::string table = host.run({"--format", "table"}, bench::status_program()).out;
    // The table's watch line gives the interval and whether the daemon repairs.
    EXPECT_NE(table.find("\nwatch: every 0.5 s, repairing\n"), std::string::npos) << table;
    // Board 0 port 1's row: three downs, three ups and 7.5 s down.
    EXPECT_NE(table.find("\n0      1     3      3    7.5 s\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n1      3       2        reached\n"), std::string::npos) << table;
}

// A record the status program cannot trust, or one that says nothing of now,
// is no watch: watching 0, none of the watch's samples, and the rest of the
// report as it would be without it.
TEST(StatusOfTheWatch, ARecordNotToBeTrustedIsNoWatch)
{
    struct Case {
        const char* name;
        std::function<void(const FakeHost&)> arrange;
    };
    // Any boot id other than this_boot()'s serves here; the case rests only on the two differing.
    const std::string elsewhere_boot = "00000000-0000-4000-8000-000000000000";
    const Case cases[] = {
        {"missing", [](const FakeHost&) {}},
        {"older than three minutes",
         [](const FakeHost& h) {
             write_watch_record(h, watch_record_text(this_boot(), {{0, 1, 1.0}}));
             // Four minutes back, past the three minutes the case's name gives; the age set is the
             // file's modification time.
             const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(4);
             fs::last_write_time(watch_record_path(h), old);
         }},
        {"from another boot",
         [&](const FakeHost& h) { write_watch_record(h, watch_record_text(elsewhere_boot, {{0, 1, 1.0}})); }},
        {"a symbolic link",
         [](const FakeHost& h) {
             write_watch_record(h, watch_record_text(this_boot(), {{0, 1, 1.0}}));
             // The real file stays readable under another name, so only the link itself can make
             // the record be refused.
             fs::rename(watch_record_path(h), h.root() + "/run/ka720-optical/elsewhere.json");
             fs::create_symlink("elsewhere.json", watch_record_path(h));
         }},
        {"writable by others",
         [](const FakeHost& h) {
             write_watch_record(h, watch_record_text(this_boot(), {{0, 1, 1.0}}));
             // Adds write permission for others to an otherwise correct record.
             fs::permissions(watch_record_path(h), fs::perms::others_write, fs::perm_options::add);
         }},
        {"garbage", [](const FakeHost& h) { write_watch_record(h, "{\"boot\": 12, \"boards\": "); }},
        {"a directory", [](const FakeHost& h) { fs::create_directories(watch_record_path(h)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host per case, so no case sees another's record.
        FakeHost host;
        two_boards_one_down(host);
        // Taken on the same host before the record is arranged, so the two runs differ by the
        // record alone.
        const auto without = host.run({"--format", "prometheus"}, bench::status_program());
        c.arrange(host);
        const auto metrics = host.run({"--format", "prometheus"}, bench::status_program());
        EXPECT_EQ(metrics.status, without.status);
        EXPECT_EQ(metrics.err, "");
        auto samples = prometheus_samples(metrics.out);
        // Of the watch's series, only ka720_daemon_watching remains, at 0.
        EXPECT_EQ(watch_samples(samples), (std::map<std::string, std::string>{{"ka720_daemon_watching", "0"}}));
        auto samples_without = prometheus_samples(without.out);
        // Each run writes its own timestamp, so that series is dropped before the comparison.
        samples.erase("ka720_status_last_run_timestamp_seconds");
        samples_without.erase("ka720_status_last_run_timestamp_seconds");
        EXPECT_EQ(samples, samples_without);
        const auto json = host.run({"--format", "json"}, bench::status_program());
        // Both the report's watch and board 0's watch are null.
        EXPECT_TRUE(Json::parse(json.out)["watch"].is_null());
        EXPECT_TRUE(Json::parse(json.out)["boards"][0]["watch"].is_null());
        EXPECT_NE(host.run({"--format", "table"}, bench::status_program()).out.find("\nwatch: none"),
                  std::string::npos);
    }
}

// Where each column of a table's line starts: at its start, and after every
// run of two spaces or more (a cell holds single spaces only).
std::vector<std::size_t> column_starts(const std::string& line)
{
    // For "board  port  gpu" this gives {0, 7, 13}: a column starts where each run of two or more
    // spaces ends.
    std::vector<std::size_t> starts{0};
    for (std::size_t at = line.find("  "); at != std::string::npos; at = line.find("  ", at)) {
        // Skips the whole run of spaces, so the next search starts inside the following cell.
        at = line.find_first_not_of(' ', at);
        // Trailing spaces start no column.
        if (at == std::string::npos)
            break;
        starts.push_back(at);
    }
    return starts;
}

TEST(StatusFormats, TableRowsStartTheirColumnsWhereTheHeadingsDo)
{
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> arrange;
        std::size_t boards;
    };
    const Case cases[] = {
        {"one board", [](FakeHost& h) { configured_boards(h, 1); }, 1},
        {"twelve boards, wide counts", host_showing_everything, 12},
        {"two boards watched",
         [](FakeHost& h) {
             configured_boards(h, 2);
             write_watch_record(h, watch_record_text(this_boot(), {{0, 1, 12345.25}}));
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        c.arrange(host);
        const std::string table = host.run({"--format", "table"}, bench::status_program()).out;
        std::istringstream lines(table);
        std::string line;
        std::getline(lines, line); // the host node id
        std::getline(lines, line); // the driver
        std::getline(lines, line); // the watch
        std::vector<std::size_t> rows_under_headings;
        std::string heading;
        while (std::getline(lines, line)) {
            // A heading starts with "board" and two spaces; a row starts with a board number.
            if (line.starts_with("board  ")) {
                heading = line;
                // Each heading starts a new count of the rows under it.
                rows_under_headings.push_back(0);
                continue;
            }
            // A row before any heading fails the test.
            ASSERT_FALSE(rows_under_headings.empty()) << table;
            ++rows_under_headings.back();
            // Every cell must start exactly where its heading's column starts, so a 12-digit count
            // must widen its whole column, heading included.
            EXPECT_EQ(column_starts(line), column_starts(heading)) << heading << "\n" << line;
        }
        // The optical links, the switches, the board functions, and what the
        // watch counted of the links and the switches.
        std::vector<std::size_t> rows{2 * c.boards, c.boards, 5 * c.boards};
        // Watch tables are expected only when the table's watch line says a daemon is watching.
        if (table.find("watch: every") != std::string::npos)
            rows.insert(rows.end(), {2 * c.boards, c.boards});
        EXPECT_EQ(rows_under_headings, rows) << table;
    }
}

// --- link health: what each link can do, and the errors counted ------------

// One board, its link words and sysfs attributes shaped, as the status
// program reports it: whatever one reading lacks gives null and no sample
// (never a 0), and every other reading goes on.
struct LinkHealth {
    const char* name;
    // Changes the spec before the board is added, for what is fixed when the fake board is built,
    // such as capability words.
    std::function<void(bench::BoardSpec&)> shape;
    // Changes sysfs attributes after the board is added.
    std::function<void(FakeHost&, const bench::BoardSpec&)> arrange;
    std::vector<std::pair<std::string, Json>> json;           // JSON pointer, what stands there
    std::map<std::string, std::optional<std::string>> samples; // series, its value; none: no sample
};

class StatusOfLinkHealth : public testing::TestWithParam<LinkHealth> {};

TEST_P(StatusOfLinkHealth, IsReportedWithNothingTakenForZero)
{
    const LinkHealth& c = GetParam();
    FakeHost host;
    bench::BoardSpec board = bench::board_spec(0);
    // The spec is shaped before add_board and the attributes arranged after it.
    c.shape(board);
    host.add_board(board);
    c.arrange(host, board);

    const auto json_run = host.run({"--format", "json"}, bench::status_program());
    const auto prometheus = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(json_run.err, "");
    EXPECT_EQ(prometheus.err, "");
    const Json json = Json::parse(json_run.out);
    for (const auto& [pointer, value] : c.json)
        EXPECT_EQ(json.at(Json::json_pointer(pointer)), value) << pointer;
    const auto samples = prometheus_samples(prometheus.out);
    for (const auto& [series, value] : c.samples) {
        if (value)
            EXPECT_EQ(samples.count(series) ? samples.at(series) : "no sample", *value) << series;
        else
            EXPECT_EQ(samples.count(series), 0u) << series;
    }
    expect_promtool_accepts(host, prometheus.out);
}

// Every severity read as 0, which a GPU whose AER files are untouched reports (see
// JsonReportsEveryBoardField).
const Json no_errors = {{"correctable", 0}, {"nonfatal", 0}, {"fatal", 0}};

Json link(Json speed, Json width, Json max_speed, Json max_width)
{
    // The four fields of a function's pcie_link object, in the report's order.
    return {{"speed", std::move(speed)}, {"width", std::move(width)}, {"max_speed", std::move(max_speed)},
            {"max_width", std::move(max_width)}};
}

// The optical link fields of board 0's port `port`.
std::vector<std::pair<std::string, Json>> optical(int port, Json speed, Json width, Json max_speed, Json max_width)
{
    // optical(1, ...) points at /boards/0/ports/1/speed and the three fields after it.
    const std::string at = "/boards/0/ports/" + std::to_string(port) + "/";
    return {{at + "speed", std::move(speed)},
            {at + "width", std::move(width)},
            {at + "max_speed", std::move(max_speed)},
            {at + "max_width", std::move(max_width)}};
}

// Shape and arrange steps that change nothing, for cases that need only one of the two.
void nothing(bench::BoardSpec&) {}
void as_it_is(FakeHost&, const bench::BoardSpec&) {}

// Each case names what it changes; the last argument turns that name into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusOfLinkHealth,
    testing::Values(
        LinkHealth{"a_port_at_x4_whose_capabilities_say_x8",
                   [](bench::BoardSpec& b) { b.port0_capabilities = bench::link_capable_x8; }, as_it_is,
                   optical(0, "8.0 GT/s", 4, "8.0 GT/s", 8),
                   {{"ka720_link_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "4"},
                    {"ka720_link_max_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "8"},
                    {"ka720_link_max_speed_gts{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "8.0"}}},
        LinkHealth{"a_link_at_full_width", nothing, as_it_is, optical(1, "8.0 GT/s", 8, "8.0 GT/s", 8),
                   {{"ka720_link_width{board=\"0\",port=\"1\",gpu=\"0000:12:00.0\"}", "8"},
                    {"ka720_link_max_width{board=\"0\",port=\"1\",gpu=\"0000:12:00.0\"}", "8"}}},
        LinkHealth{"capabilities_all_ones", [](bench::BoardSpec& b) { b.port0_capabilities = 0xFFFFFFFF; }, as_it_is,
                   [] {
                       // All-ones capabilities leave the current speed and width as read, the link
                       // up and the switch counted as answering; only the maximum width and speed
                       // go unknown.
                       auto fields = optical(0, "8.0 GT/s", 4, nullptr, nullptr);
                       fields.emplace_back("/boards/0/ports/0/link_up", true);
                       fields.emplace_back("/boards/0/responding", true);
                       return fields;
                   }(),
                   {{"ka720_link_max_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", {}},
                    {"ka720_link_max_speed_gts{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", {}},
                    {"ka720_link_up{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "1"},
                    {"ka720_link_max_width{board=\"0\",port=\"1\",gpu=\"0000:12:00.0\"}", "8"}}},
        LinkHealth{"capabilities_zero", [](bench::BoardSpec& b) { b.port1_capabilities = 0; }, as_it_is,
                   optical(1, "8.0 GT/s", 8, nullptr, nullptr),
                   {{"ka720_link_max_width{board=\"0\",port=\"1\",gpu=\"0000:12:00.0\"}", {}},
                    {"ka720_link_max_speed_gts{board=\"0\",port=\"1\",gpu=\"0000:12:00.0\"}", {}},
                    {"ka720_link_max_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "4"}}},
        // All ones is no width and no speed of a link.
        LinkHealth{"a_switch_that_does_not_answer", [](bench::BoardSpec& b) { b.switch_answers = false; }, as_it_is,
                   {{"/boards/0/responding", false},
                    {"/boards/0/ports/0/speed", nullptr},
                    {"/boards/0/ports/0/width", nullptr},
                    {"/boards/0/ports/0/max_speed", nullptr},
                    {"/boards/0/ports/0/max_width", nullptr}},
                   {{"ka720_link_max_speed_gts{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", {}},
                    {"ka720_link_max_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", {}},
                    {"ka720_link_width{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "NaN"},
                    {"ka720_link_speed_gts{board=\"0\",port=\"0\",gpu=\"0000:11:00.0\"}", "NaN"}}},
        LinkHealth{"a_host_link_at_x8_on_an_x16_function", nothing,
                   [](FakeHost& h, const bench::BoardSpec& b) { h.set_attribute(b.gpu0, "current_link_width", "8\n"); },
                   {{"/boards/0/gpus/0/pcie_link", link("16.0 GT/s", 8, "16.0 GT/s", 16)},
                    {"/boards/0/gpus/1/pcie_link", link("16.0 GT/s", 16, "16.0 GT/s", 16)}},
                   {{"ka720_pcie_link_width{board=\"0\",role=\"gpu0\",bdf=\"0000:11:00.0\"}", "8"},
                    {"ka720_pcie_link_max_width{board=\"0\",role=\"gpu0\",bdf=\"0000:11:00.0\"}", "16"},
                    {"ka720_pcie_link_speed_gts{board=\"0\",role=\"gpu0\",bdf=\"0000:11:00.0\"}", "16.0"}}},
        LinkHealth{"an_older_kernels_speeds", nothing,
                   [](FakeHost& h, const bench::BoardSpec& b) {
                       // The switch's speed reads "2.5 GT/s", its maximum speed is unreadable and
                       // its maximum width is missing. Speed and width are reported; both maxima
                       // are null and have no sample.
                       h.set_attribute(b.switch_port, "current_link_speed", "2.5 GT/s\n");
                       h.set_attribute(b.switch_port, "max_link_speed", "Unknown speed\n");
                       h.set_attribute(b.switch_port, "max_link_width", std::nullopt);
                   },
                   {{"/boards/0/switch_pcie_link", link("2.5 GT/s", 16, nullptr, nullptr)}},
                   {{"ka720_pcie_link_speed_gts{board=\"0\",role=\"switch\",bdf=\"0000:13:00.0\"}", "2.5"},
                    {"ka720_pcie_link_width{board=\"0\",role=\"switch\",bdf=\"0000:13:00.0\"}", "16"},
                    {"ka720_pcie_link_max_speed_gts{board=\"0\",role=\"switch\",bdf=\"0000:13:00.0\"}", {}},
                    {"ka720_pcie_link_max_width{board=\"0\",role=\"switch\",bdf=\"0000:13:00.0\"}", {}}}},
        LinkHealth{"no_AER_files", nothing,
                   [](FakeHost& h, const bench::BoardSpec& b) {
                       // GPU 1 loses all three AER files: each count is null, its link is
                       // unaffected, and GPU 0's counts stay 0.
                       for (const char* name : {"aer_dev_correctable", "aer_dev_nonfatal", "aer_dev_fatal"})
                           h.set_attribute(b.gpu1, name, std::nullopt);
                   },
                   {{"/boards/0/gpus/1/pcie_errors", Json{{"correctable", nullptr}, {"nonfatal", nullptr}, {"fatal", nullptr}}},
                    {"/boards/0/gpus/1/pcie_link", link("16.0 GT/s", 16, "16.0 GT/s", 16)},
                    {"/boards/0/gpus/0/pcie_errors", no_errors}},
                   {{"ka720_pcie_errors_total{board=\"0\",role=\"gpu1\",bdf=\"0000:12:00.0\",severity=\"correctable\"}", {}},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"gpu1\",bdf=\"0000:12:00.0\",severity=\"fatal\"}", {}},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"gpu0\",bdf=\"0000:11:00.0\",severity=\"fatal\"}", "0"}}},
        LinkHealth{"AER_files_empty_and_malformed", nothing,
                   [](FakeHost& h, const bench::BoardSpec& b) {
                       // An empty file gives null for that severity.
                       h.set_attribute(b.port0, "aer_dev_nonfatal", "");
                       // A total that is not a number gives null, even with a readable count line
                       // before it.
                       h.set_attribute(b.port1, "aer_dev_correctable", "Receiver Error 3\nTOTAL_ERR_COR three\n");
                       h.set_attribute(b.port1, "aer_dev_fatal", "Undefined 0\n"); // no total
                       // A well-formed file with a total of 5 reads 5; severities left untouched
                       // stay 0.
                       h.set_attribute(b.switch_port, "aer_dev_correctable", bench::aer_text("aer_dev_correctable", 5));
                   },
                   {{"/boards/0/ports/0/pcie_errors", Json{{"correctable", 0}, {"nonfatal", nullptr}, {"fatal", 0}}},
                    {"/boards/0/ports/1/pcie_errors", Json{{"correctable", nullptr}, {"nonfatal", 0}, {"fatal", nullptr}}},
                    {"/boards/0/switch_pcie_errors", Json{{"correctable", 5}, {"nonfatal", 0}, {"fatal", 0}}}},
                   {{"ka720_pcie_errors_total{board=\"0\",role=\"nt_port0\",bdf=\"0000:14:00.0\",severity=\"nonfatal\"}", {}},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"nt_port0\",bdf=\"0000:14:00.0\",severity=\"correctable\"}", "0"},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"nt_port1\",bdf=\"0000:14:00.1\",severity=\"correctable\"}", {}},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"nt_port1\",bdf=\"0000:14:00.1\",severity=\"fatal\"}", {}},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"nt_port1\",bdf=\"0000:14:00.1\",severity=\"nonfatal\"}", "0"},
                    {"ka720_pcie_errors_total{board=\"0\",role=\"switch\",bdf=\"0000:13:00.0\",severity=\"correctable\"}", "5"}}}),
    [](const testing::TestParamInfo<LinkHealth>& row) { return std::string(row.param.name); });

// The counters are the kernel's, read anew by every run: what rose between
// two runs shows in the second, in every format.
TEST(Status, ErrorCountsThatRiseBetweenTwoRuns)
{
    FakeHost host;
    const auto b = bench::board_spec(0);
    host.add_board(b);
    // Left open after severity=, so each check adds the severity's quoted name and the closing
    // brace.
    const std::string series = "ka720_pcie_errors_total{board=\"0\",role=\"gpu0\",bdf=\"0000:11:00.0\",severity=";
    // Two successive states of GPU 0's counters: 3 then 250 correctable, and 0 then 1 fatal.
    const struct {
        uint64_t correctable, fatal;
        const char* table_line;
    } runs[] = {
        {3, 0, "0      0000:11:00.0  gpu0      16.0 GT/s  x16    16.0 GT/s  x16        3            0         0\n"},
        {250, 1, "0      0000:11:00.0  gpu0      16.0 GT/s  x16    16.0 GT/s  x16        250          0         1\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.correctable);
        // Rewritten before each round, and every format is asked afresh, so each run must read the
        // new counts.
        host.set_attribute(b.gpu0, "aer_dev_correctable", bench::aer_text("aer_dev_correctable", run.correctable));
        host.set_attribute(b.gpu0, "aer_dev_fatal", bench::aer_text("aer_dev_fatal", run.fatal));
        const Json json = Json::parse(host.run({"--format", "json"}, bench::status_program()).out);
        EXPECT_EQ(json["boards"][0]["gpus"][0]["pcie_errors"],
                  (Json{{"correctable", run.correctable}, {"nonfatal", 0}, {"fatal", run.fatal}}));
        const auto samples = prometheus_samples(host.run({"--format", "prometheus"}, bench::status_program()).out);
        // Counts are printed as plain integers: 250 reads "250".
        EXPECT_EQ(samples.at(series + "\"correctable\"}"), std::to_string(run.correctable));
        EXPECT_EQ(samples.at(series + "\"fatal\"}"), std::to_string(run.fatal));
        const std::string table = host.run({"--format", "table"}, bench::status_program()).out;
        // The whole row must match, so a wider count leaves the columns after it in place.
        EXPECT_NE(table.find(run.table_line), std::string::npos) << table;
    }
}

// --- does each switch still hold its configuration? -----------------------

// A switch reset: every register the configuration stored is back to 0.
void reset_switch(FakeHost& host, const std::string& switch_bdf)
{
    // Four blocks times five offsets: twenty words of the fake switch window set to 0.
    for (const uint32_t block : {0x3C000u, 0x3D000u, 0x3E000u, 0x3F000u})
        for (const uint32_t offset : {0x070u, 0xC3Cu, 0xC40u, 0xD94u, 0xDB4u})
            host.set_switch_word(switch_bdf, block + offset, 0);
}

void clear_command_bits(FakeHost& host, const std::string& bdf)
{
    // Opened for both reading and writing, so the file is changed in place rather than truncated.
    std::fstream config(host.device_path(bdf, "config"), std::ios::in | std::ios::out | std::ios::binary);
    // Offset 4 of a PCI configuration space is the command register. These two bytes,
    // little-endian, make it 0x0400, where a configured port reads 0x0406.
    config.seekp(4);
    config.write("\x00\x04", 2);
}

Json mismatch(const char* offset, const char* expected, const char* actual)
{
    // Offsets and values in the report's own text form: lower-case hex offsets and eight-digit
    // words.
    return Json{{"offset", offset}, {"expected", expected}, {"actual", actual}};
}

// What a reset board 0 shows: every store's register is 0 again.
std::vector<Json> reset_board0()
{
    // Listed in the order the report gives them; the JSON arrays are compared with ==, so order
    // counts.
    return {
        mismatch("0x3c070", "0x00000837", "0x00000000"), mismatch("0x3d070", "0x00000837", "0x00000000"),
        mismatch("0x3e070", "0x00000837", "0x00000000"), mismatch("0x3f070", "0x00000837", "0x00000000"),
        mismatch("0x3ed94", "0x00001101", "0x00000000"), mismatch("0x3fc40", "0x00000200", "0x00000000"),
        mismatch("0x3fdb4", "0x00000001", "0x00000000"), mismatch("0x3cd94", "0x00001201", "0x00000000"),
        mismatch("0x3dc40", "0x00000208", "0x00000000"), mismatch("0x3ddb4", "0x00000001", "0x00000000"),
    };
}

// Two configured boards, then something happens behind the tool's back.
struct HeldConfiguration {
    const char* name;
    std::function<void(FakeHost&)> arrange;
    // The exit status expected of both runs.
    int status;
    std::vector<Json> mismatches[2]; // per board; null: not compared
    // Per board and port: whether the NT port reads as enabled.
    bool enabled[2][2];
    // Whether the driver's directory is present.
    bool driver_loaded;
};

class StatusOfTheConfiguration : public testing::TestWithParam<HeldConfiguration> {};

TEST_P(StatusOfTheConfiguration, SeesWhetherEachSwitchStillHoldsIt)
{
    const HeldConfiguration& c = GetParam();
    const auto b1 = bench::board_spec(1);
    FakeHost host;
    configured_boards(host, 2);
    c.arrange(host);
    // Snapshots of every device file and of the driver command count, taken before the runs and
    // compared after, so any write by the status program shows.
    const auto files = host.device_files();
    const std::size_t commands = host.driver_commands().size();

    // Only the JSON run is traced, and it must start no program at all.
    const WatchedRun json_run = watched_status(host, {"--format", "json"});
    const auto prometheus = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(json_run.result.status, c.status);
    EXPECT_EQ(prometheus.status, c.status);
    EXPECT_EQ(json_run.spawned, std::vector<std::string>{});

    const Json json = Json::parse(json_run.result.out);
    const auto samples = prometheus_samples(prometheus.out);
    bool all_configured = true;
    for (int board = 0; board < 2; ++board) {
        const auto b = bench::board_spec(board);
        const Json& reported = json["boards"][static_cast<std::size_t>(board)];
        // A board counts as configured exactly when no mismatch is expected for it.
        const bool configured = c.mismatches[board].empty();
        all_configured = all_configured && configured;
        EXPECT_EQ(reported["configured"], configured);
        // The switch answers in every case here; only what it holds changes.
        EXPECT_EQ(reported["responding"], true);
        EXPECT_EQ(reported["mismatches"], Json(c.mismatches[board]));
        EXPECT_EQ(samples.at("ka720_switch_configured" + board_labels(board, b.switch_port)),
                  configured ? "1" : "0");
        EXPECT_EQ(samples.at("ka720_switch_register_mismatches" + board_labels(board, b.switch_port)),
                  std::to_string(c.mismatches[board].size()));
        for (int port = 0; port < 2; ++port)
            EXPECT_EQ(reported["ports"][static_cast<std::size_t>(port)]["enabled"], c.enabled[board][port]);
    }
    EXPECT_EQ(json["all_configured"], all_configured);
    EXPECT_EQ(json["driver_loaded"], c.driver_loaded);
    // With the driver unloaded, GPU 0 also reads as unbound.
    EXPECT_EQ(json["boards"][0]["gpus"][0]["bound"], c.driver_loaded);
    EXPECT_EQ(samples.at("ka720_driver_loaded"), c.driver_loaded ? "1" : "0");
    // Board 1's port 0 is the port that an_NT_port_reset disables.
    EXPECT_EQ(samples.at("ka720_nt_port_enabled{board=\"1\",port=\"0\",bdf=\"" + b1.port0 + "\"}"),
              c.enabled[1][0] ? "1" : "0");

    // Nothing written: switch windows, config spaces, driver attributes, node file.
    EXPECT_EQ(host.device_files(), files);
    EXPECT_EQ(host.driver_commands().size(), commands);
    // The node file still reads as configured_boards left it.
    EXPECT_EQ(json_run.result.node_file(), "1\n");
}

// configured exits 0, and so does a word that differs from 0x00000837 only by 0x00100000, which
// still counts as held. Losing registers, an NT port or the driver exits 1.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusOfTheConfiguration,
    testing::Values(
        HeldConfiguration{"configured", [](FakeHost&) {}, 0, {{}, {}}, {{true, true}, {true, true}}, true},
        HeldConfiguration{"a_device_status_bit_set_by_the_hardware",
                          [](FakeHost& h) { h.set_switch_word(bench::board_spec(0).switch_port, 0x3E070, 0x00100837); },
                          0, {{}, {}}, {{true, true}, {true, true}}, true},
        HeldConfiguration{"board_0s_switch_reset",
                          [](FakeHost& h) { reset_switch(h, bench::board_spec(0).switch_port); }, 1,
                          {reset_board0(), {}}, {{true, true}, {true, true}}, true},
        HeldConfiguration{"one_wrong_register_on_board_1",
                          [](FakeHost& h) { h.set_switch_word(bench::board_spec(1).switch_port, 0x3DC40, 0x999); }, 1,
                          {{}, {mismatch("0x3dc40", "0x00000228", "0x00000999")}}, {{true, true}, {true, true}}, true},
        HeldConfiguration{"an_NT_port_reset", [](FakeHost& h) { clear_command_bits(h, bench::board_spec(1).port0); }, 1,
                          {{}, {}}, {{true, true}, {false, true}}, true},
        HeldConfiguration{"the_driver_unloaded", [](FakeHost& h) { h.remove_driver_directory(); }, 1, {{}, {}},
                          {{true, true}, {true, true}}, false}),
    [](const testing::TestParamInfo<HeldConfiguration>& row) { return std::string(row.param.name); });

TEST(Status, ADownLinkOutranksALostConfiguration)
{
    FakeHost host;
    host.add_board(bench::board_spec(0));
    auto second = bench::board_spec(1);
    second.port0_link = bench::link_down;
    host.add_board(second);
    // Node 0 this time; afterwards only board 1's switch is reset.
    ASSERT_EQ(host.run({"--set-node", "0"}).status, 0);
    reset_switch(host, second.switch_port);
    const auto files = host.device_files();
    const WatchedRun run = watched_status(host, {"--format", "prometheus"});
    // Board 1's port 0 is down and its switch has lost its configuration: the link wins with 128,
    // not 1.
    EXPECT_EQ(run.result.status, 128);
    EXPECT_EQ(run.spawned, std::vector<std::string>{});
    const auto samples = prometheus_samples(run.result.out);
    EXPECT_EQ(samples.at("ka720_link_up" + port_labels(1, 0, second.gpu0)), "0");
    // The lost configuration is still reported alongside the down link.
    EXPECT_EQ(samples.at("ka720_switch_configured" + board_labels(1, second.switch_port)), "0");
    EXPECT_EQ(host.device_files(), files);
}

TEST(Status, SpawnsNothingSoAnEmptyPathChangesNothing)
{
    FakeHost host;
    two_boards_one_down(host);
    const auto usual = host.run({"--format", "json"}, bench::status_program());
    RunOptions empty_path = bench::status_program();
    // An empty PATH leaves no program to find by name, and the output must stay the same.
    empty_path.path = "";
    const auto bare = host.run({"--format", "json"}, empty_path);
    EXPECT_EQ(bare.status, usual.status);
    EXPECT_EQ(bare.err, "");
    // Both outputs are parsed before comparing, so the content is compared, not the formatting.
    EXPECT_EQ(Json::parse(bare.out), Json::parse(usual.out));
}

TEST(Status, WritesNothingOnAReadOnlyTree)
{
    FakeHost host;
    two_boards_one_down(host);
    const auto before = host.device_files();
    const std::size_t commands = host.driver_commands().size();
    for (const char* format : {"json", "prometheus", "table"}) {
        RunOptions options = bench::status_program();
        options.read_only_tree = true; // a write into the PCI tree would fail
        const auto result = host.run({"--format", format}, options);
        EXPECT_EQ(result.status, 128) << format;
        EXPECT_EQ(result.err, "") << format;
        // Still "1\n": the node file is not rewritten.
        EXPECT_EQ(result.node_file(), "1\n");
        if (std::string(format) == "json") {
            // The switch windows were read through a read-only mapping.
            const Json json = Json::parse(result.out);
            // A null switch_error shows the window was read although the tree is read-only.
            EXPECT_TRUE(json["boards"][0]["switch_error"].is_null()) << result.out;
            EXPECT_EQ(json["boards"][0]["ports"][0]["link_up"], true);
        }
    }
    EXPECT_EQ(host.device_files(), before);
    EXPECT_EQ(host.driver_commands().size(), commands);
}

TEST(Status, NeverWaitsOnAConfigurationSpace)
{
    FakeHost host;
    configured_boards(host, 2);
    const std::string config = host.device_path(bench::board_spec(1).port1, "config");
    // Board 1 port 1's config file becomes a FIFO with no writer, so opening it to read would
    // block.
    fs::remove(config);
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    auto run = host.start({"--format", "json"}, bench::status_program());
    const bool ended = bench::wait_until([&] { return !run->running(); }, std::chrono::seconds(10));
    const auto result = run->wait();
    ASSERT_TRUE(ended) << "waited on a FIFO";
    EXPECT_EQ(result.status, 1); // every link up, an NT port unreadable
    const Json json = Json::parse(result.out);
    // An unreadable config space reads as a disabled NT port, while the switch's configuration,
    // read from its window, stays held.
    EXPECT_EQ(json["boards"][1]["ports"][1]["enabled"], false);
    EXPECT_EQ(json["boards"][1]["configured"], true);
}

struct StatusRefusal {
    const char* name;
    int boards;
    // Whether the status program runs as root.
    bool as_root;
    // Adds one more function to the single board's five.
    bool extra_function;
    // Expected on standard error and in the JSON refusal's error field.
    const char* message;
};

class StatusRefusals : public testing::TestWithParam<StatusRefusal> {};

TEST_P(StatusRefusals, AreThoseOfTheTool)
{
    const StatusRefusal& c = GetParam();
    FakeHost host;
    host.add_boards(c.boards);
    if (c.extra_function) {
        // A network card at 0000:05:00.0 given new vendor and device words; the six_functions case
        // expects the program to count it with the board's five functions.
        auto nt = bench::network_card("0000:05:00.0");
        nt.vendor = "0x10b5\n";
        nt.device = "0x87b0\n";
        host.add_function(nt);
    }
    RunOptions options = bench::status_program();
    options.as_root = c.as_root;
    // No arguments: JSON, since standard output is not a terminal.
    auto result = host.run({}, options);
    // 255 is the status for each of these refusals.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    // The refusal object: schema version 1, the message, and a null detail.
    EXPECT_EQ(Json::parse(result.out), (Json{{"schema_version", 1}, {"error", c.message}, {"detail", nullptr}}));

    // With the same options in Prometheus format, nothing goes to standard output and the message
    // goes to standard error.
    result = host.run({"--format", "prometheus"}, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
}

// Messages are compared byte for byte, with spelling and capitals as the program writes them.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusRefusals,
    testing::Values(StatusRefusal{"not_root", 1, false, false, "Requires root privileges."},
                    StatusRefusal{"no_accelerator_function", 0, true, false, "No KA72 GPU found."},
                    StatusRefusal{"six_functions", 1, true, true, "Wrong topo, Please check your env!"}),
    [](const testing::TestParamInfo<StatusRefusal>& row) { return std::string(row.param.name); });

TEST(Status, UnknownFormatIsACommandLineError)
{
    FakeHost host;
    host.add_boards(1);
    const auto result = host.run({"--format", "xml"}, bench::status_program());
    EXPECT_EQ(result.status, 105); // CLI11's validation error
    EXPECT_EQ(result.out, "");
    // CLI11's own wording: the option name first, then the accepted choices in braces.
    EXPECT_EQ(result.err, "--format: xml not in {json,prometheus,table}\nRun with --help for more information.\n");
}

// --- the metrics helper the timer runs -------------------------------------

TEST(TextfileHelper, ReplacesTheMetricsFileAtomically)
{
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> arrange;
        // The path the helper is given in KA720_OPTICAL_STATUS.
        std::string status_program;
        // Whether the directory, with a stale file in it, exists before the helper runs.
        bool directory_exists;
        // The helper's exit status.
        int status;
        std::string says; // a line the file must hold
    };
    // A report with a link down is still written and gives 0. A refusal or a missing program gives
    // 1 and a ka720_status_up 0 sample whose reason label says why.
    const Case cases[] = {
        {"a report with a link down", two_boards_one_down, KA720_STATUS_TOOL, true, 0,
         "ka720_status_up 1\n"},
        {"the directory missing", two_boards_one_down, KA720_STATUS_TOOL, false, 0,
         "ka720_boards 2\n"},
        {"the status program refusing", [](FakeHost& h) { h.add_boards(0); }, KA720_STATUS_TOOL,
         true, 1, "ka720_status_up{reason=\"No KA72 GPU found.\"} 0\n"},
        {"the status program missing", [](FakeHost& h) { h.add_boards(1); },
         "/usr/local/bin/no-such-status", true, 1,
         "ka720_status_up{reason=\"/usr/local/bin/no-such-status is not installed\"} 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        c.arrange(host);
        const std::string directory = host.root() + "/textfile/node-exporter";
        if (c.directory_exists) {
            fs::create_directories(directory);
            // A stale file the helper must replace; the check below makes sure it is gone.
            std::ofstream(directory + "/ka720.prom") << "ka720_boards 7\n"; // stale
        }
        // The helper runs under sh with the target file as its argument and the status program's
        // path in its environment.
        const auto result = host.run_shell("KA720_OPTICAL_STATUS=" + c.status_program + " sh "
                                           KA720_TEXTFILE_SCRIPT " " + directory + "/ka720.prom");
        EXPECT_EQ(result.status, c.status) << result.err;
        // In every case, failures included, the file exists afterwards.
        const std::string text = bench::read_text(directory + "/ka720.prom");
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("ka720_boards 7"), std::string::npos) << text;
        // Called only for its own checks of the format; the returned samples are not used.
        prometheus_samples(text);
        expect_promtool_accepts(host, text);
        // The file must be readable by others.
        EXPECT_EQ(fs::status(directory + "/ka720.prom").permissions() & fs::perms::others_read,
                  fs::perms::others_read);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(directory))
            files.push_back(entry.path().filename());
        EXPECT_EQ(files, std::vector<std::string>{"ka720.prom"}); // no temporary file left
    }
}

TEST(TextfileHelper, LeavesThePreviousFileWhenAWholeOneCannotBeWritten)
{
    struct Case {
        const char* name;
        int boards; // 0: the status program refuses, and the helper writes the reason
    };
    // Either a report of two configured boards, or a refusal from a host with no boards.
    for (const Case& c : {Case{"a report", 2}, Case{"a refusal", 0}}) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        if (c.boards > 0)
            configured_boards(host, c.boards);
        const std::string directory = host.root() + "/textfile";
        fs::create_directories(directory);
        // A 64 KiB tmpfs over the directory gives a file system the test can fill; mounting needs
        // root.
        ASSERT_EQ(::mount("bench-full", directory.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
        const std::string previous = "ka720_boards 7\n";
        // The previous file is written before the filling, so it exists whole.
        std::ofstream(directory + "/ka720.prom") << previous;
        const int filler = ::open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'x');
        // Writes 4 KiB blocks until a write returns 0 or fails, leaving no room for a new file.
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
        const auto result = host.run_shell("KA720_OPTICAL_STATUS=" KA720_STATUS_TOOL " sh " KA720_TEXTFILE_SCRIPT
                                           " " + directory + "/ka720.prom");
        // 1 whether it was the report or the refusal that could not be written.
        EXPECT_EQ(result.status, 1);
        // The status program's own word when its report did not fit, the
        // helper's in any case.
        if (c.boards > 0) {
            EXPECT_NE(result.err.find("the report is not whole: Error: standard output: No space "
                                      "left on device"),
                      std::string::npos)
                << result.err;
        }
        EXPECT_NE(result.err.find("ka720.prom left as it was\n"), std::string::npos) << result.err;
        // The previous content stays byte for byte.
        EXPECT_EQ(bench::read_text(directory + "/ka720.prom"), previous);
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(directory))
            files.insert(entry.path().filename());
        // Only the filler and the previous file remain.
        EXPECT_EQ(files, (std::set<std::string>{"filler", "ka720.prom"})); // no temporary file left
        ::umount(directory.c_str());
    }
}

} // namespace
