// Never writing to the wrong place, and never calling a failure success
// beyond the fault matrix: the status program refusing as the tool does, the
// precedence of the exit statuses, a node file that is not a file, and one
// configuration of a host at a time under a lock no other user can hold.

#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using bench::DriverCommand;
using bench::FakeHost;
using bench::RunOptions;
using bench::wait_until;

// Board 0's two NT ports get addresses below its GPUs and switch. The status program, asked for a
// Prometheus report, must refuse with status 255 and print nothing on standard output. Its error
// must name 0000:05:00.0 as function 1 of 5, the place where a GPU must be, in the same words the
// tool uses.
TEST(RefusedBeforeAnyChange, TheStatusProgramRefusesMisplacedFunctionsAlike)
{
    FakeHost host;
    auto board = bench::board_spec(0);
    board.port0 = "0000:05:00.0";
    board.port1 = "0000:05:00.1";
    host.add_board(board);
    const auto result = host.run({"--format", "prometheus"}, bench::status_program());
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Wrong topo, Please check your env!\nError: 0000:05:00.0 is an NT port "
                          "(10b5:87b0 or 10b5:87b1) where a GPU (2b7c:0029 or 2b7c:0021) must be "
                          "(board 0, function 1 of 5).\n");
}

// --- status 1 outranks a down link -----------------------------------------

TEST(RunFailures, OutrankDownLinksWhichOutrankSuccess)
{
    // Each case pairs the faults put on board 1 with the exit status the run must end with; board
    // 0 is always sound.
    struct Case {
        const char* name;
        bool down_link;
        bool broken_switch;
        int status;
    };
    // Worked precedence: no fault ends with 0, a down link alone with 128, and a down link
    // together with an unprogrammed switch with 1. So status 1 wins over 128, and 128 wins over 0.
    const Case cases[] = {
        {"all well", false, false, 0},
        {"a link down", true, false, 128},
        {"a link down and a switch not programmed", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add_board(bench::board_spec(0));
        auto second = bench::board_spec(1);
        if (c.down_link)
            second.port1_link = bench::link_down;
        // A 4096-byte window is below the 0x40000 bytes add_board needs before it writes the link
        // words, so the switch's resource0 is left short.
        if (c.broken_switch)
            second.switch_window_size = 4096;
        host.add_board(second);
        const auto result = host.run({"--set-node", "0", "--topo"});
        EXPECT_EQ(result.status, c.status);
        // Only the broken switch writes to standard error; a down link changes the exit status
        // alone.
        EXPECT_EQ(result.err.empty(), !c.broken_switch) << result.err;
    }
}

// --- a node file that is not a file -----------------------------------------

TEST(NodeFile, AFifoIsRefusedPromptly)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // A plain run and --daemon both end at asking for the node id, while --set-node fails to save
    // it. Every case ends with 255.
    const Case cases[] = {
        {{}, "Please set current host node id. (0 or 1).\n"},
        {{"--daemon"}, "Please set current host node id. (0 or 1).\n"},
        {{"--set-node", "1"},
         "Error: /usr/local/kz/etc/kz_node is not a regular file; the node id is not saved.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "plain run" : c.arguments[0]);
        FakeHost host;
        host.add_boards(1);
        fs::create_directories(host.root() + "/usr_local/kz/etc");
        // Opening a FIFO for reading blocks until a writer opens it. The test therefore bounds the
        // run at 10 s instead of waiting on it without limit.
        ASSERT_EQ(::mkfifo(host.node_file_path().c_str(), 0644), 0);
        const auto before = host.device_files();
        auto run = host.start(c.arguments);
        const bool ended = wait_until([&] { return !run->running(); }, std::chrono::seconds(10));
        const auto result = run->wait(); // killed by the destructor otherwise
        ASSERT_TRUE(ended) << "still running after 10 s";
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, c.out);
        // A refused run sends no driver command, changes no device file and leaves the FIFO in
        // place.
        EXPECT_TRUE(host.driver_commands().empty());
        EXPECT_EQ(host.device_files(), before);
        EXPECT_TRUE(fs::is_fifo(host.node_file_path()));
    }
}

// --- one configuration at a time ----------------------------------------------

TEST(ConfigurationLock, ARunWaitsForADaemonPassToEnd)
{
    FakeHost host;
    host.add_boards(2);
    host.set_node_file("1\n");
    // The daemon counts as started once it blocks reading its inotify descriptor, as
    // waiting_for_events checks.
    auto daemon = host.start({"--daemon"});
    ASSERT_TRUE(wait_until([&] { return daemon->waiting_for_events(); }));
    // Commands from the daemon's startup pass are left out of the comparison below.
    const std::size_t sent_at_start = host.driver_commands().size();

    // The daemon's pass is held at its first driver command, inside its lock.
    host.driver().hold_commands();
    // A new entry in the daemon's /dev wakes it for another pass, whose first driver command the
    // simulated driver then holds.
    daemon->create_in_dev("norvane0");
    ASSERT_TRUE(wait_until([&] { return host.driver().held_writes() == 1; }));

    auto run = host.start({"--set-node", "0"});
    // The waiting run must name the daemon's process as the lock's holder on standard error.
    const std::string waiting = "Waiting for the configuration held by process " + std::to_string(daemon->pid()) + "\n";
    EXPECT_TRUE(wait_until([&] { return run->err() == waiting; })) << run->err();
    EXPECT_TRUE(run->running());
    EXPECT_EQ(host.driver().held_writes(), 1u); // the run has sent nothing meanwhile
    host.driver().release_commands();

    const auto result = run->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, waiting);
    // The daemon's whole pass (node 1), then the run's (node 0), never mixed.
    std::vector<DriverCommand> expected = bench::configuration_commands(host.boards(), 1);
    const auto run_commands = bench::configuration_commands(host.boards(), 0);
    expected.insert(expected.end(), run_commands.begin(), run_commands.end());
    std::vector<DriverCommand> sent;
    const auto all = host.driver_commands();
    // Only the gpu and line of each command sent after the startup pass are kept, with 0 in the
    // third member.
    for (auto command = all.begin() + static_cast<long>(sent_at_start); command != all.end(); ++command)
        sent.push_back({command->gpu, command->line, 0});
    EXPECT_EQ(sent, expected);
    // The daemon outlives both its own pass and the run.
    EXPECT_TRUE(daemon->running());
}

// The lock lives where only root can write; anything else there is refused
// before a byte is written.
TEST(ConfigurationLock, APlaceOthersCouldHoldIsRefused)
{
    const std::string directory = "/run/ka720-optical";
    const std::string file = directory + "/configuration.lock";
    struct Case {
        const char* name;
        // arrange receives the lock directory's path inside the host's tree and prepares it before
        // the run.
        std::function<void(const std::string&)> arrange; // given the bench's lock directory
        std::string err;
    };
    const Case cases[] = {
        {"the directory a link to one of root's",
         [](const std::string& d) {
             fs::create_directory(d + "-elsewhere");
             fs::create_directory_symlink(d + "-elsewhere", d);
         },
         directory + " is not a directory"},
        {"the directory writable by everyone",
         [](const std::string& d) {
             fs::create_directory(d);
             fs::permissions(d, fs::perms::all);
         },
         directory + " is writable by users other than root"},
        {"the directory someone else's",
         [](const std::string& d) {
             fs::create_directory(d);
             // The directory is given to a user and a group other than root.
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         },
         directory + " is not owned by root"},
        {"the lock file someone else's",
         [](const std::string& d) {
             fs::create_directory(d);
             std::ofstream(d + "/configuration.lock").flush();
             ASSERT_EQ(::chown((d + "/configuration.lock").c_str(), 65534, 65534), 0);
         },
         file + " is not a regular file owned by root"},
        {"the lock file a FIFO",
         [](const std::string& d) {
             fs::create_directory(d);
             ASSERT_EQ(::mkfifo((d + "/configuration.lock").c_str(), 0600), 0);
         },
         file + " is not a regular file owned by root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add_boards(1);
        host.set_node_file("1\n");
        // The error names the path as the tool sees it, /run/ka720-optical, while the arrangement
        // goes into the host's tree.
        c.arrange(host.root() + "/run/ka720-optical");
        const auto before = host.device_files();
        const auto result = host.run({});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Error: cannot take the configuration lock: " + c.err + "\n");
        // Each refusal ends with 255 and touches neither a device file nor the driver.
        EXPECT_EQ(host.device_files(), before);
        EXPECT_TRUE(host.driver_commands().empty());
    }
}

TEST(ConfigurationLock, NoOtherUserCanOpenIt)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    // A lock file left readable by everyone is made private by the next run.
    const std::string directory = host.root() + "/run/ka720-optical";
    fs::create_directory(directory);
    std::ofstream(directory + "/configuration.lock").flush();
    // The lock file starts as 0644, readable by group and others.
    fs::permissions(directory + "/configuration.lock", fs::perms::owner_read | fs::perms::owner_write
                                                          | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(host.run({}).status, 0);
    // After one run, the directory must be 0755 and the lock file 0600.
    EXPECT_EQ(fs::status(directory).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(directory + "/configuration.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A shell run as a non-root user through the same launcher tries to open the lock file for
    // reading and must be denied.
    RunOptions nobody = bench::as_user(false);
    nobody.program = "/bin/sh";
    const auto attempt = host.run({"-c", "exec 3< /run/ka720-optical/configuration.lock"}, nobody);
    EXPECT_NE(attempt.status, 0);
    EXPECT_NE(attempt.err.find("Permission denied"), std::string::npos) << attempt.err;
}

TEST(ConfigurationLock, ARunWaitingForItEndsAtOnceOnSigterm)
{
    FakeHost host;
    host.add_boards(1);
    host.set_node_file("1\n");
    const std::string directory = host.root() + "/run/ka720-optical";
    fs::create_directory(directory);
    const int held = ::open((directory + "/configuration.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // The test itself holds the lock before the run starts, so the run has to wait.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A holder that names itself, as the tool does.
    const std::string holder = std::to_string(::getpid()) + "\n";
    ASSERT_EQ(::write(held, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    const auto before = host.device_files();

    auto run = host.start({});
    const std::string waiting = "Waiting for the configuration held by process " + holder;
    ASSERT_TRUE(wait_until([&] { return run->err() == waiting; })) << run->err();
    const auto signalled = std::chrono::steady_clock::now();
    // terminate signals the tool and then collects its result.
    const auto result = run->terminate(SIGTERM);
    // The run must end within a second of the signal, with 128 + SIGTERM, and must print nothing
    // beyond its waiting line.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.err, waiting);
    EXPECT_EQ(host.device_files(), before);
    EXPECT_TRUE(host.driver_commands().empty());
    ::close(held);
}

} // namespace
