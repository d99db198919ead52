// The fault matrix: for each broken piece of a host, exactly what the
// operator is told on standard output and standard error, the exit status,
// what reached the driver, and that nothing was written where it must not be.

#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using bench::BoardSpec;
using bench::FakeHost;
using bench::RunOptions;

// Boards 0 and 1 of a conventional host; the cases below spell out their expected messages from
// these specs, so they must match what the loop in the test adds with board_spec.
const BoardSpec b0 = bench::board_spec(0);
const BoardSpec b1 = bench::board_spec(1);
// These paths are spelled as the program under test names them in its messages; the test reaches
// the files themselves through FakeHost::device_path, which lies under the fake root.
const std::string devices = "/sys/bus/pci/devices/";
const std::string driver = "/sys/bus/pci/drivers/norvane/";
const std::string window = devices + b0.switch_port + "/resource0";
const std::string gpu0_memory = devices + b0.gpu0 + "/resource0";
// The exact refusals, compared byte for byte with standard output, trailing newline included.
const std::string node_refusal = "Please set current host node id. (0 or 1).\n";
const std::string wrong_topology = "Wrong topo, Please check your env!\n";

// What --print-reg shows: the eighteen registers in the dump's order.
std::string dump_text(const std::array<uint32_t, 18>& v)
{
    // The fixed text plus eighteen values of at most eight hex digits each stays well under 1024
    // bytes; snprintf would cut the text short rather than overrun the buffer.
    char text[1024];
    // Values are printed with %x, lowercase and without leading zeros; v[i] fills the i-th "read
    // reg" line, so the array's order is the dump's order.
    std::snprintf(text, sizeof text,
                  "\nswitch 8725 maxplyload: \nread reg 0x3c070: %x\nread reg 0x3d070: %x\n"
                  "read reg 0x3e070: %x\nread reg 0x3f070: %x\n"
                  "\nswitch 8725 port link status: \nread reg 0x3f078: %x\nread reg 0x3d078: %x\n"
                  "\nswitch port0 V-side AT: \nread reg 0x3ec3c: %x\nread reg 0x3ec40: %x\n"
                  "\nswitch port0 V-side LUT: \nread reg 0x3ed94: %x\n"
                  "\nswitch port0 L-side AT: \nread reg 0x3fc3c: %x\nread reg 0x3fc40: %x\n"
                  "\nswitch port0 L-side LUT: \nread reg 0x3fdb4: %x\n"
                  "\nswitch port1 V-side AT: \nread reg 0x3cc3c: %x\nread reg 0x3cc40: %x\n"
                  "\nswitch port1 V-side LUT: \nread reg 0x3cd94: %x\n"
                  "\nswitch port1 L-side AT: \nread reg 0x3dc3c: %x\nread reg 0x3dc40: %x\n"
                  "\nswitch port1 L-side LUT: \nread reg 0x3ddb4: %x\n",
                  v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                  v[14], v[15], v[16], v[17]);
    // The std::string is built from the buffer up to its terminating NUL.
    return text;
}

// The dump's values of a board configured by the run.
std::array<uint32_t, 18> configured_values(const BoardSpec& b)
{
    // A LUT entry: the BDF's bus digits (characters 5 and 6) shifted up a byte with bit 0 set;
    // "0000:11:00.0" gives 0x11 << 8 | 1 = 0x1101, the value the lost-store case expects at
    // 0x3ed94.
    const auto translation = [](const std::string& bdf) {
        const unsigned bus = static_cast<unsigned>(std::stoul(bdf.substr(5, 2), nullptr, 16));
        return bus << 8 | 1;
    };
    // Halves of a 64-bit BAR address for the two AT words; the lost-store case expects 0x200 from
    // high() of board 0's GPU 0 BAR.
    const auto low = [](uint64_t address) { return static_cast<uint32_t>(address); };
    const auto high = [](uint64_t address) { return static_cast<uint32_t>(address >> 32); };
    // Index by index: four max-payload words of 0x837, the two link words as the spec sets them,
    // port 0's V-side AT left at zero, its V-side LUT for GPU 0, its L-side AT holding GPU 0's
    // BAR, its L-side LUT 1, then the same for port 1 and GPU 1; the last entry, 0x3ddb4, is the
    // word the test reads back as 1.
    return {0x837, 0x837, 0x837, 0x837, b.port0_link, b.port1_link, 0, 0, translation(b.gpu0),
            low(b.gpu0_bar0), high(b.gpu0_bar0), 1, 0, 0, translation(b.gpu1), low(b.gpu1_bar0),
            high(b.gpu1_bar0), 1};
}

// The whole --print-reg text of a board the run configured without trouble.
std::string configured_dump(const BoardSpec& b)
{
    return dump_text(configured_values(b));
}

// The line --p2p-ping prints for a GPU after reading offset 0x40000000 of its memory; the faults
// below show the run wants at least 0x40200000 bytes of it.
std::string ping_line(const std::string& gpu, const char* word)
{
    return gpu + " read mem 0x40000000: " + word + "\n";
}

// fs::remove does nothing when the path is absent, so this also works where the file never
// existed.
void replace_with_directory(const std::string& path)
{
    fs::remove(path);
    fs::create_directory(path);
}

// ASSERT_EQ inside a void helper returns only from the helper, so a failed mkfifo lets the case go
// on with the file already removed.
void replace_with_fifo(const std::string& path)
{
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// What must have reached the driver.
struct Sent {
    // Passed on to configuration_commands as the node to expect.
    std::optional<int> node;              // the node command, if any
    // Listed GPUs still appear in the expected commands, shaped by configuration_commands.
    std::vector<std::string> unreached = {};   // GPUs whose attribute took nothing
    // GPUs left out of the window commands, as for a minor the run does not accept.
    std::vector<std::string> windowless = {};  // GPUs whose window was not sent
};

// One row of the matrix; the test builds a fresh host for each row.
struct Fault {
    const char* name;
    // How many board_spec boards the test adds before arrange; 0 leaves the whole layout to
    // arrange.
    int boards;
    // Runs after the boards and the node file "1\n" are in place, so it may override either, or
    // change how the run is started.
    std::function<void(FakeHost&, RunOptions&)> arrange;
    std::vector<std::string> arguments;
    // 255 marks the refusals in this table, 1 a run that went on but reported errors.
    int status;
    std::string out;
    std::string err;
    // None: a refusal, nothing sent and no file of the PCI tree changed.
    std::optional<Sent> sent;
    // True: board 0's switch must hold 1 at 0x3DDB4. False: its window, if still a regular file,
    // must keep the bytes it had before the run.
    bool first_switch_programmed;
    // The node file's expected text after the run; no value means the file must not exist. The
    // default matches what the test writes.
    std::optional<std::string> node_file = "1\n";
};

// Built at call time because several expectations are computed from b0 and b1 and from helper
// lambdas.
std::vector<Fault> faults()
{
    // Two boards and --print-reg: the run shows the open error twice, once when programming and
    // once when dumping board 0, still configures and dumps board 1, and exits 1; all driver
    // commands with node 1 are sent.
    const auto switch_window_fault = [](const char* name, std::function<void(FakeHost&)> arrange,
                                        const std::string& shown, const std::string& reason) {
        return Fault{name, 2, [arrange](FakeHost& h, RunOptions&) { arrange(h); }, {"--print-reg"}, 1,
                     shown + shown + configured_dump(b1) + "Host Node ID: 1\n",
                     "Error: " + b0.switch_port + ": switch not programmed: " + reason + "\nError: "
                         + b0.switch_port + ": registers not dumped: " + reason + "\n",
                     Sent{1, {}}, false};
    };
    // Printed on standard output whenever the run cannot open board 0's window.
    const std::string failed_to_open = "Error: Failed to open " + window + "\n";
    // The floor is 0x40000 (262144) bytes, the default switch_window_bytes, so a window one byte
    // short is refused as well.
    const auto too_small = [](uint64_t size) {
        return "Error: register window of switch " + b0.switch_port + " is " + std::to_string(size)
               + " bytes, smaller than 0x40000; the switch is not touched.\n";
    };
    // A size of 0 means no file at all; otherwise the file is cut to the size. Board 1's GPUs
    // still answer the ping, and board 0's switch is still programmed, since only GPU memory is at
    // fault.
    const auto gpu_memory_fault = [](const char* name, uint64_t size, const std::string& shown,
                                     const std::string& reason) {
        return Fault{name, 2,
                     [size](FakeHost& h, RunOptions&) {
                         const std::string memory = h.device_path(b0.gpu0, "resource0");
                         if (size == 0)
                             fs::remove(memory);
                         else
                             fs::resize_file(memory, size);
                     },
                     {"--p2p-ping", "reset-data"}, 1,
                     shown + ping_line(b1.gpu0, "2b7c1111") + ping_line(b1.gpu1, "2b7c1111")
                         + "Host Node ID: 1\n",
                     "Error: " + b0.gpu0 + ": no ping: " + reason + "\n", Sent{1, {}}, true};
    };
    // The run's PATH is replaced with one holding every bench command but lspci.
    const auto lspci_missing = [](FakeHost& h, RunOptions& o) { o.path = h.commands_without({"lspci"}); };
    const auto setpci_missing = [](FakeHost& h, RunOptions& o) { o.path = h.commands_without({"setpci"}); };
    // Truncating config to zero bytes leaves setpci nothing to print for each upstream port, so
    // the run can no longer place the switches.
    const auto unreadable_switches = [](FakeHost& h, RunOptions&) {
        // 20 functions, a whole number of boards: only their order shows the fault.
        h.add_boards(5);
        // Every board's switch, not just board 0's, so no board can be recognized.
        for (int index = 0; index < 5; ++index)
            fs::resize_file(h.device_path(bench::board_spec(index).switch_port, "config"), 0);
    };
    // With the upstream ports unrecognized, the first NT port is met where board 0's third
    // function must be.
    const std::string misplaced_nt_port
        = "Error: 0000:14:00.0 is an NT port (10b5:87b0 or 10b5:87b1) where the switch's upstream port "
          "(10b5:8725, port type 5) must be (board 0, function 3 of 5).\n";
    // Standard error line the run adds after each command that did not get through.
    const auto not_delivered = [](const std::string& gpu, const std::string& line) {
        return "Error: " + gpu + ": driver command \"" + line + "\" not delivered to " + driver + gpu
               + "/itr_debug\n";
    };
    // The shell's own error, which reaches standard error; the commands are delivered through sh
    // redirection.
    const auto cannot_create = [](const std::string& gpu, const char* why) {
        return "sh: 1: cannot create " + driver + gpu + "/itr_debug: " + why + "\n";
    };
    // What a switch that does not answer returns for every register in the dump.
    std::array<uint32_t, 18> all_ones;
    all_ones.fill(0xffffffff);
    // Board 0 configured, except the two registers the forgetful switch drops read back 0.
    std::array<uint32_t, 18> with_lost_stores = configured_values(b0);
    // Index 8 is port 0's V-side LUT.
    with_lost_stores[8] = 0;  // 0x3ed94
    // Index 10 is the high half of port 0's L-side AT.
    with_lost_stores[10] = 0; // 0x3fc40

    // Entries are grouped by the part that breaks: switch window, GPU memory, missing tools,
    // topology, driver, node file, output and lock.
    return {
        switch_window_fault("switch window missing",
                            [](FakeHost& h) { fs::remove(h.device_path(b0.switch_port, "resource0")); },
                            failed_to_open, "cannot open " + window + ": No such file or directory"),
        switch_window_fault("switch window a directory",
                            [](FakeHost& h) { replace_with_directory(h.device_path(b0.switch_port, "resource0")); },
                            failed_to_open, "cannot open " + window + ": Is a directory"),
        switch_window_fault("switch window a FIFO",
                            [](FakeHost& h) { replace_with_fifo(h.device_path(b0.switch_port, "resource0")); },
                            failed_to_open, window + " is not a regular file"),
        switch_window_fault("switch window of 4 KiB",
                            [](FakeHost& h) { fs::resize_file(h.device_path(b0.switch_port, "resource0"), 4096); },
                            too_small(4096), window + " is 4096 bytes, smaller than 262144"),
        switch_window_fault("switch window one byte short",
                            [](FakeHost& h) { fs::resize_file(h.device_path(b0.switch_port, "resource0"), 0x3ffff); },
                            too_small(0x3ffff), window + " is 262143 bytes, smaller than 262144"),

        gpu_memory_fault("GPU memory missing", 0, "Error: Failed to open " + b0.gpu0 + "\n",
                         "cannot open " + gpu0_memory + ": No such file or directory"),
        gpu_memory_fault("GPU memory 4 bytes short", 0x40200000 - 4, "Map device register failed!\n",
                         gpu0_memory + " is 1075838972 bytes, smaller than 1075838976"),
        gpu_memory_fault("GPU memory of 1 GiB", 0x40000000, "Map device register failed!\n",
                         gpu0_memory + " is 1073741824 bytes, smaller than 1075838976"),

        {"lspci missing from PATH", 1, lspci_missing, {"--set-node", "0"}, 255,
         "Error: lspci is not installed (or not on PATH); install the pciutils package.\n", "",
         std::nullopt, false},
        {"lspci missing from PATH, daemon", 1, lspci_missing, {"--daemon"}, 255,
         "Error: lspci is not installed (or not on PATH); install the pciutils package.\n", "",
         std::nullopt, false},
        {"setpci missing from PATH, five boards", 5,
         [](FakeHost& h, RunOptions& o) { o.path = h.commands_without({"setpci"}); },
         {"--set-node", "0"}, 255,
         "Error: setpci is not installed (or not on PATH); install the pciutils package.\n", "",
         std::nullopt, false},
        {"setpci missing from PATH, daemon", 1, setpci_missing, {"--daemon"}, 255,
         "Error: setpci is not installed (or not on PATH); install the pciutils package.\n", "",
         std::nullopt, false},
        {"switches whose config setpci cannot read", 0, unreadable_switches, {"--set-node", "0"}, 255,
         wrong_topology + misplaced_nt_port, "", std::nullopt, false, "0\n"},
        {"switches whose config setpci cannot read, daemon", 0, unreadable_switches, {"--daemon"}, 255,
         wrong_topology + misplaced_nt_port, "", std::nullopt, false},
        {"a switch whose setpci prints nothing", 1,
         [](FakeHost& h, RunOptions&) { fs::resize_file(h.device_path(b0.switch_port, "config"), 0); },
         {}, 255, wrong_topology, "", std::nullopt, false},
        {"NT ports sorted before the GPUs", 0,
         [](FakeHost& h, RunOptions&) {
             // Board 0 with its NT ports moved to bus 05, which sorts before the GPUs, so an NT
             // port sits where GPU 0 must be; boards is 0, so this is the only board.
             auto board = b0;
             board.port0 = "0000:05:00.0";
             board.port1 = "0000:05:00.1";
             h.add_board(board);
         },
         {"--set-node", "0"}, 255,
         wrong_topology
             + "Error: 0000:05:00.0 is an NT port (10b5:87b0 or 10b5:87b1) where a GPU (2b7c:0029 or "
               "2b7c:0021) must be (board 0, function 1 of 5).\n",
         "", std::nullopt, false, "0\n"},
        {"devices directory unreadable", 1,
         [](FakeHost& h, RunOptions&) {
             // A regular file in place of the devices directory makes listing it fail with
             // ENOTDIR.
             fs::remove_all(h.root() + "/sys_bus_pci/devices");
             std::ofstream(h.root() + "/sys_bus_pci/devices") << "not a directory\n";
         },
         {}, 255, "Error: cannot list /sys/bus/pci/devices/: Not a directory\n", "", std::nullopt, false},

        // The node id is shown only when the driver took it.
        {"itr_debug of GPU 0 missing", 1, [](FakeHost& h, RunOptions&) { h.driver().remove_gpu(b0.gpu0); },
         {}, 1, "",
         cannot_create(b0.gpu0, "Permission denied")
             + not_delivered(b0.gpu0, "pt_p2p_cfg 0 21000000000") + cannot_create(b0.gpu0, "Permission denied")
             + not_delivered(b0.gpu0, "node 1"),
         Sent{1, {b0.gpu0}}, true},
        {"itr_debug of GPU 0 refusing writes", 1,
         [](FakeHost& h, RunOptions&) { h.driver().add_gpu(b0.gpu0, true); }, {}, 1, "",
         cannot_create(b0.gpu0, "Permission denied")
             + not_delivered(b0.gpu0, "pt_p2p_cfg 0 21000000000") + cannot_create(b0.gpu0, "Permission denied")
             + not_delivered(b0.gpu0, "node 1"),
         Sent{1, {b0.gpu0}}, true},
        {"itr_debug of GPU 1 a directory", 2,
         [](FakeHost& h, RunOptions&) { replace_with_directory(h.device_path(b0.gpu1, "itr_debug")); }, {}, 1,
         "Host Node ID: 1\n",
         cannot_create(b0.gpu1, "Is a directory") + not_delivered(b0.gpu1, "pt_p2p_cfg 1 21800000000"),
         Sent{1, {b0.gpu1}}, true},
        {"itr_debug of GPU 0, which takes the node id, a directory", 2,
         [](FakeHost& h, RunOptions&) { replace_with_directory(h.device_path(b0.gpu0, "itr_debug")); }, {}, 1,
         "",
         cannot_create(b0.gpu0, "Is a directory") + not_delivered(b0.gpu0, "pt_p2p_cfg 0 21000000000")
             + cannot_create(b0.gpu0, "Is a directory") + not_delivered(b0.gpu0, "node 1"),
         Sent{1, {b0.gpu0}}, true},
        {"driver directory missing", 1, [](FakeHost& h, RunOptions&) { h.remove_driver_directory(); }, {},
         255, "Please load KA720 driver firstly.\n",
         "cat: '" + driver + b0.gpu0 + "/minor': No such file or directory\ncat: '" + driver + b0.gpu1
             + "/minor': No such file or directory\n",
         std::nullopt, false},
        {"minor holding a shell command", 1,
         [](FakeHost& h, RunOptions&) {
             // The minor is rejected as a number and no shell runs it; the test checks that no
             // "injected" file appears under /usr/local.
             h.set_minor(b0.gpu0, "3; touch /usr/local/injected\n");
         },
         {}, 1,
         "Error: GPU " + b0.gpu0 + " has no minor number from the driver; its peer window is not sent.\n"
             "Host Node ID: 1\n",
         "Error: " + b0.gpu0 + ": peer window not sent: no minor number from the driver\n",
         Sent{1, {}, {b0.gpu0}}, true},
        {"NT port 0 not answering (config space all ones)", 1,
         [](FakeHost& h, RunOptions&) {
             // 256 bytes of 0xff make setpci read COMMAND as ffff, the bus's answer for an absent
             // function; the other commands are still sent.
             std::ofstream(h.device_path(b0.port0, "config"), std::ios::binary | std::ios::trunc)
                 << std::string(256, '\xff');
         },
         {}, 1, "Host Node ID: 1\n",
         "Error: " + b0.port0 + ": does not answer (setpci reads COMMAND as ffff); not enabled\n",
         Sent{1, {}}, true},

        {"the PCI tree read-only: NT ports that stay disabled, a switch window not writable", 1,
         [](FakeHost&, RunOptions& o) { o.read_only_tree = true; }, {}, 1,
         failed_to_open + "Host Node ID: 1\n",
         "Error: " + b0.port0 + ": memory space and bus mastering not enabled (its configuration space "
             "reads COMMAND as 0400 after setpci's write)\nError: " + b0.port1
             + ": memory space and bus mastering not enabled (its configuration space reads COMMAND as "
               "0400 after setpci's write)\nError: " + b0.switch_port + ": switch not programmed: cannot open "
             + window + ": Read-only file system\n",
         Sent{1, {}}, false},
        {"a switch that does not answer (its window reads all ones)", 0,
         [](FakeHost& h, RunOptions&) {
             // Board 0's window reads all ones, so the dump shows ffffffff everywhere and nothing
             // is stored; board 1 is still configured.
             auto silent = b0;
             silent.switch_answers = false;
             h.add_board(silent);
             h.add_board(b1);
         },
         {"--print-reg"}, 1,
         dump_text(all_ones) + configured_dump(b1) + "Host Node ID: 1\n",
         "Error: board 0 switch " + b0.switch_port + " does not answer (link word ffffffff); nothing stored\n",
         Sent{1, {}}, false},
        {"a switch that does not keep two of its stores", 0,
         [](FakeHost& h, RunOptions&) {
             // Two stores are lost but the rest, 0x3DDB4 among them, hold, so
             // first_switch_programmed stays true while each lost register is reported with the
             // value stored.
             auto forgetful = b0;
             forgetful.switch_lost_stores = {0x3ED94, 0x3FC40};
             h.add_board(forgetful);
             h.add_board(b1);
         },
         {"--print-reg"}, 1,
         dump_text(with_lost_stores) + configured_dump(b1) + "Host Node ID: 1\n",
         "Error: board 0 switch " + b0.switch_port + ": register 0x3ed94 stored 0x00001101, reads 0x00000000\n"
             "Error: board 0 switch " + b0.switch_port + ": register 0x3fc40 stored 0x00000200, reads 0x00000000\n",
         Sent{1, {}}, true},

        {"node file missing", 1, [](FakeHost& h, RunOptions&) { fs::remove(h.node_file_path()); }, {}, 255,
         node_refusal, "", std::nullopt, false, std::nullopt},
        {"node file empty", 1, [](FakeHost& h, RunOptions&) { h.set_node_file(""); }, {}, 255, node_refusal,
         "", std::nullopt, false, ""},
        {"node file holding 7", 1, [](FakeHost& h, RunOptions&) { h.set_node_file("7\n"); }, {}, 255,
         node_refusal, "", std::nullopt, false, "7\n"},
        {"node file holding a shell command", 1,
         [](FakeHost& h, RunOptions&) { h.set_node_file("1; touch /usr/local/injected\n"); }, {}, 255,
         node_refusal, "", std::nullopt, false, "1; touch /usr/local/injected\n"},
        {"node file of 64+ characters", 1,
         [](FakeHost& h, RunOptions&) { h.set_node_file(std::string(64, '1') + "\n"); }, {}, 255,
         node_refusal, "", std::nullopt, false, std::string(64, '1') + "\n"},
        {"--set-node 1 where the node file's directory cannot be made", 2,
         [](FakeHost& h, RunOptions&) {
             // A regular file where the directory must be makes mkdir fail; the id still reaches
             // the driver, but no node file is left afterwards.
             fs::remove_all(h.root() + "/usr_local/kz");
             std::ofstream(h.root() + "/usr_local/kz") << "a file\n";
         },
         {"--set-node", "1"}, 1, "Host Node ID: 1\n",
         "mkdir: cannot create directory '/usr/local/kz': Not a directory\n"
         "Error: /usr/local/kz/etc/kz_node: node id 1 not saved; runs without --set-node will not find it\n",
         Sent{1, {}}, true, std::nullopt},

        {"standard output a full device", 1,
         [](FakeHost&, RunOptions& o) { o.wrapper = {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh"}; },
         {"--info"}, 1, "", "Error: standard output: No space left on device\n", Sent{1, {}}, true},
        {"lock directory writable by every user", 1,
         [](FakeHost& h, RunOptions&) {
             // Mode 0777 on the lock directory makes the run refuse before touching anything.
             fs::create_directory(h.root() + "/run/ka720-optical");
             fs::permissions(h.root() + "/run/ka720-optical", fs::perms::all);
         },
         {}, 255, "",
         "Error: cannot take the configuration lock: /run/ka720-optical is writable by users other than "
         "root\n",
         std::nullopt, false},
    };
}

// Each row runs on its own FakeHost; SCOPED_TRACE tags any failure with the row's name.
TEST(Faults, EachIsToldExactlyAndWritesNothingItMustNot)
{
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        FakeHost host;
        for (int index = 0; index < fault.boards; ++index)
            host.add_board(bench::board_spec(index));
        // Written before arrange so the node-file cases can replace or remove it.
        host.set_node_file("1\n");
        RunOptions options;
        fault.arrange(host, options);
        // Taken after arrange, so the fault's own changes are part of the baseline a refusal must
        // leave alone.
        const auto before = host.device_files();
        // Captured before the run; the else branch below reads this file only if it is still a
        // regular file.
        const std::string first_window = host.device_path(b0.switch_port, "resource0");

        const auto result = host.run(fault.arguments, options);
        EXPECT_EQ(result.status, fault.status);
        EXPECT_EQ(result.out, fault.out);
        EXPECT_EQ(result.err, fault.err);
        // Checked for every row, refusals included, so a refusal must leave the node file as
        // arrange left it.
        EXPECT_EQ(result.node_file(), fault.node_file);
        // Guards the shell-command cases: no text from the minor or the node file may have been
        // run.
        EXPECT_EQ(result.usr_local.count("injected"), 0u);
        // A refusal: no driver command at all and the PCI tree unchanged.
        if (!fault.sent) {
            EXPECT_TRUE(host.driver_commands().empty());
            EXPECT_EQ(host.device_files(), before);
            continue;
        }
        // The third field is zeroed so only the GPU and the command line are compared.
        std::vector<bench::DriverCommand> sent;
        for (const bench::DriverCommand& command : host.driver_commands())
            sent.push_back({command.gpu, command.line, 0});
        // The full expected sequence for the boards on the host, with the row's node, unreached
        // GPUs and windowless GPUs.
        EXPECT_EQ(sent, bench::configuration_commands(host.boards(), fault.sent->node, fault.sent->unreached,
                                                      fault.sent->windowless));
        if (fault.first_switch_programmed) {
            EXPECT_EQ(host.switch_word(b0.switch_port, 0x3DDB4), 1u);
        } else if (fs::is_regular_file(first_window)) {
            EXPECT_EQ(host.read_bytes(first_window), before.at(first_window));
        }
        // A second board, when present, must be configured regardless of board 0's fault.
        if (fault.boards > 1) {
            EXPECT_EQ(host.switch_word(b1.switch_port, 0x3DDB4), 1u);
        }
    }
}

TEST(Faults, AThousandUnrelatedFunctionsChangeNothing)
{
    FakeHost host;
    host.add_boards(2);
    // The thousand network cards sit beside the two boards and must not disturb the topology.
    host.add_unrelated_functions(1000, 1);
    const auto started = std::chrono::steady_clock::now();
    const auto result = host.run({"--set-node", "0", "--topo"});
    EXPECT_EQ(result.status, 0);
    // Five commands for two boards, consistent with one window command per GPU and one node
    // command, as the rows above show them.
    EXPECT_EQ(host.driver_commands().size(), 5u);
    // Wall-clock bound: scanning a thousand extra functions must stay under twenty seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

} // namespace
