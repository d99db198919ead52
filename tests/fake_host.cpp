/*
 * Builds a fake PCI host in a temporary directory for the tool's tests. FakeHost writes
 * sysfs-style device directories (vendor, device, class, config, resource and sized resource0
 * files) for each board's GPUs, switch and NT ports. It binds GPUs to a simulated driver through
 * relative symlinks and records the boards and functions it made, so later moves and removals stay
 * consistent. RunningTool starts a command through unshare and the bench script, drains its output
 * on two reader threads, and learns the tool's pid from a file the launcher writes. When a run
 * ends, what it left in /usr/local becomes the host's for the next run.
 */
#include "fake_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

// The only PATH a run gets; its environment is built from scratch.
const char* const usual_path = "/usr/sbin:/usr/bin:/sbin:/bin";

// The simulated driver's files live inside the fake PCI tree, so that they go
// wherever the tree is mounted (a service's private /tmp cannot hide them, and
// a read-only root leaves /sys/bus/pci as it is).
const char* const driver_directory_name = "ka720-bench-driver";
// Must stay driver_directory_name under sys_bus_pci: bind_gpu's relative links go two levels up
// from a device directory, into sys_bus_pci, and then into this directory.
const char* const driver_mount = "sys_bus_pci/ka720-bench-driver";

// Reads errno, so it must be called right after the failing call. When posix_spawn fails, the
// constructor first copies its return value into errno.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, which the pid-file wait in RunningTool takes as not
// written yet.
std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Truncating first and then resizing leaves a file of exactly `size` bytes that reads as zeros.
void sized_file(const fs::path& path, uint64_t size)
{
    write_text(path, "");
    fs::resize_file(path, size);
}

// Little-endian, as configuration space is laid out; put32 stores the low half first.
void put16(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
    bytes[at] = value & 0xff;
    bytes[at + 1] = (value >> 8) & 0xff;
}

void put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
    put16(bytes, at, value & 0xffff);
    put16(bytes, at + 2, value >> 16);
}

// An absent or unparsable word gives 0xffff. For example, "0x2b7c\n" parses as 0x2b7c, because
// base 16 accepts the 0x prefix and stoul stops at the newline.
uint16_t id_of(const std::optional<std::string>& word)
{
    try {
        return word ? static_cast<uint16_t>(std::stoul(*word, nullptr, 16)) : 0xffff;
    } catch (const std::exception&) {
        return 0xffff;
    }
}

// Configuration space as the kernel's "config" file gives it: the header, the
// 64-bit prefetchable BARs and, at 0x40, a PCI Express capability whose
// Device/Port Type is what `setpci CAP_EXP.l` reports in its third digit.
std::vector<uint8_t> config_space(const FakeFunction& function)
{
    std::vector<uint8_t> bytes(256, 0);
    put16(bytes, 0x00, id_of(function.vendor));
    put16(bytes, 0x02, id_of(function.device));
    put16(bytes, 0x04, function.command);
    // The status word flags a capability list only when port_type is given, to match the pointer
    // written at 0x34 below.
    put16(bytes, 0x06, function.port_type >= 0 ? 0x0010 : 0);
    // The class goes low byte first; for example, 0x030200 puts 0x00 at 0x09, 0x02 at 0x0a and
    // 0x03 at 0x0b.
    bytes[0x09] = function.class_code & 0xff;
    bytes[0x0a] = (function.class_code >> 8) & 0xff;
    bytes[0x0b] = (function.class_code >> 16) & 0xff;
    bytes[0x0e] = function.bridge ? 1 : 0;
    for (const Bar& bar : function.bars) {
        // Each BAR takes two dwords, with the low one carrying the 0xc flags. For example, index 2
        // writes 0x18 and 0x1c, and index 0 also fills 0x14.
        put32(bytes, 0x10 + 4 * bar.index, static_cast<uint32_t>(bar.address) | 0xc);
        put32(bytes, 0x14 + 4 * bar.index, static_cast<uint32_t>(bar.address >> 32));
    }
    if (function.port_type >= 0) {
        bytes[0x34] = 0x40;
        bytes[0x40] = 0x10;
        // Worked example: port_type 5 puts 0x0052 at 0x42. Reading the capability as one dword
        // gives 0x00520010, whose third hex digit is 5.
        put16(bytes, 0x42, 0x0002 | function.port_type << 4);
    }
    return bytes;
}

// The "resource" table: start, end and flags of each region.
std::string resource_table(const FakeFunction& function)
{
    constexpr uint64_t prefetchable_64bit_memory = 0x14220c;
    // Thirteen lines indexed by BAR number; any region not listed in bars stays all zeros.
    std::vector<std::string> lines(13, "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    for (const Bar& bar : function.bars) {
        char line[80];
        std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                      static_cast<unsigned long long>(bar.address),
                      static_cast<unsigned long long>(bar.address + bar.size - 1),
                      static_cast<unsigned long long>(prefetchable_64bit_memory));
        lines[bar.index] = line;
    }
    std::string table;
    for (const std::string& line : lines)
        table += line;
    return table;
}

std::string hex_bdf(int domain, int bus, int device, int function)
{
    char text[16];
    // For example, domain 0, bus 0x11, device 0, function 1 gives "0000:11:00.1".
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
    return text;
}

// lspci warns on every run when the running kernel has no module directory,
// as on the machines these tests run on; that says nothing about the tool.
std::string without_machine_noise(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line != "lspci: Unable to load libkmod resources: error -2")
            kept += line + "\n";
    }
    // getline drops a missing final newline, but the loop adds one to every line. This takes it
    // back off so the text keeps its original ending.
    if (!text.empty() && text.back() != '\n' && !kept.empty())
        kept.pop_back();
    return kept;
}

void make_pipe(int fds[2])
{
    // O_CLOEXEC keeps the pipe ends out of spawned processes, except for the ends that the spawn
    // actions dup2 onto 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
}

} // namespace

// Worked example: index 0 gives domain 0 and bus 0x10, so the GPUs are at 0000:11:00.0 and
// 0000:12:00.0, the switch at 13:00.0 and the ports at 14:00.0 and 14:00.1. Index 16 moves to
// domain 1 with bus 0x20. The bases step by 0x2000000000 per board, and each board's four regions
// lie 0x800000000 apart inside that span.
BoardSpec board_spec(int index)
{
    // Fifteen boards to a domain, sixteen buses to a board.
    const int domain = index / 15;
    const int bus = 0x10 * (index % 15 + 1);
    const uint64_t base = 0x20000000000ull + static_cast<uint64_t>(index) * 0x2000000000ull;
    BoardSpec board;
    board.gpu0 = hex_bdf(domain, bus + 1, 0, 0);
    board.gpu1 = hex_bdf(domain, bus + 2, 0, 0);
    board.switch_port = hex_bdf(domain, bus + 3, 0, 0);
    board.port0 = hex_bdf(domain, bus + 4, 0, 0);
    board.port1 = hex_bdf(domain, bus + 4, 0, 1);
    board.gpu0_bar0 = base;
    board.gpu1_bar0 = base + 0x800000000ull;
    board.port0_bar2 = base + 0x1000000000ull;
    board.port1_bar2 = base + 0x1800000000ull;
    // Minors 2i and 2i+1, newline-terminated, so no two boards from this function share a minor.
    board.gpu0_minor = std::to_string(2 * index) + "\n";
    board.gpu1_minor = std::to_string(2 * index + 1) + "\n";
    return board;
}

FakeFunction network_card(const std::string& bdf)
{
    FakeFunction card;
    card.bdf = bdf;
    card.bars = {{0, 0xfb000000, 0x100000}};
    return card;
}

std::optional<std::string> RunResult::node_file() const
{
    // Keys are paths relative to the /usr/local the run left behind.
    const auto found = usr_local.find("kz/etc/kz_node");
    if (found == usr_local.end())
        return std::nullopt;
    return found->second;
}

// --- the host --------------------------------------------------------------

FakeHost::FakeHost()
{
    // Once per test process, before the first thread: the simulated driver's
    // mount and everything below it stay private to this process.
    static const bool private_namespace = (enter_private_mount_namespace(), true);
    (void)private_namespace;
    // Each host gets its own fresh directory under /tmp. The sys_bus_pci, usr_local and run
    // subtrees below it stand in for the host's real paths.
    char pattern[] = "/tmp/ka720-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        fail("mkdtemp");
    root_ = pattern;
    for (const char* directory : {"sys_bus_pci/devices", "sys_bus_pci/drivers/norvane", "usr_local",
                                  "runs", "run", driver_mount})
        fs::create_directories(root_ + "/" + directory);
    write_text(root_ + "/dev_null", "");
    write_text(root_ + "/dev_full", "");
    // The driver gets a way to find each GPU's resource0 in this host's tree.
    driver_ = std::make_unique<SimulatedDriver>(
        root_ + "/" + driver_mount, [this](const std::string& gpu) { return device_path(gpu, "resource0"); });
}

FakeHost::~FakeHost()
{
    // The driver goes first, since its files live inside the tree that remove_all then deletes.
    // Errors are ignored so the destructor never throws.
    driver_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string FakeHost::device_path(const std::string& bdf, const std::string& file) const
{
    const std::string directory = root_ + "/sys_bus_pci/devices/" + bdf;
    return file.empty() ? directory : directory + "/" + file;
}

void FakeHost::write_function(const FakeFunction& function)
{
    // Recorded so move_region can rewrite this function later. vendor and device files are written
    // only when given, and an absent one appears as 0xffff in config.
    functions_[function.bdf] = function;
    const fs::path directory = device_path(function.bdf);
    fs::create_directories(directory);
    if (function.vendor)
        write_text(directory / "vendor", *function.vendor);
    if (function.device)
        write_text(directory / "device", *function.device);
    char class_text[16];
    std::snprintf(class_text, sizeof class_text, "0x%06x\n", function.class_code);
    write_text(directory / "class", class_text);
    write_text(directory / "irq", "0\n");
    const std::vector<uint8_t> config = config_space(function);
    write_text(directory / "config", std::string(config.begin(), config.end()));
    write_text(directory / "resource", resource_table(function));
}

void FakeHost::add_function(const FakeFunction& function)
{
    write_function(function);
}

void FakeHost::bind_gpu(const std::string& bdf, const std::optional<std::string>& minor,
                        CommandPort port)
{
    // Without a minor the GPU stays unbound: it gets no minor file, no itr_debug and no driver
    // link.
    if (!minor)
        return;
    write_text(device_path(bdf, "minor"), *minor);
    const fs::path attribute = device_path(bdf, "itr_debug");
    if (port == CommandPort::regular_file) {
        write_text(attribute, "");
    } else {
        // With CommandPort::missing the driver is never told of the GPU, so the symlink below has
        // nothing at its end.
        if (port != CommandPort::missing)
            driver_->add_gpu(bdf, port == CommandPort::rejecting);
        // Relative, so that it leads to the simulated driver wherever the
        // tree is mounted.
        fs::create_symlink(std::string("../../") + driver_directory_name + "/" + bdf, attribute);
    }
    // The driver's view of the GPU, a link back to its device directory as sysfs gives one.
    fs::create_directory_symlink("../../devices/" + bdf,
                                 root_ + "/sys_bus_pci/drivers/norvane/" + bdf);
}

void FakeHost::add_board(const BoardSpec& board)
{
    boards_.push_back(board);
    FakeFunction gpu;
    gpu.vendor = "0x2b7c\n";
    gpu.class_code = 0x030200;
    for (const auto& [bdf, device, bar] : {std::tuple{board.gpu0, "0x0029\n", board.gpu0_bar0},
                                           std::tuple{board.gpu1, "0x0021\n", board.gpu1_bar0}}) {
        gpu.bdf = bdf;
        gpu.device = device;
        gpu.bars = {{0, bar, region_32g}};
        write_function(gpu);
        // The GPU's memory file is sized as the board asks, which can exceed the 32 GiB region the
        // resource table states.
        sized_file(device_path(bdf, "resource0"), board.gpu_memory_size);
    }
    bind_gpu(board.gpu0, board.gpu0_minor, board.command_port);
    bind_gpu(board.gpu1, board.gpu1_minor, board.command_port);

    FakeFunction upstream;
    upstream.bdf = board.switch_port;
    upstream.vendor = "0x10b5\n";
    upstream.device = "0x8725\n";
    upstream.class_code = 0x060400;
    upstream.bridge = true;
    upstream.port_type = 5;
    upstream.bars = {{0, 0xf0000000, switch_window_bytes}};
    write_function(upstream);
    const std::string window = device_path(board.switch_port, "resource0");
    sized_file(window, board.switch_window_size);
    // The link words go in only when the window is large enough to hold both offsets. They are
    // written in host byte order, which is also how switch_word reads them back.
    if (board.switch_window_size >= 0x40000) {
        std::fstream file(window, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [offset, word] : {std::pair{0x3F078, board.port0_link},
                                           std::pair{0x3D078, board.port1_link}}) {
            file.seekp(offset);
            file.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }

    FakeFunction nt_port;
    nt_port.vendor = "0x10b5\n";
    nt_port.class_code = 0x068000;
    nt_port.command = 0x0400; // left to the tool to enable
    for (const auto& [bdf, device, bar] : {std::tuple{board.port0, "0x87b0\n", board.port0_bar2},
                                           std::tuple{board.port1, "0x87b1\n", board.port1_bar2}}) {
        nt_port.bdf = bdf;
        nt_port.device = device;
        nt_port.bars = {{2, bar, region_32g}};
        write_function(nt_port);
    }
}

void FakeHost::add_boards(int count)
{
    for (int index = 0; index < count; ++index)
        add_board(board_spec(index));
}

// Cards go 32 to a bus, one per device number; for example, index 40 lands on bus 1, device 8.
void FakeHost::add_unrelated_functions(int count, int domain)
{
    for (int index = 0; index < count; ++index)
        add_function(network_card(hex_bdf(domain, index / 32 % 256, index % 32, 0)));
}

void FakeHost::set_node_file(const std::string& text)
{
    // The directories are made first, so this works on a host with no /usr/local contents yet.
    fs::create_directories(root_ + "/usr_local/kz/etc");
    write_text(node_file_path(), text);
}

std::string FakeHost::node_file_path() const
{
    return root_ + "/usr_local/kz/etc/kz_node";
}

void FakeHost::move_region(const std::string& bdf, uint64_t address)
{
    // Throws std::out_of_range for an unknown function or one without BARs. It moves the first
    // listed BAR, whatever its index, so an NT port's single BAR 2 moves too.
    FakeFunction function = functions_.at(bdf);
    function.bars.at(0).address = address;
    const std::vector<uint8_t> config = config_space(function);
    write_text(device_path(bdf, "config"), std::string(config.begin(), config.end()));
    write_text(device_path(bdf, "resource"), resource_table(function));
    functions_[bdf] = function;
    // The board records follow the move, so expectations built from boards() use the new address.
    for (BoardSpec& board : boards_) {
        for (auto [name, region] : {std::pair{&board.gpu0, &board.gpu0_bar0},
                                    std::pair{&board.gpu1, &board.gpu1_bar0},
                                    std::pair{&board.port0, &board.port0_bar2},
                                    std::pair{&board.port1, &board.port1_bar2}}) {
            if (*name == bdf)
                *region = address;
        }
    }
}

void FakeHost::remove_function(const std::string& bdf)
{
    fs::remove_all(device_path(bdf));
    fs::remove(root_ + "/sys_bus_pci/drivers/norvane/" + bdf);
    functions_.erase(bdf);
}

void FakeHost::remove_board(const BoardSpec& board)
{
    for (const std::string* bdf :
         {&board.gpu0, &board.gpu1, &board.switch_port, &board.port0, &board.port1})
        remove_function(*bdf);
    // Boards are matched by switch address, so a copy of the spec removes the right one.
    std::erase_if(boards_, [&](const BoardSpec& held) { return held.switch_port == board.switch_port; });
}

void FakeHost::separate_driver_path(const std::string& gpu)
{
    // The driver's link is replaced by a real directory holding a copy of the minor and a plain
    // itr_debug file. The driver's view and the device directory then no longer lead to the same
    // place.
    const fs::path view = root_ + "/sys_bus_pci/drivers/norvane/" + gpu;
    fs::remove(view);
    fs::create_directory(view);
    fs::copy_file(device_path(gpu, "minor"), view / "minor");
    write_text(view / "itr_debug", "");
}

void FakeHost::remove_driver_directory()
{
    fs::remove_all(root_ + "/sys_bus_pci/drivers/norvane");
}

std::string FakeHost::commands_without(const std::vector<std::string>& missing)
{
    // The directory name encodes the missing commands, so each set gets its own directory and
    // repeat calls reuse it; for example, grep and awk missing gives commands-grep-awk.
    std::string directory = root_ + "/commands";
    for (const std::string& name : missing)
        directory += "-" + name;
    fs::create_directories(directory);
    for (const char* name : {"lspci", "setpci", "grep", "awk", "cat", "mkdir"}) {
        if (std::find(missing.begin(), missing.end(), name) != missing.end())
            continue;
        // Links the first copy found in the usual directories. A command found in none of them is
        // left out as well.
        for (const char* bin : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            const fs::path target = std::string(bin) + name;
            if (fs::exists(target) && !fs::exists(directory + "/" + name)) {
                fs::create_symlink(fs::canonical(target), directory + "/" + name);
                break;
            }
        }
    }
    return directory;
}

std::vector<uint8_t> FakeHost::read_bytes(const std::string& path) const
{
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

uint32_t FakeHost::switch_word(const std::string& switch_bdf, uint32_t offset) const
{
    uint32_t word = 0;
    std::ifstream file(device_path(switch_bdf, "resource0"), std::ios::binary);
    file.seekg(offset);
    // A short file leaves the word at 0.
    file.read(reinterpret_cast<char*>(&word), sizeof word);
    return word;
}

std::map<std::string, std::vector<uint8_t>> FakeHost::device_files() const
{
    // Files over 1 MiB, such as the sparse resource0 files, are reduced to their first MiB plus
    // the 4 bytes at 0x40000000. This keeps snapshots small while still catching a write at that
    // offset. A file too short for the second read keeps zeros there.
    constexpr std::size_t head = 1u << 20;
    constexpr off_t test_word = 0x40000000;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/sys_bus_pci/devices")) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        if (entry.file_size() <= head) {
            files[path] = read_bytes(path);
            continue;
        }
        std::vector<uint8_t> bytes(head + 4, 0);
        std::ifstream file(path, std::ios::binary);
        file.read(reinterpret_cast<char*>(bytes.data()), head);
        file.seekg(test_word);
        file.read(reinterpret_cast<char*>(bytes.data() + head), 4);
        files[path] = bytes;
    }
    return files;
}

uint16_t FakeHost::command_register(const std::string& bdf) const
{
    const std::vector<uint8_t> config = read_bytes(device_path(bdf, "config"));
    // Bytes 4 and 5 of config, little-endian.
    return static_cast<uint16_t>(config.at(4) | config.at(5) << 8);
}

namespace {

std::vector<std::string> tool_command(const std::vector<std::string>& arguments,
                                      const RunOptions& options)
{
    // Any wrapper words come first, then the program, then its arguments.
    std::vector<std::string> command = options.wrapper;
    command.push_back(options.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

} // namespace

RunResult FakeHost::run(const std::vector<std::string>& arguments, const RunOptions& options)
{
    // Blocks until the run ends; start returns the running handle instead.
    return RunningTool(*this, tool_command(arguments, options), options).wait();
}

std::unique_ptr<RunningTool> FakeHost::start(const std::vector<std::string>& arguments,
                                             const RunOptions& options)
{
    return std::make_unique<RunningTool>(*this, tool_command(arguments, options), options);
}

RunResult FakeHost::run_shell(const std::string& command)
{
    return RunningTool(*this, {"/bin/sh", "-c", command}, {}).wait();
}

// --- one run ---------------------------------------------------------------

RunningTool::RunningTool(FakeHost& host, const std::vector<std::string>& command,
                         const RunOptions& options)
    : host_(host)
{
    // Each run has its own directory, so that runs on one host may overlap.
    run_directory_ = host.root_ + "/runs/" + std::to_string(++host.runs_);
    const std::string pid_file = run_directory_ + "/tool.pid";
    fs::create_directories(run_directory_ + "/usr_local_after");

    // Each run gets its own mount namespace with private propagation, on top of the process's
    // private one. The bench script receives the host root, the run directory and the user to run
    // as, followed by the command.
    std::vector<std::string> words = {"unshare", "-m", "--propagation", "private", "sh",
                                      KA720_BENCH_SCRIPT, host.root_, run_directory_,
                                      options.as_root ? "root" : "nobody"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // argv points into words, which must stay alive until posix_spawn returns.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = {std::string("PATH=") + usual_path};
    if (options.path)
        environment.push_back("BENCH_TOOL_PATH=" + *options.path);
    if (options.read_only_tree)
        environment.push_back("BENCH_READ_ONLY_TREE=1");
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    make_pipe(out);
    make_pipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a tool that reads it sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned = posix_spawn(&launcher_, "/usr/bin/unshare", &actions, nullptr, argv.data(),
                                     envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // posix_spawn returns its error number instead of setting errno.
        errno = spawned;
        fail("cannot start unshare");
    }
    // Both pipes are drained at the same time, so a child that fills one pipe cannot stall on it.
    out_reader_ = std::thread([this, fd = out[0]] { read_into(fd, out_); });
    err_reader_ = std::thread([this, fd = err[0]] { read_into(fd, err_); });

    // The launcher records the tool's process id once the namespace is set up.
    if (!wait_until([&] {
            const std::string text = read_text(pid_file);
            // A line without its newline may be only partly written. If the launcher ends before
            // writing the pid, the wait ends too, leaving tool_pid_ unset so that wait() can
            // collect the failure. The mount namespace read here is what processes_left compares
            // against.
            if (text.empty() || text.back() != '\n')
                return !running();
            tool_pid_ = std::stoi(text);
            std::error_code error;
            mount_namespace_ = fs::read_symlink("/proc/" + text.substr(0, text.size() - 1) + "/ns/mnt",
                                                error).string();
            return true;
        }))
        throw std::runtime_error("the bench launcher did not start the tool");
}

RunningTool::~RunningTool()
{
    if (!result_) {
        // Kills the tool if its pid is known and the launcher otherwise, then reaps it, so neither
        // a process nor a reader thread outlives the object.
        if (running())
            ::kill(tool_pid_ > 0 ? tool_pid_ : launcher_, SIGKILL);
        wait();
    }
}

void RunningTool::read_into(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; end of file or any other error ends the
        // thread.
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        // Appended under the mutex, because out() and err() may read while the run goes on.
        const std::lock_guard lock(mutex_);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    ::close(fd);
}

std::string RunningTool::out() const
{
    const std::lock_guard lock(mutex_);
    return out_;
}

std::string RunningTool::err() const
{
    const std::lock_guard lock(mutex_);
    return without_machine_noise(err_);
}

bool RunningTool::running() const
{
    if (result_)
        return false;
    siginfo_t info{};
    // WNOWAIT only peeks, leaving the launcher unreaped so wait() can still take its status.
    return ::waitid(P_PID, static_cast<id_t>(launcher_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
           && info.si_pid == 0;
}

namespace {

// The descriptor of the process's inotify instance, or -1.
int inotify_descriptor(pid_t pid)
{
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        // The "inotify wd:" line appears only once the instance has a watch. The descriptor number
        // is the entry's file name.
        if (read_text(entry.path()).find("inotify wd:") != std::string::npos)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

} // namespace

bool RunningTool::waiting_for_events() const
{
    const int inotify = inotify_descriptor(tool_pid_);
    // The syscall file gives the call number and then its arguments in hex. The tool counts as
    // waiting when it is blocked in read on its inotify descriptor.
    std::istringstream call(read_text("/proc/" + std::to_string(tool_pid_) + "/syscall"));
    long number = -1;
    std::string first_argument;
    call >> number >> first_argument;
    return inotify >= 0 && number == SYS_read && !first_argument.empty()
           && std::stol(first_argument, nullptr, 16) == inotify;
}

void RunningTool::pause() const
{
    ::kill(tool_pid_, SIGSTOP);
    const std::string stat = "/proc/" + std::to_string(tool_pid_) + "/stat";
    if (!wait_until([&] {
            const std::string text = read_text(stat);
            const std::size_t end = text.rfind(')');
            // The state is the field after the command name's closing parenthesis; rfind copes
            // with a parenthesis inside the name. For example, "1234 (tool) T ..." has 'T' two
            // characters after ')'.
            return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
        }))
        throw std::runtime_error("the tool did not stop");
}

void RunningTool::resume() const
{
    ::kill(tool_pid_, SIGCONT);
}

std::string RunningTool::dev_path(const std::string& name) const
{
    // Going through /proc/<pid>/root reaches the /dev that the tool sees inside its own mount
    // namespace.
    return "/proc/" + std::to_string(tool_pid_) + "/root/dev/" + name;
}

void RunningTool::create_in_dev(const std::string& name, DevEntry kind) const
{
    const std::string path = dev_path(name);
    int made = 0;
    switch (kind) {
    case DevEntry::device_node:
        made = ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
        break;
    case DevEntry::directory:
        made = ::mkdir(path.c_str(), 0755);
        break;
    case DevEntry::symlink:
        made = ::symlink("null", path.c_str());
        break;
    }
    if (made != 0)
        fail("cannot create " + path);
}

void RunningTool::remove_from_dev(const std::string& name) const
{
    const std::string path = dev_path(name);
    if (::remove(path.c_str()) != 0)
        fail("cannot remove " + path);
}

RunResult RunningTool::wait()
{
    // Repeat calls return the first result without waiting again.
    if (result_)
        return *result_;
    int status = 0;
    while (::waitpid(launcher_, &status, 0) < 0 && errno == EINTR) {
    }
    // The readers are joined only after the launcher is reaped; they end when every write end of
    // their pipes has closed.
    out_reader_.join();
    err_reader_.join();
    RunResult result;
    // A run killed by a signal reports 128 plus the signal, so SIGKILL gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = out_;
    result.err = without_machine_noise(err_);
    // What the run left in /usr/local is what the next run on this host finds.
    const fs::path after = run_directory_ + "/usr_local_after";
    const fs::path kept = host_.root_ + "/usr_local";
    // The host's /usr/local is replaced as a whole by the run's, so a file the run deleted is gone
    // for the next run too.
    fs::remove_all(kept);
    fs::create_directories(kept);
    // cp, since what a run leaves may be a FIFO, which std::filesystem cannot copy.
    if (std::system(("cp -a '" + after.string() + "/.' '" + kept.string() + "/'").c_str()) != 0)
        throw std::runtime_error("cannot keep what the run left in /usr/local");
    // result.usr_local holds only regular files, keyed by their path relative to /usr/local.
    for (const auto& entry : fs::recursive_directory_iterator(after)) {
        if (entry.is_regular_file())
            result.usr_local[fs::relative(entry.path(), after).string()] = read_text(entry.path());
    }
    result_ = result;
    return result;
}

RunResult RunningTool::terminate(int signal)
{
    // Only the tool is signalled, not the launcher; the signal is skipped once the result is in or
    // when no pid was learnt.
    if (!result_ && tool_pid_ > 0)
        ::kill(tool_pid_, signal);
    return wait();
}

std::vector<pid_t> RunningTool::processes_left() const
{
    std::vector<pid_t> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path link = fs::read_symlink(entry.path() / "ns/mnt", gone);
        // A process counts as left over while it shares the mount namespace recorded when the run
        // started.
        if (!gone && link.string() == mount_namespace_)
            left.push_back(std::stoi(name));
    }
    return left;
}

// --- helpers ---------------------------------------------------------------

std::string clock_masked(std::string status)
{
    const std::string lead = "last pass ";
    const std::size_t at = status.find(lead);
    // Only a clock shaped as two digits, a colon, two digits, a colon and two digits after "last
    // pass " is masked. For example, "last pass 09:41:07" becomes "last pass HH:MM:SS", and any
    // other text comes back unchanged.
    if (at == std::string::npos || status.size() < at + lead.size() + 8)
        return status;
    std::string clock = status.substr(at + lead.size(), 8);
    for (const std::size_t digit : {0, 1, 3, 4, 6, 7}) {
        if (clock[digit] < '0' || clock[digit] > '9')
            return status;
    }
    if (clock[2] != ':' || clock[5] != ':')
        return status;
    return status.replace(at + lead.size(), 8, "HH:MM:SS");
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before any sleep, so a true condition returns at once. The last
    // check can come up to one interval after the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

void enter_private_mount_namespace()
{
    // A new mount namespace needs root.
    if (::unshare(CLONE_NEWNS) != 0)
        fail("the bench needs root to make a mount namespace (unshare)");
    // Marking every mount private keeps the bench's mounts from propagating back to the host's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("cannot make the bench's mounts private");
}

} // namespace bench
