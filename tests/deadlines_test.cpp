// Waits with deadlines: a driver that leaves a write unanswered and an lspci
// that hangs on a configuration space that never answers each cost one
// deadline, are named, and never hold the host: the run ends with its status
// and the configuration lock is free again.

#include "fake_host.hpp"
#include "util/shell_runner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using bench::FakeHost;
using bench::wait_until;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string deadline_text = std::to_string(command_deadline.count()) + " s";

// How long a run that meets one hung command may take: the deadline, the
// half second a killed child is waited for, and room for a loaded machine.
constexpr auto hung_run_limit = 2 * command_deadline + 1s;

struct TimedRun {
    bench::RunResult result;
    Clock::duration took;
};

// Runs the tool until it has ended, then lets the driver answer again so that
// a writer killed in it can go, and only then collects what it printed.
TimedRun run_against(FakeHost& host, const std::vector<std::string>& arguments,
                     const bench::RunOptions& options = {})
{
    const auto started = Clock::now();
    auto run = host.start(arguments, options);
    const bool ended = wait_until([&] { return !run->running(); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(hung_run_limit + 20s));
    const auto took = Clock::now() - started;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(host.configuration_lock_free());
    host.driver().release_commands();
    return {run->wait(), took};
}

TEST(Deadlines, AWedgedDriverCostsOneDeadlineAndWhatWasNotSentIsNamed)
{
    FakeHost host;
    host.add_boards(2);
    host.set_node_file("1\n");
    host.driver().wedge();

    const TimedRun run = run_against(host, {});
    EXPECT_GE(run.took, command_deadline);
    EXPECT_LT(run.took, hung_run_limit);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, ""); // no node id shown that the driver did not take
    EXPECT_EQ(run.result.err,
              "Error: command did not end within " + deadline_text
                  + " and was killed: echo pt_p2p_cfg 0 21000000000 > "
                    "/sys/bus/pci/drivers/norvane/0000:11:00.0/itr_debug\n"
                    "Error: not sent, since the driver did not answer: \"pt_p2p_cfg 1 21800000000\" to "
                    "0000:12:00.0, \"pt_p2p_cfg 2 23000000000\" to 0000:21:00.0, \"pt_p2p_cfg 3 23800000000\" "
                    "to 0000:22:00.0, \"node 1\" to 0000:11:00.0\n");
    // The switches need no driver: both were programmed.
    for (int index = 0; index < 2; ++index)
        EXPECT_EQ(host.switch_word(bench::board_spec(index).switch_port, 0x3DDB4), 1u);

    // With the driver answering again, the next run configures everything.
    const std::size_t sent_before = host.driver_commands().size();
    EXPECT_EQ(host.run({}).status, 0);
    const auto all = host.driver_commands();
    EXPECT_EQ(std::vector<bench::DriverCommand>(all.begin() + static_cast<long>(sent_before), all.end()),
              bench::configuration_commands(host.boards(), 1));
}

// A caller (a shell's $(...), a monitoring agent, systemd) waits for the end
// of the tool's output and for its status. Against a driver whose reads and
// writes all hang, at 8 boards, it gets both within two deadlines and a
// second: the first read that times out costs the one deadline, nothing
// else is asked of the driver, a killed reader stuck in the driver holds
// none of the caller's pipes, and no command gets a descriptor that the
// caller passed.
TEST(Deadlines, ACallerWaitsOneBoundedDeadlineForAWedgedDriverWhateverTheBoards)
{
    FakeHost host;
    host.add_boards(8);
    host.set_node_file("1\n");
    host.driver().wedge(bench::SimulatedDriver::Wedged::reads_and_writes);
    bench::RunOptions options;
    options.wrapper = {"/bin/sh", "-c", "exec 7</dev/null; exec \"$@\"", "sh"};
    options.path = host.commands_wrapping(
        "lspci", "if [ -e /proc/$$/fd/7 ]; then echo 'lspci got descriptor 7' >&2; fi\nexec \"$REAL\" \"$@\"");

    const auto started = Clock::now();
    auto run = host.start({}, options);
    const bool ended = wait_until([&] { return !run->running() && !run->streams_open(); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(hung_run_limit + 20s));
    const auto took = Clock::now() - started;
    EXPECT_TRUE(ended);
    EXPECT_LT(took, hung_run_limit);
    EXPECT_TRUE(host.configuration_lock_free());
    host.driver().release_commands();
    const bench::RunResult result = run->wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string not_sent;
    for (const bench::BoardSpec& board : host.boards()) {
        for (const auto& [gpu, window] : {std::pair{board.gpu0, board.port0_bar2}, std::pair{board.gpu1, board.port1_bar2}}) {
            char line[96];
            std::snprintf(line, sizeof line, "\"pt_p2p_cfg <minor not read> %llx\" to %s, ",
                          static_cast<unsigned long long>(window), gpu.c_str());
            not_sent += line;
        }
    }
    EXPECT_EQ(result.err, "Error: command did not end within " + deadline_text
                              + " and was killed: cat /sys/bus/pci/drivers/norvane/0000:11:00.0/minor\n"
                                "Error: not sent, since the driver did not answer: "
                              + not_sent + "\"node 1\" to 0000:11:00.0\n");
    // The switches need no driver: every one was programmed.
    for (const bench::BoardSpec& board : host.boards())
        EXPECT_EQ(host.switch_word(board.switch_port, 0x3DDB4), 1u) << board.switch_port;
}

// Under systemd, the look-up's timeout names its board in the journal.
TEST(Deadlines, AnLspciThatHangsIsEndedAndNothingIsConfigured)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    // A configuration space that never answers: opening it blocks.
    const std::string config = host.device_path(bench::board_spec(0).gpu0, "config");
    fs::remove(config);
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    const auto before = host.device_files();
    const bench::JournalSocket journal(host);

    const TimedRun run = run_against(host, {}, bench::journal_stream());
    EXPECT_GE(run.took, command_deadline);
    EXPECT_LT(run.took, hung_run_limit);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, "Error: no 32G memory region found for 0000:11:00.0 (unassigned, or lspci "
                              "cannot read it); nothing configured.\n");
    EXPECT_EQ(run.result.err, "");
    const auto timed_out = journal.entries_of("3a20b91fe96241fb98ff92680d32f9b1", 1);
    ASSERT_EQ(timed_out.size(), 1u);
    EXPECT_EQ(timed_out[0].at("MESSAGE"), "Error: command did not end within " + deadline_text
                                              + " and was killed: lspci -s 0000:11:00.0 -vvv | grep size=32G | "
                                                "awk '{print $5}'");
    EXPECT_EQ(timed_out[0].at("KA720_BOARD"), "0");
    EXPECT_EQ(timed_out[0].at("KA720_PCI_ADDRESS"), bench::board_spec(0).switch_port);
    EXPECT_EQ(timed_out[0].at("KA720_NODE_ID"), "1");
    EXPECT_EQ(host.device_files(), before);
    EXPECT_TRUE(host.driver_commands().empty());
}

// What a command says on standard error is passed on, but never costs the
// tool memory or time it does not have: a line without end is cut at 4 KiB,
// and a caller that stops reading standard error loses lines, not the run.
TEST(Deadlines, ACommandsStandardErrorIsBoundedInMemoryAndTime)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    bench::RunOptions options;
#ifdef KA720_SANITIZED
    // AddressSanitizer keeps freed memory aside to catch its later use, which
    // would count as the tool's; without that, what it holds is what is live.
    options.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=quarantine_size_mb=0"};
#endif
    const bench::RunResult usual = host.run({"--info"}, options);
    ASSERT_EQ(usual.status, 0) << usual.err;

    // 10 MiB without a line end, from each lspci.
    const std::string endless = host.commands_wrapping(
        "lspci", "/usr/bin/yes x | /usr/bin/tr -d '\\n' | /usr/bin/head -c 10485760 >&2\nexec \"$REAL\" \"$@\"");
    options.path = endless;
    const bench::RunResult cut = host.run({"--info"}, options);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out, usual.out);
    const std::string line = std::string(4096, 'x') + " [cut: longer than 4096 bytes]\n";
    ASSERT_FALSE(cut.err.empty());
    for (std::size_t at = 0; at < cut.err.size(); at += line.size())
        ASSERT_EQ(cut.err.compare(at, line.size(), line), 0) << "at " << at << ": " << cut.err.substr(at, 300);
    // Far less than one of those 10 MiB more than a usual run holds.
    EXPECT_LT(cut.max_resident_kib, usual.max_resident_kib + 2048);

    // Lines without end, from each lspci, to a caller that never reads them.
    options.path = host.commands_wrapping(
        "lspci", "/usr/bin/yes 'lspci: a message' | /usr/bin/head -c 1048576 >&2\nexec \"$REAL\" \"$@\"");
    options.error_unread = true;
    const auto started = Clock::now();
    auto run = host.start({"--info"}, options);
    EXPECT_TRUE(wait_until([&] { return !run->running(); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(hung_run_limit + 20s)));
    EXPECT_LT(Clock::now() - started, hung_run_limit);
    const bench::RunResult unread = run->wait();
    EXPECT_EQ(unread.status, 0);
    EXPECT_EQ(unread.out, usual.out);
}

} // namespace
