// The P2P ping test: the host's pattern goes into each GPU's test word before
// the driver is asked for a peer read or write, and the word is read after.

#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using bench::DriverCommand;
using bench::FakeHost;
using bench::SimulatedDriver;

// Builds one GPU's output line as the tests expect it; for example line("G", "cafe0000") gives "G
// read mem 0x40000000: cafe0000\n", and each test joins the gpu0 line before the gpu1 line.
std::string line(const std::string& gpu, const char* word)
{
    return gpu + " read mem 0x40000000: " + word + "\n";
}

// One row per action and node; direction stays nullptr for actions that send no p2p_ping, and is
// otherwise "r" or "w", which appears as is in the expected command.
struct PingCase {
    const char* action;
    const char* node;
    const char* printed; // the word each GPU shows
    const char* direction; // the ping sent, if any
};

TEST(P2pPing, ServesEachActionOnBothGpus)
{
    const auto layout = bench::board_spec(0);
    // reset-data shows the node's own pattern (node 0 gives 2b7c0000, node 1 gives 2b7c1111),
    // read-data shows the preset cafe0000 unchanged, and p2p-read shows 5eed0001 on both nodes.
    const PingCase cases[] = {
        {"reset-data", "0", "2b7c0000", nullptr},
        {"reset-data", "1", "2b7c1111", nullptr},
        {"read-data", "0", "cafe0000", nullptr},
        {"p2p-read", "0", "5eed0001", "r"},  // the peer's word came back
        {"p2p-read", "1", "5eed0001", "r"},
        {"p2p-write", "0", "2b7c0000", "w"}, // the local pattern went out
        {"p2p-write", "1", "2b7c1111", "w"},
    };
    for (const PingCase& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " on node " + c.node);
        // A fresh host per row, so no test word, peer word or command log carries over from an
        // earlier case.
        FakeHost host;
        host.add_board(layout);
        // Both words start at 0xcafe0000, so read-data prints that value and the two pt_p2p_cfg
        // commands record it as the word present when they arrived.
        host.driver().set_test_word(layout.gpu0, 0xcafe0000);
        host.driver().set_test_word(layout.gpu1, 0xcafe0000);
        const auto result = host.run({"--set-node", c.node, "--p2p-ping", c.action});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, line(layout.gpu0, c.printed) + line(layout.gpu1, c.printed)
                                  + "Host Node ID: " + c.node + "\n");

        // Matches the reset-data rows: node "0" selects 0x2b7c0000 and any other node selects
        // 0x2b7c1111.
        const uint32_t pattern = std::string(c.node) == "0" ? 0x2b7c0000 : 0x2b7c1111;
        std::vector<DriverCommand> expected = {
            {layout.gpu0, "pt_p2p_cfg 0 21000000000", 0xcafe0000},
            {layout.gpu1, "pt_p2p_cfg 1 21800000000", 0xcafe0000},
        };
        // Only p2p-read and p2p-write add ping commands, one per GPU, between the two window
        // setups and the final node command.
        if (c.direction != nullptr) {
            // The pattern was in place when the command arrived; windows keep
            // all their digits.
            expected.push_back({layout.gpu0, std::string("p2p_ping ") + c.direction + " 21000000000",
                                pattern});
            expected.push_back({layout.gpu1, std::string("p2p_ping ") + c.direction + " 21800000000",
                                pattern});
        }
        // The final node command must see the word that was printed, parsed from hex; for example
        // "5eed0001" gives 0x5eed0001.
        const uint32_t final_word = std::stoul(c.printed, nullptr, 16);
        expected.push_back({layout.gpu0, std::string("node ") + c.node, final_word});
        EXPECT_EQ(host.driver_commands(), expected);
        // Only a write leaves the pattern in gpu1's peer word.
        if (std::string(c.action) == "p2p-write") {
            EXPECT_EQ(host.driver().peer_word(layout.gpu1), pattern);
        }
    }
}

TEST(P2pPing, PingsGoThroughTheDevicePathAndTheRestThroughTheDriver)
{
    FakeHost host;
    const auto layout = bench::board_spec(0);
    host.add_board(layout);
    host.separate_driver_path(layout.gpu0);
    host.separate_driver_path(layout.gpu1);
    EXPECT_EQ(host.run({"--set-node", "0", "--p2p-ping", "p2p-read"}).status, 0);
    // With separate driver paths, driver_commands holds only the two p2p_ping commands, while the
    // itr_debug files hold the commands sent the other way.
    std::vector<std::string> through_device;
    for (const DriverCommand& command : host.driver_commands())
        through_device.push_back(command.gpu + " " + command.line);
    EXPECT_EQ(through_device, (std::vector<std::string>{layout.gpu0 + " p2p_ping r 21000000000",
                                                        layout.gpu1 + " p2p_ping r 21800000000"}));
    // Each plain file holds the last command sent through the driver's path.
    const std::string driver = host.root() + "/sys_bus_pci/drivers/norvane/";
    const auto last0 = host.read_bytes(driver + layout.gpu0 + "/itr_debug");
    const auto last1 = host.read_bytes(driver + layout.gpu1 + "/itr_debug");
    // gpu0's last command through the driver path was "node 0", and gpu1's was its pt_p2p_cfg, so
    // the pings reached neither file.
    EXPECT_EQ(std::string(last0.begin(), last0.end()), "node 0\n");
    EXPECT_EQ(std::string(last1.begin(), last1.end()), "pt_p2p_cfg 1 21800000000\n");
}

TEST(P2pPing, AnythingButTheFourActionsIsRefusedBeforeAnythingIsTouched)
{
    // Matching is exact: a different case, a trailing space and partial or unknown words are all
    // refused.
    for (const char* action : {"P2P-READ", "p2p-read ", "ping", "read"}) {
        SCOPED_TRACE(action);
        FakeHost host;
        host.add_boards(2);
        const auto layout = bench::board_spec(0);
        // The switch window as it was before the run, compared afterwards byte for byte.
        const auto window = host.read_bytes(host.device_path(layout.switch_port, "resource0"));
        // --info and --topo come before the bad action, yet the checks below show that neither
        // ran.
        const auto result = host.run({"--set-node", "0", "--info", "--topo", "--p2p-ping", action});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "--ping-p2p: required Text(eg：p2p-read or p2p-write or reset-data "
                              "or read-data)\n");
        // Nothing was touched: no driver command, the same window bytes, the command register
        // still 0x0400 and the test word still 0.
        EXPECT_TRUE(host.driver_commands().empty());
        EXPECT_EQ(host.read_bytes(host.device_path(layout.switch_port, "resource0")), window);
        EXPECT_EQ(host.command_register(layout.port0), 0x0400);
        EXPECT_EQ(host.driver().test_word(layout.gpu0), 0u);
    }
}

TEST(P2pPing, EmptyActionRunsNoTest)
{
    FakeHost host;
    host.add_boards(1);
    // An empty action prints no GPU lines and sends no ping, but the node line still appears.
    const auto result = host.run({"--set-node", "0", "--p2p-ping", ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Host Node ID: 0\n");
}

} // namespace
