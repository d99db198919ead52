// The units as an operator runs them: installed into a root where Debian's own
// systemd is PID 1, against a simulated host with two boards. Both programs
// run only through their units, under the units' hardening. Each check says
// what the journal said last when it fails.

#include "booted_system.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using bench::BootedSystem;
using bench::FakeHost;
using bench::wait_until;
using namespace std::chrono_literals;

const std::string daemon_unit = "ka720-optical.service";

class SystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> why = bench::why_no_booted_system())
            GTEST_SKIP() << "cannot boot systemd here: " << *why;
        host.add_boards(2);
        host.set_node_file("0\n");
        system = std::make_unique<BootedSystem>(host);
    }

    // What the driver has received so far.
    std::size_t commands() { return host.driver_commands().size(); }

    bool all_switches_programmed() const
    {
        for (int index = 0; index < 2; ++index) {
            if (host.switch_word(bench::board_spec(index).switch_port, 0x3DDB4) != 1u)
                return false;
        }
        return true;
    }

    // `systemctl start`, which returns once the unit has started (or failed).
    BootedSystem::Result start(const std::string& unit) const
    {
        return system->run("systemctl start " + unit);
    }

    FakeHost host;
    std::unique_ptr<BootedSystem> system;
};

// One configuration: two boards' windows and the node id.
constexpr std::size_t commands_per_configuration = 5;

TEST_F(SystemTest, StartReturnsOnceReadyWithEveryBoardConfigured)
{
    const auto started = start(daemon_unit);
    ASSERT_EQ(started.status, 0) << started.output << system->journal();
    // The configuration at start is done when start returns.
    EXPECT_EQ(commands(), commands_per_configuration) << system->journal();
    EXPECT_EQ(host.driver().node(), 0);
    EXPECT_TRUE(all_switches_programmed());
    EXPECT_EQ(system->property(daemon_unit, "ActiveState"), "active") << system->journal();
    EXPECT_EQ(bench::clock_masked(system->property(daemon_unit, "StatusText")),
              "Watching 2 boards; last pass HH:MM:SS: 2 boards configured");
}

TEST_F(SystemTest, ADriverNodeCreatedAfterwardsGivesOneMorePass)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    system->create_in_dev("norvane0");
    EXPECT_TRUE(wait_until([&] { return commands() == 2 * commands_per_configuration; }, 20s))
        << commands() << " commands" << system->journal();
    EXPECT_TRUE(wait_until([&] {
        return bench::clock_masked(system->property(daemon_unit, "StatusText"))
               == "Watching 2 boards; last pass HH:MM:SS: 2 boards configured";
    }, 20s, 50ms)) << system->property(daemon_unit, "StatusText") << system->journal();
}

// Restarted, the daemon finds the host configured and writes nothing; a
// register lost meanwhile is stored again, alone, and with it the driver's
// commands are sent again.
TEST_F(SystemTest, AKilledDaemonIsRestartedAndWritesOnlyWhatWasLost)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    const auto killed_at = std::chrono::steady_clock::now();
    system->run("kill -9 " + system->property(daemon_unit, "MainPID"));
    EXPECT_TRUE(wait_until([&] { return system->property(daemon_unit, "NRestarts") == "1"; }, 30s, 50ms))
        << system->journal();
    EXPECT_GE(std::chrono::steady_clock::now() - killed_at, 5s); // RestartSec
    EXPECT_TRUE(wait_until([&] {
        return bench::clock_masked(system->property(daemon_unit, "StatusText"))
               == "Watching 2 boards; last pass HH:MM:SS: configuration already in place on 2 boards; nothing written";
    }, 30s, 50ms)) << system->property(daemon_unit, "StatusText") << system->journal();
    EXPECT_EQ(commands(), commands_per_configuration);

    // Lost while no daemon runs (a running one would repair it itself).
    ASSERT_EQ(system->run("systemctl stop " + daemon_unit).status, 0) << system->journal();
    const std::string switch1 = bench::board_spec(1).switch_port;
    host.set_switch_word(switch1, 0x3DDB4, 0);
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    EXPECT_TRUE(all_switches_programmed());
    EXPECT_EQ(commands(), 2 * commands_per_configuration);
    const auto drift = system->run("journalctl --no-pager -o cat MESSAGE_ID=c5df4cf4a1f04298a2130551a55ddafe "
                                   "KA720_BOARD=1 PRIORITY=4");
    EXPECT_EQ(drift.output, "board 1 switch " + switch1 + ": register 0x3ddb4 held 0x00000000 (drift); stored "
                                                          "0x00000001\n")
        << system->journal();
}

TEST_F(SystemTest, StopEndsADaemonHeldByADriverThatDoesNotAnswer)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    host.driver().hold_commands();
    system->create_in_dev("norvane0");
    ASSERT_TRUE(wait_until([&] { return host.driver().held_writes() == 1; }, 20s)) << system->journal();
    const auto asked = std::chrono::steady_clock::now();
    const auto stopped = system->run("systemctl stop " + daemon_unit);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << system->journal();
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    EXPECT_EQ(system->property(daemon_unit, "ActiveState"), "inactive") << system->journal();
    EXPECT_EQ(system->property(daemon_unit, "Result"), "success") << system->journal();
    host.driver().release_commands();
}

// Under systemd, what the tool tells goes to the journal as entries an
// operator can ask for by switch, by kind and by node id, and journalctl -x
// explains each kind from the catalog.
TEST_F(SystemTest, TheJournalFindsABoardsFailureByItsSwitch)
{
    const std::string silent_switch = bench::board_spec(1).switch_port;
    host.set_switch_word(silent_switch, 0x3F078, 0xFFFFFFFF);
    host.set_switch_word(silent_switch, 0x3D078, 0xFFFFFFFF);
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    const std::string told = "Error: board 1 switch " + silent_switch
                             + " does not answer (link word ffffffff); nothing stored\n";
    const auto by_switch = system->run("journalctl --no-pager -o cat KA720_PCI_ADDRESS=" + silent_switch);
    EXPECT_EQ(by_switch.output, told) << system->journal();
    const auto by_kind = system->run(
        "journalctl --no-pager -o cat MESSAGE_ID=0ad1b52da11640bd94d141f04ec578df KA720_BOARD=1 "
        "KA720_NODE_ID=0 PRIORITY=3 SYSLOG_IDENTIFIER=ka720-optical");
    EXPECT_EQ(by_kind.output, told) << system->journal();
    const auto explained = system->run("journalctl --no-pager -x KA720_PCI_ADDRESS=" + silent_switch);
    EXPECT_NE(explained.output.find("Subject: KA720 switch does not answer"), std::string::npos)
        << explained.output;
    EXPECT_NE(explained.output.find("it is held in\n░░ reset, without power or gone from the bus."),
              std::string::npos)
        << explained.output;
    // The board that answered was configured, which only the journal records.
    const auto configured = system->run("journalctl --no-pager -o cat MESSAGE_ID=ca3ada162bd643d4b4eb28e60d520dec");
    EXPECT_EQ(configured.output, "Board 0 (switch " + bench::board_spec(0).switch_port + ") configured\n")
        << system->journal();
}

TEST_F(SystemTest, WithoutANodeFileTheDaemonIsSkipped)
{
    fs::remove(host.node_file_path());
    const auto started = start(daemon_unit);
    EXPECT_EQ(started.status, 0) << started.output << system->journal();
    EXPECT_EQ(system->property(daemon_unit, "ActiveState"), "inactive") << system->journal();
    EXPECT_EQ(system->property(daemon_unit, "ConditionResult"), "no");
    EXPECT_EQ(commands(), 0u);
}

// The timestamp of the metrics file, or 0 when it has none.
long report_time(const std::string& text)
{
    const std::string name = "\nka720_status_last_run_timestamp_seconds ";
    const std::size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}

TEST_F(SystemTest, TheMetricsTimerRefreshesTheTextfile)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    ASSERT_EQ(start("ka720-optical-status.timer").status, 0) << system->journal();
    const std::string metrics = system->path("/var/lib/prometheus/node-exporter/ka720.prom");
    long first = 0;
    EXPECT_TRUE(wait_until([&] {
        const std::string text = bench::read_text(metrics);
        first = report_time(text);
        return first > 0 && text.find("\nka720_link_up{") != std::string::npos;
    }, 20s)) << bench::read_text(metrics) << system->journal();
    EXPECT_NE(bench::read_text(metrics).find("\nka720_status_up 1\n"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return report_time(bench::read_text(metrics)) > first; }, 20s))
        << bench::read_text(metrics) << system->journal();
}

// A link that drops for three seconds is counted by the daemon's watch, and
// the metrics timer's textfile carries the count to the node exporter.
TEST_F(SystemTest, AFlapIsCountedIntoTheTextfile)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    ASSERT_EQ(start("ka720-optical-status.timer").status, 0) << system->journal();
    const auto board = bench::board_spec(0);
    host.set_switch_word(board.switch_port, 0x3D078, 0);
    std::this_thread::sleep_for(3s);
    host.set_switch_word(board.switch_port, 0x3D078, bench::link_up_x8);
    const std::string metrics = system->path("/var/lib/prometheus/node-exporter/ka720.prom");
    const std::string port = "{board=\"0\",port=\"1\",gpu=\"" + board.gpu1 + "\"} 1\n";
    EXPECT_TRUE(wait_until([&] {
        const std::string text = bench::read_text(metrics);
        return text.find("\nka720_link_down_transitions_total" + port) != std::string::npos
               && text.find("\nka720_link_up_transitions_total" + port) != std::string::npos;
    }, 40s)) << bench::read_text(metrics) << system->journal();
    EXPECT_NE(bench::read_text(metrics).find("\nka720_daemon_watching 1\n"), std::string::npos);
}

// The unit's watchdog is in effect: a daemon that stops looking is killed
// and started again (the watchdog's time shortened here so as not to wait a
// minute and a half).
TEST_F(SystemTest, ADaemonThatStopsWatchingIsRestartedByTheWatchdog)
{
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    EXPECT_EQ(system->property(daemon_unit, "WatchdogUSec"), "1min 30s");
    ASSERT_EQ(system->run("systemctl stop " + daemon_unit).status, 0) << system->journal();
    const fs::path drop_in = system->path("/etc/systemd/system/" + daemon_unit + ".d");
    fs::create_directories(drop_in);
    std::ofstream(drop_in / "watchdog.conf") << "[Service]\nWatchdogSec=3s\n";
    ASSERT_EQ(system->run("systemctl daemon-reload").status, 0);
    ASSERT_EQ(start(daemon_unit).status, 0) << system->journal();
    // Alive while it looks.
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(system->property(daemon_unit, "NRestarts"), "0") << system->journal();
    system->run("kill -STOP " + system->property(daemon_unit, "MainPID"));
    EXPECT_TRUE(wait_until([&] { return system->property(daemon_unit, "NRestarts") == "1"; }, 30s, 100ms))
        << system->journal();
    EXPECT_NE(system->run("journalctl --no-pager -u " + daemon_unit).output.find("Watchdog timeout"),
              std::string::npos)
        << system->journal();
}

// The table of `systemd-analyze security` scores in docs/operating.md, by unit.
std::map<std::string, std::string> stated_exposure()
{
    std::map<std::string, std::string> scores;
    std::istringstream lines(bench::read_text(KA720_SOURCE_DIR "/docs/operating.md"));
    // | `ka720-optical.service` | 1.8 OK |
    for (std::string line; std::getline(lines, line);) {
        const std::size_t unit_end = line.find(".service` | ");
        const std::size_t score_end = line.rfind(" OK |");
        if (line.rfind("| `ka720-optical", 0) != 0 || unit_end == std::string::npos
            || score_end == std::string::npos || score_end < unit_end)
            continue;
        const std::size_t score = unit_end + 12;
        scores[line.substr(3, unit_end + 8 - 3)] = line.substr(score, score_end - score);
    }
    return scores;
}

TEST_F(SystemTest, HardeningScoresAreTheOnesTheDocumentsState)
{
    const auto stated = stated_exposure();
    ASSERT_EQ(stated.size(), 2u);
    for (const auto& [unit, score] : stated) {
        const auto analysed = system->run("systemd-analyze security --no-pager " + unit);
        EXPECT_NE(analysed.output.find("Overall exposure level for " + unit + ": " + score + " OK"),
                  std::string::npos)
            << analysed.output << system->journal();
    }
}

} // namespace
