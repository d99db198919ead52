// Daemon mode: every creation of a "norvane" entry in /dev re-applies the link
// configuration of every board and then the node id from the node file.

#include "daemon/inotify_records.hpp"
#include "fake_host.hpp"
#include "util/shell_runner.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using bench::DevEntry;
using bench::DriverCommand;
using bench::FakeHost;
using bench::RunningTool;
using bench::wait_until;

// --- the record walk -------------------------------------------------------

void append_record(std::vector<char>& bytes, uint32_t mask, const std::string& name,
                   uint32_t padded_length)
{
    inotify_event header{};
    header.wd = 1;
    header.mask = mask;
    header.len = padded_length;
    const char* raw = reinterpret_cast<const char*>(&header);
    bytes.insert(bytes.end(), raw, raw + sizeof header);
    std::string padded = name;
    padded.resize(padded_length, '\0');
    bytes.insert(bytes.end(), padded.begin(), padded.end());
}

TEST(InotifyRecords, CountsCreationsOfDriverNodesAndOverflows)
{
    std::vector<char> bytes;
    append_record(bytes, IN_CREATE, "norvane0", 16);
    append_record(bytes, IN_DELETE, "norvane0", 16);
    append_record(bytes, IN_CREATE, "Norvane0", 16);
    append_record(bytes, IN_CREATE | IN_ISDIR, "xnorvanex", 16);
    append_record(bytes, IN_CREATE, "nvme0", 16);
    append_record(bytes, IN_CREATE, "", 0);
    append_record(bytes, IN_Q_OVERFLOW, "", 0);
    append_record(bytes, IN_CREATE, "norvane", 8); // fills its length without a NUL
    EXPECT_EQ(count_reconfiguration_events(bytes.data(), bytes.size()), 4u);
}

TEST(InotifyRecords, NeverReadsPastTheBytesRead)
{
    std::vector<char> bytes;
    append_record(bytes, IN_CREATE, "norvane0", 16);
    append_record(bytes, IN_CREATE, "norvane1", 16);
    const std::size_t one_record = sizeof(inotify_event) + 16;
    // Each cut keeps only the records that are whole.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        EXPECT_EQ(count_reconfiguration_events(cut.data(), cut.size()), length / one_record)
            << length;
    }
    // A name length beyond the buffer stops the walk.
    std::vector<char> lying;
    append_record(lying, IN_CREATE, "norvane0", 16);
    inotify_event header{};
    std::memcpy(&header, lying.data(), sizeof header);
    header.len = 0xfffffff0;
    std::memcpy(lying.data(), &header, sizeof header);
    EXPECT_EQ(count_reconfiguration_events(lying.data(), lying.size()), 0u);
}

// --- the daemon on the bench -----------------------------------------------

std::size_t passes_in(const std::string& out)
{
    std::size_t count = 0;
    for (std::size_t at = out.find("Configuring...\n"); at != std::string::npos;
         at = out.find("Configuring...\n", at + 1))
        ++count;
    return count;
}

// One pass over two boards: their four windows, then the node id.
std::vector<DriverCommand> pass(std::optional<int> node)
{
    return bench::configuration_commands({bench::board_spec(0), bench::board_spec(1)}, node);
}

std::vector<DriverCommand> passes(std::initializer_list<int> nodes)
{
    std::vector<DriverCommand> all;
    for (const int node : nodes) {
        const auto one = pass(node);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

class Daemon : public testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {}, const bench::RunOptions& options = {})
    {
        std::vector<std::string> arguments = {"--daemon"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        daemon = host.start(arguments, options);
        // Waiting for its events: the boards have been looked up and
        // configured at start.
        ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }));
        ASSERT_TRUE(daemon->running()) << daemon->out() << daemon->err();
        sent_at_start = host.driver_commands().size();
    }

    // What the driver received after the daemon's start.
    std::vector<DriverCommand> sent() const
    {
        const auto all = host.driver_commands();
        return {all.begin() + static_cast<long>(std::min(sent_at_start, all.size())), all.end()};
    }

    // Waits until the driver has received `count` commands since the start.
    void await_commands(std::size_t count)
    {
        EXPECT_TRUE(wait_until([&] { return sent().size() >= count; }))
            << sent().size() << " commands\n" << daemon->out();
    }

    // The node file as the daemon sees it, in its own /usr/local.
    std::string node_file() const
    {
        return "/proc/" + std::to_string(daemon->pid()) + "/root/usr/local/kz/etc/kz_node";
    }

    void write_node_file(const std::string& text) const
    {
        std::ofstream(node_file(), std::ios::trunc) << text;
    }

    FakeHost host;
    std::unique_ptr<RunningTool> daemon;
    std::size_t sent_at_start = 0;

    void SetUp() override
    {
        host.add_boards(2);
        host.set_node_file("1\n");
    }
};

TEST_F(Daemon, ConfiguresEveryBoardAtStartAndOnceANodeAppearsAndIgnoresItsRemoval)
{
    start();
    // A host never configured in this boot is configured at start.
    EXPECT_EQ(host.driver_commands(), pass(1));
    EXPECT_EQ(daemon->out(), "");
    daemon->create_in_dev("norvane0");
    await_commands(5);
    EXPECT_EQ(daemon->out(), "Configuring...\n");
    EXPECT_EQ(sent(), pass(1));
    for (int index = 0; index < 2; ++index) {
        const auto layout = bench::board_spec(index);
        EXPECT_EQ(host.switch_word(layout.switch_port, 0x3F070), 0x837u);
        EXPECT_EQ(host.command_register(layout.port1), 0x0406);
    }

    // Removing it does nothing: the next creation is the next pass.
    daemon->remove_from_dev("norvane0");
    daemon->create_in_dev("norvane1");
    await_commands(10);
    EXPECT_EQ(daemon->out(), "Configuring...\nConfiguring...\n");
    EXPECT_EQ(sent(), passes({1, 1}));
    EXPECT_EQ(daemon->err(), "");
}

TEST_F(Daemon, OnlyCreatedNamesContainingNorvaneQualify)
{
    start();
    for (const char* name : {"Norvane0", "nvme0", "NORVANE", "norvan"})
        daemon->create_in_dev(name);
    daemon->create_in_dev("xnorvanex");
    daemon->create_in_dev("norvane-dir", DevEntry::directory);
    daemon->create_in_dev("norvane-link", DevEntry::symlink);
    await_commands(15);
    EXPECT_EQ(daemon->out(), "Configuring...\nConfiguring...\nConfiguring...\n");
    EXPECT_EQ(sent().size(), 15u);
}

TEST_F(Daemon, EveryNodeOfABurstGetsItsOwnPass)
{
    start();
    daemon->pause(); // so that the four arrive in one read
    for (const char* name : {"norvane0", "norvane1", "norvane2", "norvane3"})
        daemon->create_in_dev(name);
    daemon->resume();
    await_commands(20);
    EXPECT_EQ(passes_in(daemon->out()), 4u);
    EXPECT_EQ(sent(), passes({1, 1, 1, 1}));
}

TEST_F(Daemon, LostEventsStillGiveAPass)
{
    start();
    daemon->pause(); // so that the kernel's queue overflows
    std::size_t limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    for (std::size_t i = 0; i <= limit; ++i)
        daemon->create_in_dev("other" + std::to_string(i));
    daemon->resume();

    await_commands(5);
    daemon->create_in_dev("norvane0");
    await_commands(10);
    EXPECT_EQ(passes_in(daemon->out()), 2u);
}

TEST_F(Daemon, OneShotOptionsHaveNoEffectAndNothingIsPrintedWhileWaiting)
{
    start({"--info", "--print-reg", "--topo", "--p2p-ping", "bogus"});
    EXPECT_EQ(daemon->out(), "");
    EXPECT_TRUE(sent().empty());
    daemon->create_in_dev("norvane0");
    await_commands(5);
    EXPECT_EQ(daemon->out(), "Configuring...\n");
    EXPECT_EQ(host.driver().test_word(bench::board_spec(0).gpu0), 0u);
    EXPECT_TRUE(daemon->running());
}

// The id sent is the node file's when it holds one, else the one the daemon
// holds (resolved at start, then the file's last): never one it made up. Its
// journal entries carry the id it holds at that moment.
TEST_F(Daemon, NeverInventsTheNodeIdAndTheJournalFollowsTheFile)
{
    bench::JournalSocket journal(host);
    start({}, bench::journal_stream());
    std::remove(node_file().c_str());
    daemon->create_in_dev("norvane0");
    await_commands(5);
    write_node_file("0\n"); // an operator's --set-node 0
    daemon->create_in_dev("norvane1");
    await_commands(10);
    write_node_file("1; touch /usr/local/injected\n");
    daemon->create_in_dev("norvane2");
    await_commands(15);

    EXPECT_EQ(sent(), passes({1, 0, 0}));
    EXPECT_EQ(daemon->err(), "");
    const std::string unusable = "1a9529bdea4a45db9bf459e6b645272c";
    const std::string sent = "b14bcffad47243e08bff99d5152772b0";
    const auto told = [&](const std::string& id, std::size_t count) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& entry : journal.entries_of(id, count))
            found.emplace_back(entry.at("MESSAGE"), entry.at("KA720_NODE_ID"));
        return found;
    };
    EXPECT_EQ(told(unusable, 2),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Error: /usr/local/kz/etc/kz_node: missing; node id 1, which this daemon holds, sent instead",
                   "1"},
                  {"Error: /usr/local/kz/etc/kz_node: does not hold 0 or 1; node id 0, which this daemon holds, "
                   "sent instead",
                   "0"}}));
    // At start, then at each pass.
    EXPECT_EQ(told(sent, 4), (std::vector<std::pair<std::string, std::string>>{
                              {"Node id 1 sent to the driver", "1"},
                              {"Node id 1 sent to the driver", "1"},
                              {"Node id 0 sent to the driver", "0"},
                              {"Node id 0 sent to the driver", "0"}}));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(daemon->pid()) + "/root/usr/local/injected"));
}

// The journal's node id is the one the driver took, and a node id is said to
// be sent only when it went: against a driver whose writes hang, an
// operator's new id is not this host's yet, and a missing node file is one
// fault and the driver another, each by its own cause.
TEST_F(Daemon, SaysANodeIdIsSentOnlyWhenTheDriverTookIt)
{
    bench::JournalSocket journal(host);
    start({}, bench::journal_stream());
    host.driver().wedge();
    write_node_file("0\n");
    daemon->create_in_dev("norvane0");
    const std::string timed_out = "3a20b91fe96241fb98ff92680d32f9b1";
    const std::string not_sent = "ac3d0e77ff0c4777927c36c7e64fe325";
    const std::string unusable = "1a9529bdea4a45db9bf459e6b645272c";
    const auto node_ids = [&](const std::string& id, std::size_t count) {
        std::vector<std::string> found;
        for (const auto& entry : journal.entries_of(id, count))
            found.push_back(entry.at("KA720_NODE_ID"));
        return found;
    };
    EXPECT_EQ(node_ids(not_sent, 1), std::vector<std::string>{"1"});
    EXPECT_EQ(node_ids(timed_out, 1), std::vector<std::string>{"1"});
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));

    std::remove(node_file().c_str());
    daemon->create_in_dev("norvane1");
    const auto messages = journal.entries_of(not_sent, 2);
    ASSERT_EQ(messages.size(), 2u);
    const auto file = journal.entries_of(unusable, 1);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].at("MESSAGE"),
              "Error: /usr/local/kz/etc/kz_node: missing; node id 0, which this daemon holds, was to be sent instead");
    EXPECT_EQ(file[0].at("KA720_NODE_ID"), "1");
    EXPECT_EQ(messages[1].at("MESSAGE"),
              "Error: not sent, since the driver did not answer: \"pt_p2p_cfg 1 21800000000\" to 0000:12:00.0, "
              "\"pt_p2p_cfg <minor not read> 23000000000\" to 0000:21:00.0, \"pt_p2p_cfg <minor not read> "
              "23800000000\" to 0000:22:00.0, \"node 0\" to 0000:11:00.0");
    EXPECT_EQ(messages[1].at("KA720_NODE_ID"), "1");
    host.driver().release_commands();
}

TEST_F(Daemon, DriverLoadedAfterStartIsConfiguredWithItsMinors)
{
    const std::string driver = host.root() + "/sys_bus_pci/drivers/norvane";
    std::filesystem::rename(driver, host.root() + "/norvane-later");
    start();
    // Nothing to configure at start without the driver; the daemon waits for it.
    EXPECT_TRUE(host.driver_commands().empty());
    const std::string waits = "Please load KA720 driver firstly.\n";
    EXPECT_TRUE(wait_until([&] {
        const std::string err = daemon->err();
        return err.size() >= waits.size() && err.compare(err.size() - waits.size(), waits.size(), waits) == 0;
    })) << daemon->err();
    std::filesystem::rename(host.root() + "/norvane-later", driver);
    daemon->create_in_dev("norvane0");
    await_commands(5);
    EXPECT_EQ(sent(), pass(1));
}

const std::string assembled_again = "The board functions have changed; the boards are assembled again.\n";

// The two peer windows of board `index`.
std::vector<DriverCommand> windows_of(int index)
{
    return bench::configuration_commands({bench::board_spec(index)}, std::nullopt);
}

TEST_F(Daemon, AMovedRegionIsLookedUpAgainBeforeThePass)
{
    start();
    const auto b0 = bench::board_spec(0);
    // A remove and rescan placed GPU 0's memory and NT port 0's window elsewhere.
    host.move_region(b0.gpu0, 0x30000000000);
    host.move_region(b0.port0, 0x31000000000);
    daemon->create_in_dev("norvane0");
    await_commands(5);
    auto expected = pass(1);
    expected[0].line = "pt_p2p_cfg 0 31000000000";
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(host.switch_word(b0.switch_port, 0x3FC3C), 0u);
    EXPECT_EQ(host.switch_word(b0.switch_port, 0x3FC40), 0x300u);
    EXPECT_EQ(host.command_register(b0.port0), 0x0406); // enabled again after the rescan
    const std::string told
        = b0.gpu0 + ": its 32G region moved from 0x20000000000 to 0x30000000000\n" + b0.port0
          + ": its 32G region moved from 0x21000000000 to 0x31000000000\n" + assembled_again;
    EXPECT_TRUE(wait_until([&] { return daemon->err() == told; })) << daemon->err();
}

TEST_F(Daemon, FollowsBoardsThatAreRemovedAndAdded)
{
    start();
    const auto b1 = bench::board_spec(1);
    host.remove_board(b1);
    daemon->create_in_dev("norvane0");
    await_commands(3);
    auto expected = windows_of(0);
    expected.push_back({bench::board_spec(0).gpu0, "node 1", 0});
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(host.switch_word(bench::board_spec(0).switch_port, 0x3F070), 0x837u);
    std::string told;
    for (const std::string& bdf : {b1.gpu0, b1.gpu1, b1.switch_port, b1.port0, b1.port1})
        told += bdf + ": gone from /sys/bus/pci/devices/\n";
    EXPECT_TRUE(wait_until([&] { return daemon->err() == told + assembled_again; })) << daemon->err();

    // A board added while the daemon runs is configured at the next node.
    const auto b2 = bench::board_spec(2);
    host.add_board(b2);
    daemon->create_in_dev("norvane1");
    await_commands(3 + 5);
    for (const auto& command : {windows_of(0), windows_of(2)})
        expected.insert(expected.end(), command.begin(), command.end());
    expected.push_back({bench::board_spec(0).gpu0, "node 1", 0});
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(host.switch_word(b2.switch_port, 0x3F070), 0x837u);
    EXPECT_EQ(host.command_register(b2.port1), 0x0406);
    EXPECT_NE(daemon->err().find(b2.gpu0 + ": new, a GPU (2b7c:0029 or 2b7c:0021)\n"), std::string::npos)
        << daemon->err();
}

TEST_F(Daemon, AnIncompleteSetConfiguresNothingUntilItIsWholeAgain)
{
    start();
    const auto b1 = bench::board_spec(1);
    host.remove_function(b1.gpu1);
    const auto before = host.device_files();
    daemon->create_in_dev("norvane0");
    const std::string told = b1.gpu1 + ": gone from /sys/bus/pci/devices/\n" + assembled_again
                             + "Wrong topo, Please check your env!\nNothing is configured in this pass.\n";
    EXPECT_TRUE(wait_until([&] { return daemon->err() == told; })) << daemon->err();
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(host.device_files(), before);

    // Still refused while it stays so, and configured once it is whole.
    daemon->create_in_dev("norvane1");
    EXPECT_TRUE(wait_until([&] { return passes_in(daemon->out()) == 2 && daemon->waiting_for_events(); }));
    EXPECT_TRUE(sent().empty());
    host.remove_board(b1);
    host.add_board(b1);
    daemon->create_in_dev("norvane2");
    await_commands(5);
    EXPECT_EQ(sent(), pass(1));
    EXPECT_TRUE(daemon->running());
}

using bench::NotifySocket;
using bench::notify_socket;
using bench::telling_the_service_manager;

TEST_F(Daemon, TellsTheServiceManagerWhenReadyAndWhatEachPassDid)
{
    const NotifySocket systemd(notify_socket(host));
    start({}, telling_the_service_manager(host));
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "READY=1\nSTATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards configured");

    daemon->create_in_dev("norvane0");
    EXPECT_EQ(systemd.next(), "STATUS=Configuring 2 boards");
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "STATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards configured");

    fs::remove(host.device_path(bench::board_spec(1).switch_port, "resource0"));
    daemon->create_in_dev("norvane1");
    EXPECT_EQ(systemd.next(), "STATUS=Configuring 2 boards");
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "STATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards, 1 failure, see the journal");

    host.remove_function(bench::board_spec(1).gpu1);
    daemon->create_in_dev("norvane2");
    EXPECT_EQ(systemd.next(), "STATUS=Configuring 2 boards");
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "STATUS=Watching 0 boards; last pass HH:MM:SS: nothing configured (Wrong topo, Please "
              "check your env!)");
}

// A driver that stops answering costs a pass one deadline: the daemon says so
// in its status, stays up, and configures at its next pass once the driver
// answers again.
TEST_F(Daemon, AWedgedDriverCostsAPassItsDeadlineAndTheNextPassTriesAgain)
{
    const NotifySocket systemd(notify_socket(host));
    start({}, telling_the_service_manager(host));
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "READY=1\nSTATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards configured");

    host.driver().wedge();
    daemon->create_in_dev("norvane0");
    EXPECT_EQ(systemd.next(), "STATUS=Configuring 2 boards");
    const std::string deadline = std::to_string(command_deadline.count()) + " s";
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "STATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards, 2 failures, see the journal; "
              "the driver did not answer within " + deadline);
    const std::string told = "Error: command did not end within " + deadline
                                 + " and was killed: echo pt_p2p_cfg 0 21000000000 > "
                                   "/sys/bus/pci/drivers/norvane/0000:11:00.0/itr_debug\n"
                                   "Error: not sent, since the driver did not answer: \"pt_p2p_cfg 1 "
                                   "21800000000\" to 0000:12:00.0, \"pt_p2p_cfg <minor not read> 23000000000\" "
                                   "to 0000:21:00.0, \"pt_p2p_cfg <minor not read> 23800000000\" to "
                                   "0000:22:00.0, \"node 1\" to 0000:11:00.0\n";
    EXPECT_TRUE(wait_until([&] { return daemon->err() == told; })) << daemon->err();
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));
    EXPECT_TRUE(host.configuration_lock_free());

    // The killed writer goes once the driver answers, its command carried
    // out late, and the daemon reaps it at once, not at its next event; the
    // next pass is whole.
    host.driver().release_commands();
    ASSERT_TRUE(wait_until([&] { return host.driver().held_writes() == 0; }));
    EXPECT_TRUE(wait_until([&] { return daemon->children().empty(); }, std::chrono::seconds(1)))
        << "left unreaped: " << testing::PrintToString(daemon->children());
    const std::size_t late = sent().size();
    EXPECT_EQ(late, 1u);
    daemon->create_in_dev("norvane1");
    EXPECT_EQ(systemd.next(), "STATUS=Configuring 2 boards");
    EXPECT_EQ(bench::clock_masked(systemd.next()),
              "STATUS=Watching 2 boards; last pass HH:MM:SS: 2 boards configured");
    const auto all = sent();
    EXPECT_EQ(std::vector<DriverCommand>(all.begin() + static_cast<long>(late), all.end()), pass(1));
}

TEST_F(Daemon, EndsOnSigtermWithoutLeavingProcesses)
{
    start();
    daemon->create_in_dev("norvane0");
    await_commands(5);
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));
    const auto result = daemon->terminate(SIGTERM);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(daemon->processes_left().empty());
}

} // namespace
