// The daemon's watch between its passes: every link transition counted and
// told, a switch that stops answering left alone, a configuration the switch
// lost put back within a look or two (at most three times an hour), or only
// counted when repairs are off, and what it counted left for the status
// program.

#include "daemon/watch_settings.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

namespace {

using bench::FakeHost;
using bench::wait_until;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string link_down_id = "d3aec12d158842bcb319536f28846c8a";
const std::string link_up_id = "2698dbc66d02470c8514ac7e8b0da8f2";
const std::string not_answering_id = "0ad1b52da11640bd94d141f04ec578df";
const std::string answers_again_id = "6ef3b6597473401587e4ca57683e792d";
const std::string repaired_id = "d830e7681fcb4ed2a5d15e7ebe121a6b";
const std::string limit_id = "1071c725be5a4f4b89ab339c99bdefc6";
const std::string not_repaired_id = "9b6d49ac61c8435088cf6521fb3cb293";

// A look every tenth of a second, so that the tests wait little.
constexpr const char* interval = "0.1";

TEST(WatchSettings, IntervalIsADecimalNumberOfSecondsFromATenthToAMinute)
{
    for (const auto& [text, milliseconds] : std::vector<std::pair<const char*, long>>{
             {"1", 1000}, {"0.1", 100}, {"60", 60000}, {"2.5", 2500}, {"0.25", 250}, {"060", 60000}}) {
        ASSERT_TRUE(parse_watch_interval(text)) << text;
        EXPECT_EQ(parse_watch_interval(text)->count(), milliseconds) << text;
    }
    for (const char* text : {"", "0", "0.09", "61", "60.01", "abc", "1e1", "-1", "+1", " 1", "1 ", "1.", ".5",
                             "1..2", "inf", "nan", "0x10"})
        EXPECT_FALSE(parse_watch_interval(text)) << text;
    EXPECT_EQ(parse_repair_setting("yes"), true);
    EXPECT_EQ(parse_repair_setting("no"), false);
    for (const char* text : {"", "Yes", "no ", "1", "true"})
        EXPECT_FALSE(parse_repair_setting(text)) << text;
}

class Watch : public testing::Test {
protected:
    void SetUp() override
    {
        for (int index = 0; index < 2; ++index) {
            bench::BoardSpec board = bench::board_spec(index);
            board.window_served = true;
            host.add_board(board);
        }
        host.set_node_file("1\n");
        host.create_in_dev("norvane0");
    }

    // The daemon as the unit starts it, under the journal, looking every
    // `interval`; returns once its start is done and it waits for events.
    void start(const std::vector<std::string>& environment = {})
    {
        bench::RunOptions options = bench::journal_stream();
        std::vector<std::string> wrapper = {"/usr/bin/env", std::string("KA720_WATCH_INTERVAL=") + interval};
        wrapper.insert(wrapper.end(), environment.begin(), environment.end());
        options.wrapper.insert(options.wrapper.begin(), wrapper.begin(), wrapper.end());
        daemon = host.start({"--daemon"}, options);
        ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }));
        ASSERT_TRUE(daemon->running()) << daemon->out() << daemon->err();
        // The first look has been recorded.
        ASSERT_TRUE(wait_until([&] { return record() != nullptr; }));
        commands_at_start = host.driver_commands().size();
        writes_at_start = host.driver().window_writes();
    }

    // What the daemon last recorded for the status program.
    Json record() const
    {
        std::ifstream file(host.root() + "/run/ka720-optical/watch.json");
        std::stringstream text;
        text << file.rdbuf();
        return text.str().empty() ? Json(nullptr) : Json::parse(text.str(), nullptr, false);
    }

    Json port(int board, int port) const
    {
        const Json now = record();
        return now.is_object() ? now["boards"][board]["ports"][port] : Json(nullptr);
    }

    Json board(int index) const
    {
        const Json now = record();
        return now.is_object() ? now["boards"][index] : Json(nullptr);
    }

    // A change the test makes to a switch's window, as the hardware would.
    // It goes through the window's file, so the window counts it among its
    // openings and pages written: tool_writes() leaves it out.
    void change(const std::string& switch_bdf, uint32_t offset, uint32_t value)
    {
        host.set_switch_word(switch_bdf, offset, value);
        ++changes;
    }

    // Openings of the windows for writing, and pages written, by the tool
    // since its start.
    bench::SimulatedDriver::WindowWrites tool_writes()
    {
        const auto now = host.driver().window_writes();
        return {now.openings - writes_at_start.openings - changes, now.pages - writes_at_start.pages - changes};
    }

    std::vector<bench::DriverCommand> commands_since_start() const
    {
        const auto all = host.driver_commands();
        return {all.begin() + static_cast<long>(commands_at_start), all.end()};
    }

    // Waits until `count` entries of `id` have been sent, and returns them.
    std::vector<bench::JournalSocket::Entry> entries(const std::string& id, std::size_t count)
    {
        return journal.entries_of(id, count, 10s);
    }

    FakeHost host;
    bench::JournalSocket journal{host};
    std::unique_ptr<bench::RunningTool> daemon;
    std::size_t commands_at_start = 0;
    bench::SimulatedDriver::WindowWrites writes_at_start;
    std::size_t changes = 0;
    const std::string switch0 = bench::board_spec(0).switch_port;
    const std::string switch1 = bench::board_spec(1).switch_port;
};

// A link that goes down and comes back is two transitions, each told once,
// with how long it was down; a second link and the other board are not
// touched by it.
struct Flaps {
    const char* name;
    int count;
    std::chrono::milliseconds down;
};

class WatchFlaps : public Watch, public testing::WithParamInterface<Flaps> {};

TEST_P(WatchFlaps, EveryTransitionIsCountedAndTold)
{
    const Flaps& flaps = GetParam();
    start();
    std::vector<double> down_for;
    for (int flap = 0; flap < flaps.count; ++flap) {
        const auto went = std::chrono::steady_clock::now();
        change(switch0, 0x3D078, 0);
        std::this_thread::sleep_for(flaps.down);
        change(switch0, 0x3D078, bench::link_up_x8);
        down_for.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - went).count());
        // Up long enough for two looks.
        std::this_thread::sleep_for(300ms);
    }
    const auto downs = entries(link_down_id, static_cast<std::size_t>(flaps.count));
    const auto ups = entries(link_up_id, static_cast<std::size_t>(flaps.count));
    ASSERT_EQ(downs.size(), static_cast<std::size_t>(flaps.count));
    ASSERT_EQ(ups.size(), static_cast<std::size_t>(flaps.count));
    const std::string gpu = bench::board_spec(0).gpu1;
    const std::string nt_port = bench::board_spec(0).port1;
    EXPECT_EQ(downs[0].at("MESSAGE"),
              "board 0 port 1 (GPU " + gpu + ", NT port " + nt_port + "): link down (link word 0x00000000)");
    EXPECT_EQ(downs[0].at("KA720_BOARD"), "0");
    EXPECT_EQ(downs[0].at("KA720_PCI_ADDRESS"), switch0);
    EXPECT_EQ(downs[0].at("KA720_PORT"), "1");
    EXPECT_EQ(downs[0].at("KA720_GPU_ADDRESS"), gpu);
    EXPECT_EQ(downs[0].at("KA720_NT_PORT_ADDRESS"), nt_port);
    EXPECT_EQ(downs[0].at("KA720_LINK_WORD"), "0x00000000");
    EXPECT_EQ(downs[0].at("PRIORITY"), "4");
    // Within a look (and the rounding to a tenth, and a loaded machine's delays).
    const double within = 0.1 + 0.05 + 0.1;
    EXPECT_NEAR(std::stod(ups[0].at("KA720_DOWN_SECONDS")), down_for[0], within);
    EXPECT_EQ(ups[0].at("MESSAGE"), "board 0 port 1 (GPU " + gpu + ", NT port " + nt_port + "): link up after "
                                        + ups[0].at("KA720_DOWN_SECONDS") + " s down (link word 0x00830000)");
    EXPECT_EQ(ups[0].at("KA720_LINK_WORD"), "0x00830000");

    ASSERT_TRUE(wait_until([&] { return port(0, 1)["up_transitions"] == flaps.count; }));
    const Json counted = port(0, 1);
    EXPECT_EQ(counted["down_transitions"], flaps.count);
    EXPECT_EQ(counted["link_up"], true);
    EXPECT_TRUE(counted["down_since"].is_null());
    EXPECT_NEAR(counted["down_seconds"].get<double>(), std::accumulate(down_for.begin(), down_for.end(), 0.0),
                flaps.count * within);
    EXPECT_GE(counted["last_transition"].get<double>(), record()["started"].get<double>());
    for (const auto& [board, port_index] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}}) {
        EXPECT_EQ(port(board, port_index)["down_transitions"], 0) << board << " " << port_index;
        EXPECT_EQ(port(board, port_index)["down_seconds"], 0.0);
    }
    // Each transition is one line on standard output too, and nothing was
    // written anywhere.
    std::size_t lines = 0;
    for (const char c : daemon->out())
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u * static_cast<std::size_t>(flaps.count)) << daemon->out();
    EXPECT_TRUE(commands_since_start().empty());
    EXPECT_EQ(tool_writes().openings, 0u);

    // The status program shows what the daemon counted.
    const std::string metrics = host.run({"--format", "prometheus"}, bench::status_program()).out;
    EXPECT_NE(metrics.find("\nka720_daemon_watching 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nka720_link_down_transitions_total{board=\"0\",port=\"1\",gpu=\"" + gpu + "\"} "
                           + std::to_string(flaps.count) + "\n"),
              std::string::npos)
        << metrics;
}

INSTANTIATE_TEST_SUITE_P(Watch, WatchFlaps,
                         testing::Values(Flaps{"down_for_three_seconds", 1, 3s}, Flaps{"three_in_a_row", 3, 400ms}),
                         [](const testing::TestParamInfo<Flaps>& row) { return std::string(row.param.name); });

// A register the switch lost is stored again alone, read back, and that
// board's peer windows go to the driver again; the other board is not
// touched, and the repair is told once.
TEST_F(Watch, ALostRegisterIsPutBackAloneWithItsBoardsDriverCommands)
{
    start();
    change(switch1, 0x3CC40, 0x12345678);
    const auto repaired = entries(repaired_id, 1);
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].at("MESSAGE"), "board 1 switch " + switch1
                                             + ": configuration repaired: register 0x3cc40 held 0x12345678, stored "
                                               "0x00000000");
    EXPECT_EQ(repaired[0].at("KA720_BOARD"), "1");
    EXPECT_EQ(repaired[0].at("KA720_REGISTERS"), "0x3cc40:0x12345678:0x00000000");
    EXPECT_EQ(host.switch_word(switch1, 0x3CC40), 0u);
    ASSERT_TRUE(wait_until([&] { return commands_since_start().size() == 2; }));
    EXPECT_EQ(commands_since_start(), bench::configuration_commands({host.boards()[1]}, std::nullopt));
    EXPECT_EQ(tool_writes().openings, 1u);
    EXPECT_EQ(tool_writes().pages, 1u);
    ASSERT_TRUE(wait_until([&] { return board(1)["repairs"] == 1; }));
    EXPECT_EQ(board(1)["drift_seen"], 1);
    EXPECT_EQ(board(0)["repairs"], 0);
    EXPECT_EQ(board(0)["drift_seen"], 0);
    EXPECT_EQ(daemon->out(), repaired[0].at("MESSAGE") + "\n");
    EXPECT_EQ(daemon->err(), "");
    // Released once the repair is done.
    EXPECT_TRUE(wait_until([&] { return host.configuration_lock_free(); }));
}

// An NT port disabled behind the daemon's back is enabled again, and its
// board's windows are sent again.
TEST_F(Watch, AnNtPortDisabledIsEnabledAgain)
{
    start();
    const std::string port = bench::board_spec(0).port1;
    host.set_command_register(port, 0x0400);
    // The NT ports are looked at every few seconds, not at every look.
    const auto repaired = journal.entries_of(repaired_id, 1, 30s);
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].at("MESSAGE"),
              "board 0 switch " + switch0 + ": configuration repaired: NT port " + port + " enabled again");
    EXPECT_EQ(host.command_register(port) & 0x6, 0x6);
    ASSERT_TRUE(wait_until([&] { return commands_since_start().size() == 2; }));
    EXPECT_EQ(commands_since_start(), bench::configuration_commands({host.boards()[0]}, std::nullopt));
    EXPECT_EQ(tool_writes().openings, 0u);
}

// With repairs off, the drift is counted and told once, and nothing is
// written.
TEST_F(Watch, WithRepairsOffDriftIsCountedAndNothingWritten)
{
    start({"KA720_REPAIR=no"});
    change(switch0, 0x3FC40, 0);
    const auto told = entries(not_repaired_id, 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at("MESSAGE"), "board 0 switch " + switch0
                                         + ": configuration drifted (register 0x3fc40 holds 0x00000000, not "
                                           "0x00000200); not repaired, since KA720_REPAIR=no");
    ASSERT_TRUE(wait_until([&] { return board(0)["drift_seen"] == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(board(0)["drift_seen"], 1);
    EXPECT_EQ(board(0)["repairs"], 0);
    EXPECT_EQ(record()["repair"], false);
    EXPECT_EQ(host.switch_word(switch0, 0x3FC40), 0u);
    EXPECT_TRUE(commands_since_start().empty());
    EXPECT_EQ(tool_writes().openings, 0u);
    EXPECT_EQ(journal.entries_of(not_repaired_id, 2, 100ms).size(), 1u);
}

// Three repairs an hour at most: a board that drifts a fourth time is left
// alone, said once at error priority, and shown.
TEST_F(Watch, AFourthDriftWithinTheHourIsLeftAlone)
{
    start();
    for (std::size_t drift = 1; drift <= 3; ++drift) {
        change(switch0, 0x3FC40, 0);
        ASSERT_EQ(entries(repaired_id, drift).size(), drift);
        ASSERT_TRUE(wait_until([&] { return commands_since_start().size() == 2 * drift; }));
        ASSERT_EQ(host.switch_word(switch0, 0x3FC40), 0x200u);
    }
    const auto openings = tool_writes().openings;
    const auto commands = host.driver_commands().size();
    change(switch0, 0x3FC40, 0);
    const auto limit = entries(limit_id, 1);
    ASSERT_EQ(limit.size(), 1u);
    EXPECT_EQ(limit[0].at("PRIORITY"), "3");
    EXPECT_EQ(limit[0].at("MESSAGE"),
              "board 0 switch " + switch0
                  + ": configuration drifted again after 3 repairs within the hour; left alone until the hour has "
                    "passed: look at the hardware (a reset, a retrain, a power event on the board)");
    ASSERT_TRUE(wait_until([&] { return board(0)["repair_limit_reached"] == true; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(host.switch_word(switch0, 0x3FC40), 0u);
    EXPECT_EQ(tool_writes().openings, openings);
    EXPECT_EQ(host.driver_commands().size(), commands);
    EXPECT_EQ(board(0)["repairs"], 3);
    EXPECT_EQ(board(0)["drift_seen"], 4);
    EXPECT_EQ(journal.entries_of(limit_id, 2, 100ms).size(), 1u);
    EXPECT_EQ(journal.entries_of(repaired_id, 4, 100ms).size(), 3u);
}

// A switch that reads all ones is not stored into: the watch says so once,
// and once again when it answers.
TEST_F(Watch, ASwitchThatReadsAllOnesIsLeftAlone)
{
    start();
    for (const uint32_t offset : {0x3F078u, 0x3D078u, 0x3FC40u})
        change(switch0, offset, 0xFFFFFFFF);
    const auto gone = entries(not_answering_id, 1);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].at("MESSAGE"),
              "board 0 switch " + switch0 + " does not answer (link word ffffffff); the watch stores nothing into it");
    ASSERT_TRUE(wait_until([&] { return board(0)["responding"] == false; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(tool_writes().openings, 0u);
    EXPECT_TRUE(commands_since_start().empty());
    // Its links did not change for the watch while it did not answer.
    EXPECT_EQ(port(0, 0)["down_transitions"], 0);

    // The links last, so that it answers only once it holds all it held.
    change(switch0, 0x3FC40, 0x200);
    change(switch0, 0x3D078, bench::link_up_x8);
    change(switch0, 0x3F078, bench::link_up_x4);
    const auto back = entries(answers_again_id, 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].at("MESSAGE"), "board 0 switch " + switch0 + " answers again");
    ASSERT_TRUE(wait_until([&] { return board(0)["responding"] == true; }));
    EXPECT_EQ(journal.entries_of(not_answering_id, 2, 100ms).size(), 1u);
    EXPECT_EQ(port(0, 0)["down_transitions"], 0);
}

// A switch that never held its configuration (a store that does not stick
// failed the pass) has lost nothing: the watch leaves it to the passes, and
// repairs nothing.
TEST(WatchOfABoardNeverConfigured, RepairsNothing)
{
    FakeHost host;
    bench::BoardSpec forgetful = bench::board_spec(0);
    forgetful.switch_lost_stores = {0x3FC40};
    host.add_board(forgetful);
    host.set_node_file("1\n");
    host.create_in_dev("norvane0");
    bench::RunOptions options;
    options.wrapper = {"/usr/bin/env", std::string("KA720_WATCH_INTERVAL=") + interval};
    const auto daemon = host.start({"--daemon"}, options);
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }));
    const auto openings = host.driver().window_writes().openings;
    const auto commands = host.driver_commands().size();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(host.driver().window_writes().openings, openings);
    EXPECT_EQ(host.driver_commands().size(), commands);
    const std::string record = bench::read_text(host.root() + "/run/ka720-optical/watch.json");
    EXPECT_NE(record.find("\"drift_seen\":0"), std::string::npos) << record;
    EXPECT_NE(record.find("\"repairs\":0"), std::string::npos) << record;
    EXPECT_EQ(daemon->out().find("repaired"), std::string::npos) << daemon->out();
}

// Settings that are not what they must be refuse the daemon before anything
// is written, naming the variable and what it may hold.
TEST(WatchSettingsOfTheDaemon, ARefusedSettingWritesNothing)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    const auto before = host.device_files();
    for (const auto& [setting, message] : std::vector<std::pair<std::string, std::string>>{
             {"KA720_WATCH_INTERVAL=0", "Error: KA720_WATCH_INTERVAL is \"0\"; it must be a number of seconds from "
                                        "0.1 to 60 (1 when unset).\n"},
             {"KA720_WATCH_INTERVAL=61", "Error: KA720_WATCH_INTERVAL is \"61\"; it must be a number of seconds from "
                                         "0.1 to 60 (1 when unset).\n"},
             {"KA720_WATCH_INTERVAL=abc", "Error: KA720_WATCH_INTERVAL is \"abc\"; it must be a number of seconds "
                                          "from 0.1 to 60 (1 when unset).\n"},
             {"KA720_WATCH_INTERVAL=", "Error: KA720_WATCH_INTERVAL is \"\"; it must be a number of seconds from "
                                       "0.1 to 60 (1 when unset).\n"},
             {"KA720_REPAIR=maybe", "Error: KA720_REPAIR is \"maybe\"; it must be yes or no (yes when unset).\n"}}) {
        bench::RunOptions options;
        options.wrapper = {"/usr/bin/env", setting};
        const bench::RunResult result = host.run({"--daemon", "--set-node", "0"}, options);
        EXPECT_EQ(result.status, 255) << setting;
        EXPECT_EQ(result.out, message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.node_file(), "1\n") << setting;
    }
    EXPECT_EQ(host.device_files(), before);
    EXPECT_TRUE(host.driver_commands().empty());
}

// The watch tells systemd it is alive at each look, and a daemon whose watch
// stopped tells it nothing more.
TEST_F(Watch, TellsTheWatchdogItIsAliveOnlyWhileItLooks)
{
    const bench::NotifySocket systemd(bench::notify_socket(host));
    start({"NOTIFY_SOCKET=" + bench::notify_socket(host), "WATCHDOG_USEC=400000"});
    // Once ready, every look (at most every quarter of the watchdog's time).
    while (systemd.next().rfind("READY=1", 0) != 0) {
    }
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(systemd.next(1s), "WATCHDOG=1");
    daemon->pause();
    std::string after_pause;
    // What was on its way when it stopped, then nothing.
    while (!(after_pause = systemd.next(1s)).empty()) {
    }
    EXPECT_EQ(systemd.next(1s), "");
    daemon->resume();
    EXPECT_EQ(systemd.next(), "WATCHDOG=1");
}

// A driver command that hangs does not stop the watch: the looks, and the
// watchdog's notices, go on while a pass waits on it.
TEST_F(Watch, GoesOnWhileADriverCommandHangs)
{
    const bench::NotifySocket systemd(bench::notify_socket(host));
    start({"NOTIFY_SOCKET=" + bench::notify_socket(host), "WATCHDOG_USEC=400000"});
    while (systemd.next().rfind("READY=1", 0) != 0) {
    }
    host.driver().hold_commands();
    daemon->create_in_dev("norvane1");
    ASSERT_TRUE(wait_until([&] { return host.driver().held_writes() == 1; }));
    change(switch0, 0x3D078, 0);
    EXPECT_EQ(entries(link_down_id, 1).size(), 1u);
    int alive = 0;
    for (const auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;)
        alive += systemd.next(200ms) == "WATCHDOG=1" ? 1 : 0;
    EXPECT_GE(alive, 3);
    EXPECT_EQ(host.driver().held_writes(), 1u);
    host.driver().release_commands();
}

} // namespace
