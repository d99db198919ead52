/*
 * Builds and edits a throwaway sysfs-style PCI tree under a fresh /tmp directory, laid out as the
 * FakeHost bench needs it, and predicts what the tool should send the simulated driver. Each
 * function's files (ids, class, config, resource table) are produced from a FakeFunction that
 * write_function also keeps in functions_, so later edits such as move_region can rebuild them.
 * add_board lays down a board's five functions, links the GPUs' minor and itr_debug attributes
 * into the SimulatedDriver's directory and records the BoardSpec in boards_. Edits to regions keep
 * boards_ in step, so configuration_commands predicts from the current addresses. The driver is
 * created in the constructor and reset first in the destructor.
 */
#include "fake_host.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace bench {

namespace {

// The simulated driver's files live inside the fake PCI tree, so that they go
// wherever the tree is mounted (a service's private /tmp cannot hide them, and
// a read-only root leaves /sys/bus/pci as it is).
const char* const driver_directory_name = "ka720-bench-driver";
// Kept equal to "sys_bus_pci/" plus driver_directory_name, since bind_gpu and set_minor build
// relative links from the bare name that must reach this directory.
const char* const driver_mount = "sys_bus_pci/ka720-bench-driver";

// Truncates, so every call replaces the whole file; a failed open or write throws instead of
// leaving a test to read stale data.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

// resize_file extends with zeros without writing them, so a GPU memory file of many GiB costs
// almost no disk.
void sized_file(const fs::path& path, uint64_t size)
{
    write_text(path, "");
    fs::resize_file(path, size);
}

// Little-endian, as PCI configuration space is laid out; bits above 16 in `value` are dropped.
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

// A vendor or device attribute that is absent or not hex reads as 0xffff in config space, the
// value of a function that does not answer. stoul with base 16 accepts the "0x2b7c\n" form the
// attributes use.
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
    // Status bit 4 set announces a capability list, which only functions with a port type carry.
    put16(bytes, 0x06, function.port_type >= 0 ? 0x0010 : 0);
    bytes[0x09] = function.class_code & 0xff;
    bytes[0x0a] = (function.class_code >> 8) & 0xff;
    bytes[0x0b] = (function.class_code >> 16) & 0xff;
    bytes[0x0e] = function.bridge ? 1 : 0;
    for (const Bar& bar : function.bars) {
        // Each BAR takes two dwords: the low one with bits 2 and 3 set (64-bit, prefetchable),
        // then the high half. For board 0's first GPU at 0x20000000000 that is 0x0000000c at 0x10
        // and 0x00000200 at 0x14; a BAR with index 2 lands at 0x18 and 0x1c.
        put32(bytes, 0x10 + 4 * bar.index, static_cast<uint32_t>(bar.address) | 0xc);
        put32(bytes, 0x14 + 4 * bar.index, static_cast<uint32_t>(bar.address >> 32));
    }
    // Capability ID 0x10 at 0x40, with a next pointer of zero ending the list. For port_type 5 the
    // word at 0x42 is 0x0052, so the dword at 0x40 reads 0x00520010 and its third hex digit is 5.
    if (function.port_type >= 0) {
        bytes[0x34] = 0x40;
        bytes[0x40] = 0x10;
        put16(bytes, 0x42, 0x0002 | function.port_type << 4);
    }
    return bytes;
}

// The "resource" table: start, end and flags of each region.
std::string resource_table(const FakeFunction& function)
{
    constexpr uint64_t prefetchable_64bit_memory = 0x14220c;
    // Thirteen lines, one per region slot; slots with no BAR stay all zero. A Bar's index picks
    // its line, so an index of 13 or more would fall outside the vector.
    std::vector<std::string> lines(13, "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    for (const Bar& bar : function.bars) {
        char line[80];
        // The end is inclusive: the network card's region at 0xfb000000 of 0x100000 bytes ends at
        // 0xfb0fffff.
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

// A healthy board's links to the host: each function trained at the most it
// can do, in the kernel's present format.
struct HostLinkAttribute {
    const char* name;
    const char* gpu;
    const char* switch_port;
};

// GPUs and the switch port each get their own text; the NT ports get no link attributes at all.
constexpr HostLinkAttribute host_link_attributes[] = {
    {"current_link_speed", "16.0 GT/s PCIe\n", "8.0 GT/s PCIe\n"},
    {"current_link_width", "16\n", "16\n"},
    {"max_link_speed", "16.0 GT/s PCIe\n", "8.0 GT/s PCIe\n"},
    {"max_link_width", "16\n", "16\n"},
};

// The kernel's AER attributes: each kind of error it counts (the first few of
// its lists), and the name of the total.
struct AerAttribute {
    const char* name;
    std::vector<const char*> kinds;
    const char* total;
};

const AerAttribute aer_attributes[] = {
    {"aer_dev_correctable",
     {"Receiver Error", "Bad TLP", "Bad DLLP", "RELAY_NUM Rollover", "Replay Timer Timeout"}, "TOTAL_ERR_COR"},
    {"aer_dev_nonfatal", {"Undefined", "Data Link Protocol", "Surprise Down Error", "Poisoned TLP"},
     "TOTAL_ERR_NONFATAL"},
    {"aer_dev_fatal", {"Undefined", "Data Link Protocol", "Surprise Down Error", "Poisoned TLP"},
     "TOTAL_ERR_FATAL"},
};

// Four hex digits of domain, two of bus and device, one of function, as sysfs names its device
// directories.
std::string hex_bdf(int domain, int bus, int device, int function)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
    return text;
}

} // namespace

BoardSpec board_spec(int index)
{
    // Fifteen boards to a domain, sixteen buses to a board.
    const int domain = index / 15;
    // Example: index 16 gives domain 1 and bus 0x20, so its first GPU is 0001:21:00.0 and its NT
    // ports are 0001:24:00.0 and 0001:24:00.1.
    const int bus = 0x10 * (index % 15 + 1);
    // Each board's window is 0x2000000000 apart; index 16 starts at 0x40000000000, its second GPU
    // at +0x800000000 and its NT ports at +0x1000000000 and +0x1800000000.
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
    // Minors run 2·index and 2·index+1, newline-terminated as a sysfs read returns them.
    board.gpu0_minor = std::to_string(2 * index) + "\n";
    board.gpu1_minor = std::to_string(2 * index + 1) + "\n";
    return board;
}

std::string aer_text(const std::string& attribute, uint64_t total)
{
    // An attribute name not in aer_attributes throws rather than yielding text the kernel never
    // writes.
    const auto* found = std::find_if(std::begin(aer_attributes), std::end(aer_attributes),
                                     [&](const AerAttribute& known) { return attribute == known.name; });
    if (found == std::end(aer_attributes))
        throw std::invalid_argument("no AER attribute " + attribute);
    std::string text;
    for (const char* kind : found->kinds)
        text += std::string(kind) + " " + std::to_string(kind == found->kinds.front() ? total : 0) + "\n";
    return text + found->total + " " + std::to_string(total) + "\n";
}

FakeFunction network_card(const std::string& bdf)
{
    FakeFunction card;
    card.bdf = bdf;
    // A single one-MiB region at index 0; vendor and device stay unset, so its config space shows
    // 0xffff for both ids.
    card.bars = {{0, 0xfb000000, 0x100000}};
    return card;
}

// --- the host --------------------------------------------------------------

FakeHost::FakeHost()
{
    // Once per test process, before the first thread: the simulated driver's
    // mount and everything below it stay private to this process.
    static const bool private_namespace = (enter_private_mount_namespace(), true);
    (void)private_namespace;
    // mkdtemp fills in the X's in place, so the buffer must be writable and becomes the root.
    char pattern[] = "/tmp/ka720-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    root_ = pattern;
    for (const char* directory : {"sys_bus_pci/devices", "sys_bus_pci/drivers/norvane", "usr_local",
                                  "runs", "run", "dev", driver_mount})
        fs::create_directories(root_ + "/" + directory);
    // As devtmpfs does, and unlike the disk under /tmp, a tmpfs never gives a
    // node made again the inode of the one removed.
    if (::mount("ka720-dev", (root_ + "/dev").c_str(), "tmpfs", 0, "mode=0755") != 0)
        throw std::system_error(errno, std::generic_category(), "cannot mount the fake host's /dev");
    for (const char* file : {"dev_null", "dev_full", "dev/null", "dev/full"})
        write_text(root_ + "/" + file, "");
    // The driver gets a callback instead of a path, so it always finds a GPU's memory file under
    // this host's root.
    driver_ = std::make_unique<SimulatedDriver>(
        root_ + "/" + driver_mount, [this](const std::string& gpu) { return device_path(gpu, "resource0"); });
}

FakeHost::~FakeHost()
{
    // The driver goes first, before its files under the root are removed. /dev is detached lazily
    // so remove_all can take its mount point; errors from the removal are ignored.
    driver_.reset();
    ::umount2((root_ + "/dev").c_str(), MNT_DETACH);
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
    // Recorded first, so move_region can rebuild this function later from its description.
    functions_[function.bdf] = function;
    const fs::path directory = device_path(function.bdf);
    fs::create_directories(directory);
    // An absent vendor or device leaves no attribute file, while config still shows 0xffff for it.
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
    // A GPU with no minor stays unbound: no minor, no itr_debug and no link under drivers/norvane.
    if (!minor)
        return;
    set_minor(bdf, *minor);
    const fs::path attribute = device_path(bdf, "itr_debug");
    // A plain file takes writes that nothing serves. With CommandPort::missing the link is made
    // but the driver never adds the GPU, so itr_debug points at nothing.
    if (port == CommandPort::regular_file) {
        write_text(attribute, "");
    } else {
        if (port != CommandPort::missing)
            driver_->add_gpu(bdf, port == CommandPort::rejecting);
        // Relative, so that it leads to the simulated driver wherever the
        // tree is mounted.
        fs::create_symlink(std::string("../../") + driver_directory_name + "/" + bdf, attribute);
    }
    // Relative like the others, so drivers/norvane/<bdf> and devices/<bdf> stay the same directory
    // wherever the tree is mounted.
    fs::create_directory_symlink("../../devices/" + bdf,
                                 root_ + "/sys_bus_pci/drivers/norvane/" + bdf);
}

void FakeHost::add_board(const BoardSpec& board)
{
    boards_.push_back(board);
    FakeFunction gpu;
    gpu.vendor = "0x2b7c\n";
    gpu.class_code = 0x030200;
    // One FakeFunction is reused for both GPUs; only bdf, device and bar change between them.
    for (const auto& [bdf, device, bar] : {std::tuple{board.gpu0, "0x0029\n", board.gpu0_bar0},
                                           std::tuple{board.gpu1, "0x0021\n", board.gpu1_bar0}}) {
        gpu.bdf = bdf;
        gpu.device = device;
        gpu.bars = {{0, bar, region_32g}};
        write_function(gpu);
        // resource0 is the GPU's memory, sized by the spec, not by the 32G region the resource
        // table advertises.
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
    // Stores that should be lost, or a window asked to be served, put the window behind the
    // simulated driver. A switch that does not answer gets all-0xff bytes, as reads of a dead
    // device return; otherwise a zeroed file.
    if (!board.switch_lost_stores.empty() || board.window_served)
        fs::create_symlink(std::string("../../") + driver_directory_name + "/"
                               + driver_->add_switch_window(board.switch_port, board.switch_window_size,
                                                            board.switch_lost_stores),
                           window);
    else if (!board.switch_answers)
        write_text(window, std::string(board.switch_window_size, '\xff'));
    else
        sized_file(window, board.switch_window_size);
    // The four link words sit just below 0x40000, so a smaller window, or one filled with 0xff,
    // gets none of them.
    if (board.switch_window_size >= 0x40000 && board.switch_answers) {
        set_switch_word(board.switch_port, 0x3F078, board.port0_link);
        set_switch_word(board.switch_port, 0x3D078, board.port1_link);
        set_switch_word(board.switch_port, 0x3F074, board.port0_capabilities);
        set_switch_word(board.switch_port, 0x3D074, board.port1_capabilities);
    }

    FakeFunction nt_port;
    nt_port.vendor = "0x10b5\n";
    nt_port.class_code = 0x068000;
    // Bit 10 only: memory space and bus mastering are clear.
    nt_port.command = 0x0400; // left to the tool to enable
    for (const auto& [bdf, device, bar] : {std::tuple{board.port0, "0x87b0\n", board.port0_bar2},
                                           std::tuple{board.port1, "0x87b1\n", board.port1_bar2}}) {
        nt_port.bdf = bdf;
        nt_port.device = device;
        nt_port.bars = {{2, bar, region_32g}};
        write_function(nt_port);
    }

    // The GPUs and the switch port get link attributes; all five functions then get AER counters
    // at zero.
    for (const HostLinkAttribute& attribute : host_link_attributes) {
        for (const std::string* gpu : {&board.gpu0, &board.gpu1})
            set_attribute(*gpu, attribute.name, attribute.gpu);
        set_attribute(board.switch_port, attribute.name, attribute.switch_port);
    }
    for (const std::string* bdf : {&board.gpu0, &board.gpu1, &board.switch_port, &board.port0, &board.port1}) {
        for (const AerAttribute& attribute : aer_attributes)
            set_attribute(*bdf, attribute.name, aer_text(attribute.name, 0));
    }
}

void FakeHost::add_boards(int count)
{
    for (int index = 0; index < count; ++index)
        add_board(board_spec(index));
}

void FakeHost::add_unrelated_functions(int count, int domain)
{
    // Bus is index/32 and device index%32: card 40 is bus 01, device 08. From 8192 on the
    // addresses repeat and a later card rewrites an earlier one's files.
    for (int index = 0; index < count; ++index)
        add_function(network_card(hex_bdf(domain, index / 32 % 256, index % 32, 0)));
}

void FakeHost::set_node_file(const std::string& text)
{
    fs::create_directories(root_ + "/usr_local/kz/etc");
    write_text(node_file_path(), text);
}

std::string FakeHost::node_file_path() const
{
    return root_ + "/usr_local/kz/etc/kz_node";
}

void FakeHost::move_region(const std::string& bdf, uint64_t address)
{
    // Throws for a function never written or already removed.
    FakeFunction function = functions_.at(bdf);
    // The first Bar listed, whatever its index: for an NT port that is BAR 2.
    function.bars.at(0).address = address;
    const std::vector<uint8_t> config = config_space(function);
    write_text(device_path(bdf, "config"), std::string(config.begin(), config.end()));
    write_text(device_path(bdf, "resource"), resource_table(function));
    functions_[bdf] = function;
    // Keeps boards_ matching the tree, so configuration_commands expects the moved window.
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
    // fs::remove only reports false for a link that is absent, so this also works for functions
    // the driver never bound.
    fs::remove_all(device_path(bdf));
    fs::remove(root_ + "/sys_bus_pci/drivers/norvane/" + bdf);
    functions_.erase(bdf);
}

void FakeHost::remove_board(const BoardSpec& board)
{
    for (const std::string* bdf :
         {&board.gpu0, &board.gpu1, &board.switch_port, &board.port0, &board.port1})
        remove_function(*bdf);
    // Boards are matched by switch port, the one address each board has alone.
    std::erase_if(boards_, [&](const BoardSpec& held) { return held.switch_port == board.switch_port; });
}

void FakeHost::set_minor(const std::string& gpu, const std::string& text)
{
    // Served by the simulated driver, so that a wedged driver hangs its readers.
    const std::string name = driver_->serve_minor(gpu, text);
    const std::string attribute = device_path(gpu, "minor");
    std::error_code none;
    // Only the first call makes the link; later calls only change what the driver serves through
    // it.
    if (!fs::is_symlink(attribute, none))
        fs::create_symlink(std::string("../../") + driver_directory_name + "/" + name, attribute);
}

void FakeHost::separate_driver_path(const std::string& gpu)
{
    const fs::path view = root_ + "/sys_bus_pci/drivers/norvane/" + gpu;
    fs::remove(view);
    fs::create_directory(view);
    // Copies the minor as now served into a plain file, so later set_minor calls no longer reach
    // this view.
    write_text(view / "minor", read_text(device_path(gpu, "minor")));
    write_text(view / "itr_debug", "");
}

void FakeHost::remove_driver_directory()
{
    fs::remove_all(root_ + "/sys_bus_pci/drivers/norvane");
}

std::vector<uint8_t> FakeHost::read_bytes(const std::string& path) const
{
    // read_text serves both plain files and those the simulated driver serves through links.
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

uint32_t FakeHost::switch_word(const std::string& switch_bdf, uint32_t offset) const
{
    // Host byte order. An offset past the end of the file, or a short file, leaves the word, or
    // its unread bytes, at zero.
    uint32_t word = 0;
    std::ifstream file(device_path(switch_bdf, "resource0"), std::ios::binary);
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(&word), sizeof word);
    return word;
}

void FakeHost::set_switch_word(const std::string& switch_bdf, uint32_t offset, uint32_t value) const
{
    // Opened in and out so that the rest of the window is kept. The file must already exist;
    // writing past its end extends it.
    std::fstream file(device_path(switch_bdf, "resource0"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void FakeHost::set_attribute(const std::string& bdf, const std::string& name,
                             const std::optional<std::string>& text) const
{
    // No text removes the attribute; removing one already absent does nothing.
    if (text)
        write_text(device_path(bdf, name), *text);
    else
        fs::remove(device_path(bdf, name));
}

std::map<std::string, std::vector<uint8_t>> FakeHost::device_files() const
{
    constexpr std::size_t head = 1u << 20;
    // The test word sits 1 GiB in. A file over 1 MiB but shorter than that keeps zeros in those
    // four bytes.
    constexpr off_t test_word = 0x40000000;
    std::map<std::string, std::vector<uint8_t>> files;
    // A tree whose devices directory is not one has no device files.
    std::error_code unlistable;
    // is_regular_file follows links, so attributes linked to files served by the simulated driver
    // are read as well.
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/sys_bus_pci/devices", unlistable)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        if (entry.file_size() <= head) {
            files[path] = read_bytes(path);
            continue;
        }
        // The first MiB, then four more bytes for the test word.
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
    // Low byte at offset 4, high byte at 5; a config file shorter than 6 bytes throws.
    return static_cast<uint16_t>(config.at(4) | config.at(5) << 8);
}

void FakeHost::set_command_register(const std::string& bdf, uint16_t value) const
{
    // Writes only the two bytes, leaving the rest of config space as it was.
    std::fstream file(device_path(bdf, "config"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4);
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    file.write(bytes, sizeof bytes);
}

std::vector<DriverCommand> configuration_commands(const std::vector<BoardSpec>& boards,
                                                  std::optional<int> node,
                                                  const std::vector<std::string>& unreached,
                                                  const std::vector<std::string>& windowless)
{
    const auto among = [](const std::vector<std::string>& gpus, const std::string& gpu) {
        return std::find(gpus.begin(), gpus.end(), gpu) != gpus.end();
    };
    // Unreached GPUs get neither a window nor the node id; windowless ones lose only their window.
    const auto reached = [&](const std::string& gpu) { return !among(unreached, gpu); };
    std::vector<DriverCommand> commands;
    for (const BoardSpec& board : boards) {
        for (const auto& [gpu, minor, window] :
             {std::tuple{board.gpu0, board.gpu0_minor, board.port0_bar2},
              std::tuple{board.gpu1, board.gpu1_minor, board.port1_bar2}}) {
            // A board's first GPU pairs with its first NT port's BAR 2, the second with the
            // second.
            if (!minor || !reached(gpu) || among(windowless, gpu))
                continue;
            char line[64];
            // The minor is cut at its newline and the window printed in hex without 0x: board 0's
            // first GPU gives "pt_p2p_cfg 0 21000000000".
            std::snprintf(line, sizeof line, "pt_p2p_cfg %s %llx",
                          minor->substr(0, minor->find('\n')).c_str(),
                          static_cast<unsigned long long>(window));
            commands.push_back({gpu, line, 0});
        }
    }
    // The node id goes last and only to the first board's first GPU, even when it is windowless.
    if (node && !boards.empty() && reached(boards.front().gpu0))
        commands.push_back({boards.front().gpu0, "node " + std::to_string(*node), 0});
    return commands;
}

} // namespace bench
