// Link configuration: the register program, what lands in the switch's
// register window, the NT ports' COMMAND register and the peer windows sent to
// the driver.

#include "fake_host.hpp"
#include "switch/register_program.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>

namespace {

using bench::FakeHost;

KA720_Board known_board()
{
    KA720_Board board;
    board.gpu0_bdf = "0000:03:00.0";
    board.gpu0_bar0 = 0x3800000000;
    board.gpu1_bdf = "0001:3b:02.1";
    board.gpu1_bar0 = 0x12345678;
    board.switch_bdf = "0000:05:00.0";
    board.port0_bdf = "0000:06:00.0";
    board.port1_bdf = "0000:06:00.1";
    return board;
}

TEST(RegisterProgram, ReadsBothLinkWordsThenStoresInOrder)
{
    const RegisterProgram program = register_program(known_board());
    EXPECT_EQ(program.port0_link_word, 0x3F078u);
    EXPECT_EQ(program.port1_link_word, 0x3D078u);
    const std::vector<RegisterStore> expected = {
        {0x3C070, 0x837},      {0x3D070, 0x837},      {0x3E070, 0x837}, {0x3F070, 0x837},
        {0x3EC3C, 0},          {0x3EC40, 0},          {0x3ED94, 0x301}, // GPU 0 requester ID
        {0x3FC3C, 0},          {0x3FC40, 0x38},       {0x3FDB4, 1},
        {0x3CC3C, 0},          {0x3CC40, 0},          {0x3CD94, 0x3b41},
        {0x3DC3C, 0x12345678}, {0x3DC40, 0},          {0x3DDB4, 1},
    };
    EXPECT_EQ(program.stores, expected);
}

// The switch window as it must look after a configuration: the link words the
// switch reported, the program's stores, and zero everywhere else.
std::vector<uint8_t> expected_window(const bench::BoardSpec& layout, const KA720_Board& board)
{
    std::vector<uint8_t> bytes(bench::switch_window_bytes, 0);
    auto put = [&](uint32_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, 4); };
    put(0x3F078, layout.port0_link);
    put(0x3D078, layout.port1_link);
    put(0x3F074, layout.port0_capabilities);
    put(0x3D074, layout.port1_capabilities);
    for (const RegisterStore& store : register_program(board).stores)
        put(store.offset, store.value);
    return bytes;
}

// The nonzero words of a window, by offset, so that a difference reads well.
std::map<uint32_t, uint32_t> words_of(const std::vector<uint8_t>& bytes)
{
    std::map<uint32_t, uint32_t> words;
    for (uint32_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        uint32_t word = 0;
        std::memcpy(&word, &bytes[offset], 4);
        if (word != 0)
            words[offset] = word;
    }
    return words;
}

TEST(LinkConfiguration, SwitchWindowHoldsExactlyTheProgramForEitherNode)
{
    for (const char* node : {"0", "1"}) {
        FakeHost host;
        bench::BoardSpec layout = bench::board_spec(0);
        layout.gpu1_bar0 = 0xc0000000; // below 4 GiB: the high half is 0
        host.add_board(layout);
        const auto result = host.run({"--set-node", node});
        EXPECT_EQ(result.status, 0);

        KA720_Board board;
        board.gpu0_bdf = layout.gpu0;
        board.gpu0_bar0 = layout.gpu0_bar0;
        board.gpu1_bdf = layout.gpu1;
        board.gpu1_bar0 = layout.gpu1_bar0;
        EXPECT_EQ(words_of(host.read_bytes(host.device_path(layout.switch_port, "resource0"))),
                  words_of(expected_window(layout, board)))
            << "node " << node;
    }
}

TEST(LinkConfiguration, EnablesBothNtPortsAndTellsTheDriverTheirWindows)
{
    FakeHost host;
    host.add_boards(2);
    EXPECT_EQ(host.run({"--set-node", "1"}).status, 0);
    for (int index = 0; index < 2; ++index) {
        const auto layout = bench::board_spec(index);
        // Memory Space and Bus Master set, INTx Disable kept.
        EXPECT_EQ(host.command_register(layout.port0), 0x0406);
        EXPECT_EQ(host.command_register(layout.port1), 0x0406);
        EXPECT_EQ(host.command_register(layout.switch_port), 0x0406);
    }
    EXPECT_EQ(host.driver_commands(), bench::configuration_commands(host.boards(), 1));
}

// A function that does not answer reads all ones; a write to it could land
// anywhere, and it decodes nothing, so it is never taken for enabled.
TEST(LinkConfiguration, AnNtPortThatDoesNotAnswerIsReportedAndNotWritten)
{
    FakeHost host;
    host.add_boards(2);
    host.set_node_file("1\n");
    const auto b1 = bench::board_spec(1);
    const std::string config = host.device_path(b1.port0, "config");
    std::ofstream(config, std::ios::binary | std::ios::trunc) << std::string(256, '\xff');
    const auto before = host.read_bytes(config);

    const auto result = host.run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + b1.port0 + ": does not answer (setpci reads COMMAND as ffff); "
                          "not enabled\n");
    EXPECT_EQ(host.read_bytes(config), before);
    EXPECT_EQ(host.command_register(b1.port1), 0x0406); // the rest is done
    EXPECT_EQ(host.switch_word(b1.switch_port, 0x3DDB4), 1u);
    EXPECT_EQ(host.driver_commands().size(), 5u);

    const bench::RunOptions status = bench::status_program();
    const auto report = host.run({"--format", "json"}, status);
    EXPECT_EQ(report.status, 1);
    const auto port = nlohmann::json::parse(report.out)["boards"][1]["ports"][0];
    EXPECT_EQ(port["command"], "0xffff");
    EXPECT_EQ(port["enabled"], false);
}

// A switch in reset or gone from the bus reads all ones: nothing is stored
// into it, the rest of the run goes on, and both programs say so apart from a
// switch that answers but lost its configuration.
TEST(LinkConfiguration, ASwitchThatDoesNotAnswerIsToldAndNotWritten)
{
    FakeHost host;
    auto silent = bench::board_spec(0);
    silent.switch_answers = false;
    host.add_board(silent);
    host.add_board(bench::board_spec(1));
    host.set_node_file("1\n");
    const std::string window = host.device_path(silent.switch_port, "resource0");
    const auto before = host.read_bytes(window);

    const auto result = host.run({"--topo"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: board 0 switch " + silent.switch_port
                              + " does not answer (link word ffffffff); nothing stored\n");
    EXPECT_EQ(host.read_bytes(window), before);
    // Its ports' links show down; the other board is configured.
    EXPECT_NE(result.out.find("[GPU  0]         \x1b[31m-----X-----"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[GPU  1]         \x1b[31m-----X-----"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[GPU  3]         \x1b[32m<--------->"), std::string::npos) << result.out;
    EXPECT_EQ(host.switch_word(bench::board_spec(1).switch_port, 0x3DDB4), 1u);
    EXPECT_EQ(host.driver_commands(), bench::configuration_commands(host.boards(), 1));

    const bench::RunOptions status = bench::status_program();
    const auto report = host.run({"--format", "json"}, status);
    EXPECT_EQ(report.status, 128);
    const auto board = nlohmann::json::parse(report.out)["boards"][0];
    EXPECT_EQ(board["responding"], false);
    EXPECT_TRUE(board["switch_error"].is_null());
    EXPECT_EQ(board["configured"], false);
    EXPECT_TRUE(board["mismatches"].is_null());
    EXPECT_EQ(board["ports"][0]["link_word"], "0xffffffff");
    EXPECT_EQ(board["ports"][0]["link_up"], false);
    const auto metrics = host.run({"--format", "prometheus"}, status);
    EXPECT_NE(metrics.out.find("\nka720_switch_responding{board=\"0\",switch=\"" + silent.switch_port + "\"} 0\n"),
              std::string::npos)
        << metrics.out;
    EXPECT_NE(metrics.out.find("\nka720_switch_responding{board=\"1\",switch=\"0000:23:00.0\"} 1\n"),
              std::string::npos);
}

// Every store is read back through a window opened anew; one that did not
// stick is named with what was stored and what the switch holds, and the
// status program sees the same registers differ.
TEST(LinkConfiguration, EveryStoreIsReadBack)
{
    FakeHost host;
    auto forgetful = bench::board_spec(0);
    forgetful.switch_lost_stores = {0x3FC40};
    host.add_board(forgetful);
    host.set_node_file("0\n");

    const auto result = host.run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: board 0 switch " + forgetful.switch_port
                              + ": register 0x3fc40 stored 0x00000200, reads 0x00000000\n");
    EXPECT_EQ(host.switch_word(forgetful.switch_port, 0x3FC3C), 0u);
    EXPECT_EQ(host.switch_word(forgetful.switch_port, 0x3DDB4), 1u); // the stores that stick are there
    EXPECT_EQ(host.driver_commands(), bench::configuration_commands(host.boards(), 0));

    const bench::RunOptions status = bench::status_program();
    const auto board = nlohmann::json::parse(host.run({"--format", "json"}, status).out)["boards"][0];
    EXPECT_EQ(board["responding"], true);
    EXPECT_EQ(board["mismatches"],
              nlohmann::json::array({{{"offset", "0x3fc40"}, {"expected", "0x00000200"}, {"actual", "0x00000000"}}}));
}

} // namespace
