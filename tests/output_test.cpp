// Where the output goes never stops or misdirects a configuration: a reader
// that stops early or a full device costs the output (status 1, said once on
// standard error), and closed standard descriptors never receive a file the
// run opens.

#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bench::FakeHost;
using bench::RunOptions;

// Runs the program inside a shell that arranges its descriptors.
RunOptions through_shell(const std::string& script, const std::string& program = KA720_TOOL)
{
    RunOptions options;
    options.program = program;
    options.wrapper = {"/bin/bash", "-c", script, "bash"};
    return options;
}

// The last store of every switch made, every window and the node id sent.
void expect_every_board_configured(FakeHost& host, int boards, int node)
{
    for (int index = 0; index < boards; ++index)
        EXPECT_EQ(host.switch_word(bench::board_spec(index).switch_port, 0x3DDB4), 1u) << index;
    EXPECT_EQ(host.driver_commands().size(), static_cast<std::size_t>(2 * boards + 1));
    EXPECT_EQ(host.driver().node(), node);
}

TEST(Output, AReaderThatStopsEarlyCostsOnlyTheOutput)
{
    FakeHost host;
    host.add_boards(20);
    host.set_node_file("1\n");
    const auto result = host.run(
        {"--print-reg"}, through_shell("\"$@\" | head -c1 > /dev/null; exit ${PIPESTATUS[0]}"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: standard output: Broken pipe\n");
    expect_every_board_configured(host, 20, 1);
}

TEST(Output, AFullDeviceEndsWithStatusOne)
{
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"the topology, every link up", KA720_TOOL, {"--topo"}},
        {"the status program's metrics", KA720_STATUS_TOOL, {"--format", "prometheus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add_boards(2);
        host.set_node_file("1\n");
        if (c.program == KA720_STATUS_TOOL) {
            ASSERT_EQ(host.run({}).status, 0);
        }
        const auto result = host.run(c.arguments, through_shell("exec \"$@\" > /dev/full", c.program));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error: standard output: No space left on device\n");
        expect_every_board_configured(host, 2, 1);
    }
}

TEST(Output, ClosedStandardDescriptorsNeverReceiveAFile)
{
    FakeHost reference;
    reference.add_boards(2);
    reference.set_node_file("1\n");
    ASSERT_EQ(reference.run({"--info", "--print-reg"}).status, 0);
    for (const char* closed : {"<&- >&-", ">&-"}) {
        SCOPED_TRACE(closed);
        FakeHost host;
        host.add_boards(2);
        host.set_node_file("1\n");
        const auto result = host.run({"--info", "--print-reg"},
                                     through_shell(std::string("exec \"$@\" ") + closed));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        for (int index = 0; index < 2; ++index) {
            const std::string switch_port = bench::board_spec(index).switch_port;
            EXPECT_EQ(host.read_bytes(host.device_path(switch_port, "resource0")),
                      reference.read_bytes(reference.device_path(switch_port, "resource0")));
        }
        EXPECT_EQ(fs::file_size(host.root() + "/run/ka720-optical/configuration.lock"), 0u);
        expect_every_board_configured(host, 2, 1);
    }
}

} // namespace

namespace {

// What the parent left (SIGCHLD ignored, as some supervisors do; SIGHUP and
// SIGINT ignored, as nohup and a background job do; a signal blocked;
// standard input a file) changes nothing: every command's
// status is known, and the commands the tool starts get /dev/null as
// standard input, no signal blocked and no signal ignored (but glibc's two
// reserved real-time signals, which its spawn leaves ignored in every
// program it starts).
TEST(InheritedState, ChangesNeitherTheResultNorTheCommands)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    RunOptions options;
    options.path = host.commands_wrapping(
        "setpci",
        // The masks read with builtins only: a shell waiting for a child of
        // its own blocks signals meanwhile.
        "{ /usr/bin/readlink /proc/$$/fd/0\n"
        "  while read -r line; do case $line in SigBlk:* | SigIgn:*) echo \"$line\" ;; esac; done < /proc/$$/status\n"
        "} >> /run/setpci-state\n"
        "exec \"$REAL\" \"$@\"");
    options.wrapper = {"/bin/sh", "-c",
                       "exec /usr/bin/env --ignore-signal=CHLD,HUP,INT --block-signal=USR1 \"$@\" < /etc/passwd",
                       "sh"};
    const auto result = host.run({}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(host.driver_commands(), bench::configuration_commands(host.boards(), 1));

    // Each setpci the run started (CAP_EXP.l, then COMMAND and its write for
    // each NT port) saw the same.
    std::istringstream state(bench::read_text(host.root() + "/run/setpci-state"));
    std::size_t runs = 0;
    for (std::string input, blocked, ignored; std::getline(state, input) && std::getline(state, blocked)
                                              && std::getline(state, ignored);
         ++runs) {
        EXPECT_EQ(input, "/dev/null");
        EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
        ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
        const unsigned long long mask = std::stoull(ignored.substr(8), nullptr, 16);
        EXPECT_EQ(mask & ~0x180000000ull, 0u) << ignored;
    }
    EXPECT_EQ(runs, 5u);
}

} // namespace
