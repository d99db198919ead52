// Restarts that live links never notice: the daemon's start on a host that is
// configured already stores nothing into any switch window, writes no
// COMMAND register and sends no driver command, while the links stay up; and
// it writes exactly what is missing when something is.

#include "configure/delivery_record.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using bench::FakeHost;
using bench::RunOptions;
using Json = nlohmann::json;

const std::string in_place_id = "d8a08b0060084b96a319cf5ca321185f";

// What a start wrote: switch windows opened to store into and their pages
// written, setpci writes of COMMAND, commands to the driver.
struct Footprint {
    std::size_t window_openings = 0;
    std::size_t window_pages = 0;
    std::size_t command_writes = 0;
    std::size_t driver_commands = 0;

    bool operator==(const Footprint&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f)
{
    return out << "{window openings for storing " << f.window_openings << ", window pages written "
               << f.window_pages << ", COMMAND writes " << f.command_writes << ", driver commands "
               << f.driver_commands << "}";
}

class Restart : public testing::Test {
protected:
    void SetUp() override
    {
        for (int index = 0; index < 2; ++index) {
            bench::BoardSpec board = bench::board_spec(index);
            board.window_served = true;
            host.add_board(board);
        }
        host.set_node_file("1\n");
        // The driver was loaded at boot: its node is there before the service starts.
        host.create_in_dev("norvane0");
        setpci_log = host.root() + "/setpci.log";
        std::ofstream(setpci_log).close();
        options.path = host.commands_wrapping("setpci", "echo \"$*\" >> " + setpci_log + "\nexec \"$REAL\" \"$@\"");
        // The first start after the boot configures the host and records it.
        start_and_stop();
        ASSERT_EQ(host.driver_commands().size(), 5u);
    }

    Footprint now()
    {
        std::istringstream log(bench::read_text(setpci_log));
        std::size_t writes = 0;
        for (std::string line; std::getline(log, line);)
            writes += line.find("COMMAND=") != std::string::npos ? 1 : 0;
        const bench::SimulatedDriver::WindowWrites windows = host.driver().window_writes();
        return {windows.openings, windows.pages, writes, host.driver_commands().size()};
    }

    // Starts the daemon, waits until it is ready (its configuration at start
    // done), and stops it as systemd would; what it wrote, and what it said.
    Footprint start_and_stop(const RunOptions& with = {})
    {
        RunOptions run = with;
        run.path = options.path;
        const Footprint before = now();
        auto daemon = host.start({"--daemon"}, run);
        EXPECT_TRUE(bench::wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }));
        said = daemon->terminate(SIGTERM).err;
        const Footprint after = now();
        return {after.window_openings - before.window_openings, after.window_pages - before.window_pages,
                after.command_writes - before.command_writes, after.driver_commands - before.driver_commands};
    }

    // Every link up and every switch holding its configuration, as the status program sees it.
    bool links_up_and_configured()
    {
        const Json report = Json::parse(host.run({"--format", "json"}, bench::status_program()).out);
        for (const Json& board : report["boards"]) {
            if (!board["configured"].get<bool>())
                return false;
            for (const Json& port : board["ports"]) {
                if (!port["link_up"].get<bool>())
                    return false;
            }
        }
        return report["boards"].size() == 2;
    }

    FakeHost host;
    RunOptions options;
    std::string setpci_log;
    std::string said;
};

TEST_F(Restart, OfAConfiguredHostWritesNothingAndSaysSo)
{
    const bench::NotifySocket systemd(bench::notify_socket(host));
    bench::JournalSocket journal(host);
    const auto links = [&] {
        std::vector<uint32_t> words;
        for (const bench::BoardSpec& board : host.boards())
            for (const uint32_t offset : {0x3F078u, 0x3D078u})
                words.push_back(host.switch_word(board.switch_port, offset));
        return words;
    };
    const auto links_before = links();
    for (int restart = 1; restart <= 3; ++restart) {
        EXPECT_EQ(start_and_stop(bench::telling_the_service_manager(host, bench::journal_stream())), Footprint{})
            << "restart " << restart;
        EXPECT_EQ(bench::clock_masked(systemd.next()),
                  "READY=1\nSTATUS=Watching 2 boards; last pass HH:MM:SS: configuration already in place on 2 "
                  "boards; nothing written");
        EXPECT_EQ(said, "");
        EXPECT_EQ(links(), links_before);
        EXPECT_TRUE(links_up_and_configured()) << "restart " << restart;
    }
    const auto entries = journal.entries_of(in_place_id, 3);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.at("MESSAGE"), "Configuration already in place on 2 boards; nothing written");
        EXPECT_EQ(entry.at("KA720_NODE_ID"), "1");
    }
}

// What changed while the daemon was down, and exactly what its start then
// writes: a register is stored alone and told, the driver's commands are sent
// again when it may not hold them, and nothing else is touched.
struct WhileDown {
    const char* name;
    std::function<void(FakeHost&)> change;
    Footprint written;
    std::string said;
};

class RestartAfterAChange : public Restart, public testing::WithParamInterface<WhileDown> {};

TEST_P(RestartAfterAChange, WritesExactlyWhatIsMissing)
{
    const WhileDown& c = GetParam();
    const auto windows = [&] {
        std::vector<std::vector<uint8_t>> all;
        for (const bench::BoardSpec& board : host.boards())
            all.push_back(host.read_bytes(host.device_path(board.switch_port, "resource0")));
        return all;
    };
    const auto configured = windows();
    c.change(host);
    EXPECT_EQ(start_and_stop(), c.written);
    EXPECT_EQ(said, c.said);
    EXPECT_TRUE(links_up_and_configured());
    // Every window holds its configuration again, and the next restart
    // finds everything in place.
    EXPECT_EQ(windows(), configured);
    EXPECT_EQ(start_and_stop(), Footprint{});
}

const std::string switch0 = bench::board_spec(0).switch_port;

std::string record_path(const FakeHost& host)
{
    return host.root() + "/run/ka720-optical/delivered.json";
}

std::string ignored_record(const std::string& why)
{
    return "The record of the driver's commands /run/ka720-optical/delivered.json " + why
           + "; it is ignored, and the driver's commands are sent again.\n";
}

INSTANTIATE_TEST_SUITE_P(
    Restart, RestartAfterAChange,
    testing::Values(
        WhileDown{"one_register_changed",
                  [](FakeHost& h) { h.set_switch_word(switch0, 0x3FC40, 0); },
                  {1, 1, 0, 5}, // the one page of the one register
                  "board 0 switch " + switch0 + ": register 0x3fc40 held 0x00000000 (drift); stored 0x00000200\n"},
        WhileDown{"device_nodes_made_again",
                  [](FakeHost& h) {
                      h.remove_from_dev("norvane0");
                      h.create_in_dev("norvane0");
                  },
                  {0, 0, 0, 5},
                  ""},
        WhileDown{"no_record_as_after_a_boot",
                  [](FakeHost& h) { fs::remove(record_path(h)); },
                  {0, 0, 0, 5},
                  ""},
        WhileDown{"a_record_of_another_boot",
                  [](FakeHost& h) {
                      const std::string path = record_path(h);
                      std::string record = bench::read_text(path);
                      const std::size_t boot = record.find("\"boot\":\"") + 8;
                      record.replace(boot, 8, "00000000");
                      std::ofstream(path, std::ios::trunc) << record;
                  },
                  {0, 0, 0, 5},
                  ""},
        // udev touches a node's times at every change event of its device.
        WhileDown{"device_node_times_changed",
                  [](FakeHost& h) {
                      EXPECT_EQ(::utimensat(AT_FDCWD, (h.root() + "/dev/norvane0").c_str(), nullptr, 0), 0);
                  },
                  {},
                  ""},
        WhileDown{"an_unreadable_record",
                  [](FakeHost& h) { std::ofstream(record_path(h), std::ios::trunc) << "{\"boot\":"; },
                  {0, 0, 0, 5},
                  ignored_record("does not hold a record")},
        // A record that someone other than root could have written or put
        // there is believed in nothing.
        WhileDown{"a_record_owned_by_another_user",
                  [](FakeHost& h) { EXPECT_EQ(::chown(record_path(h).c_str(), 65534, 65534), 0); },
                  {0, 0, 0, 5},
                  ignored_record("is not owned by root")},
        WhileDown{"a_record_writable_by_others",
                  [](FakeHost& h) { fs::permissions(record_path(h), fs::perms::others_write, fs::perm_options::add); },
                  {0, 0, 0, 5},
                  ignored_record("is writable by users other than root")},
        WhileDown{"a_record_that_is_a_symbolic_link",
                  [](FakeHost& h) {
                      fs::rename(record_path(h), record_path(h) + ".elsewhere");
                      fs::create_symlink("delivered.json.elsewhere", record_path(h));
                  },
                  {0, 0, 0, 5},
                  ignored_record("is not a regular file")},
        WhileDown{"another_node_id",
                  [](FakeHost& h) { h.set_node_file("0\n"); },
                  {0, 0, 0, 5},
                  ""},
        WhileDown{"an_nt_port_disabled",
                  [](FakeHost& h) { h.set_command_register(bench::board_spec(1).port0, 0x0400); },
                  {0, 0, 1, 5},
                  ""}),
    [](const testing::TestParamInfo<WhileDown>& row) { return std::string(row.param.name); });

// A driver loaded again while a run's commands were on their way holds none
// of them: the run records nothing, and the next start sends them all.
TEST_F(Restart, ADriverLoadedAgainDuringARunGetsTheCommandsAtTheNextStart)
{
    host.driver().hold_commands();
    auto run = host.start({});
    ASSERT_TRUE(bench::wait_until([&] { return host.driver().held_writes() > 0; }));
    host.remove_from_dev("norvane0");
    host.create_in_dev("norvane0");
    host.driver().release_commands();
    const bench::RunResult result = run->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "The driver's device nodes were made again while its commands were sent, so it may hold "
                          "none of them: they are not recorded as held, and the daemon's next pass or start sends "
                          "them again.\n");
    EXPECT_FALSE(fs::exists(record_path(host)));
    EXPECT_EQ(start_and_stop(), (Footprint{0, 0, 0, 5}));
    EXPECT_EQ(start_and_stop(), Footprint{});
}

// The record is read back as written, and anything else is no record.
TEST(DeliveryRecord, IsReadAsWrittenAndNothingElseIsOne)
{
    const DeliveryRecord record{"5b2d4e2c-0c4f-4c48-9a8e-1d6a6d3e7f10",
                                {{"norvane0", "1234:240:0"}},
                                {{"0000:11:00.0", "pt_p2p_cfg 0 21000000000"}, {"0000:11:00.0", "node 1"}}};
    EXPECT_EQ(parse_delivery_record(delivery_record_text(record)), record);
    // A record of a release that held the node's change time too tells the
    // same of the node.
    std::string older = delivery_record_text(record);
    older.replace(older.find("1234:240:0"), 10, "1234:240:0:1700000000123456789");
    EXPECT_EQ(parse_delivery_record(older), record);
    for (const char* text : {"", "{", "[]", "{\"boot\":\"x\"}", "{\"boot\":1,\"device_nodes\":[],\"commands\":[]}",
                             "{\"boot\":\"x\",\"device_nodes\":[{\"name\":\"n\"}],\"commands\":[]}",
                             "{\"boot\":\"x\",\"device_nodes\":[],\"commands\":[{\"gpu\":\"g\",\"line\":2}]}"})
        EXPECT_EQ(parse_delivery_record(text), std::nullopt) << text;
}

} // namespace
