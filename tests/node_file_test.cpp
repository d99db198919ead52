// The host node id: stored with --set-node 0 or 1, otherwise taken from the
// host node file, whose first line must be exactly 0 or 1.

#include "fake_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using bench::FakeHost;

// Tests how the tool settles the host node id: a valid --set-node value is written to the node
// file and used, and otherwise the file's first line is read. Each case runs the tool on a fresh
// FakeHost with one board, then checks the exit status, the printed line, the node file left
// behind and what reached the driver. A second table checks that the status program's JSON report
// reaches the same id as the tool for every content. The last tests cover a node file that cannot
// be read and storing that happens before a later failure.
const char* const refusal = "Please set current host node id. (0 or 1).\n";

// One row of the table: the arguments, the node file before and after the run, and the id the
// driver must be given.
struct NodeCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> file_before; // no value: no node file
    std::optional<int> id_used;             // no value: refused with status 255
    // No value here means that no node file exists after the run.
    std::optional<std::string> file_after;
};

TEST(HostNode, ResolvedFromOptionOrFile)
{
    // An out-of-range --set-node value such as 2 or -1 is not stored; the file decides, and with
    // no file the run is refused.
    const NodeCase cases[] = {
        {"set 1, no directory chain", {"--set-node", "1"}, std::nullopt, 1, "1\n"},
        {"set 0 over 1", {"--set-node", "0"}, "1\n", 0, "0\n"},
        {"set 2 takes the file", {"--set-node", "2"}, "0\n", 0, "0\n"},
        {"set 2 without a file", {"--set-node", "2"}, std::nullopt, std::nullopt, std::nullopt},
        {"set -1 without a file", {"--set-node", "-1"}, std::nullopt, std::nullopt, std::nullopt},
        {"file holds 1", {}, "1\n", 1, "1\n"},
        {"file with blanks", {}, " 1 \n", 1, " 1 \n"},
        {"no file", {}, std::nullopt, std::nullopt, std::nullopt},
        {"empty file", {}, "", std::nullopt, ""},
        {"file holds 7", {}, "7\n", std::nullopt, "7\n"},
        {"file holds a", {}, "a\n", std::nullopt, "a\n"},
        {"file holds 10", {}, "10\n", std::nullopt, "10\n"},
        {"first line of 64+ characters", {}, "1" + std::string(70, ' ') + "\n", std::nullopt,
         "1" + std::string(70, ' ') + "\n"},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add_boards(1);
        if (c.file_before)
            host.set_node_file(*c.file_before);
        const auto result = host.run(c.arguments);
        // Checked for every case, so a refused run must leave the file exactly as it was, an empty
        // one included.
        EXPECT_EQ(result.node_file(), c.file_after);
        if (c.id_used) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "Host Node ID: " + std::to_string(*c.id_used) + "\n");
            EXPECT_EQ(host.driver().node(), c.id_used);
        } else {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, refusal);
            // A refusal must reach the driver with no command at all, not even the node.
            EXPECT_TRUE(host.driver_commands().empty());
        }
    }
}

// The tool reads the node file through cat, the status program directly; for
// every content they must reach the same id, or both none (an alert fires
// exactly when the tool would refuse).
TEST(HostNode, BothProgramsReadEveryContentAlike)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<int> id;
    };
    // The line limit is 63 characters counting the line end: "1" plus 61 blanks plus "\n" is
    // accepted, and one blank more is refused.
    const Case cases[] = {
        {"0", "0\n", 0},
        {"blanks around", " \t1 \n", 1},
        {"CR and LF", "1\r\n", 1},
        {"no line end", "1", 1},
        {"two lines", "1\n0\n", 1},
        {"a long second line", "0\n" + std::string(300, 'x') + "\n", 0},
        {"first line of 63 characters with its end", "1" + std::string(61, ' ') + "\n", 1},
        {"first line of 64 characters with its end", "1" + std::string(62, ' ') + "\n", std::nullopt},
        {"first line of 300 characters", "1" + std::string(299, ' ') + "\n", std::nullopt},
        {"a NUL after the id", std::string("1\0\n", 3), std::nullopt},
        {"a NUL on the second line", std::string("1\n\0\n", 4), 1},
        {"an empty first line", "\n1\n", std::nullopt},
        {"10", "10\n", std::nullopt},
    };
    const bench::RunOptions status = bench::status_program();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add_boards(1);
        host.set_node_file(c.text);
        const auto tool = host.run({});
        // The JSON has host_node_id null when no id is found, and that null is what the alert
        // reads.
        const auto report = nlohmann::json::parse(host.run({"--format", "json"}, status).out);
        if (c.id) {
            EXPECT_EQ(tool.out, "Host Node ID: " + std::to_string(*c.id) + "\n");
            EXPECT_EQ(report["host_node_id"], *c.id);
        } else {
            EXPECT_EQ(tool.out, refusal);
            EXPECT_TRUE(report["host_node_id"].is_null());
        }
    }
}

TEST(HostNode, UnreadableFileIsRefused)
{
    FakeHost host;
    host.add_boards(1);
    // A directory made at the node file's path makes reading it fail, and the tool must refuse
    // just as it does with no file.
    std::filesystem::create_directories(host.root() + "/usr_local/kz/etc/kz_node");
    const auto result = host.run({});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, refusal);
}

TEST(HostNode, StoredEvenWhenTheRunFailsLater)
{
    FakeHost empty_host;
    // With no boards the run ends with status 255, yet the node file has already been written.
    auto result = empty_host.run({"--set-node", "1"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "No KA72 GPU found.\n");
    EXPECT_EQ(result.node_file(), "1\n");

    FakeHost host;
    host.add_boards(1);
    // With the driver directory gone, the id is still stored before the run fails.
    host.remove_driver_directory();
    result = host.run({"--set-node", "0"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.node_file(), "0\n");
}

} // namespace
