#pragma once

// The bench's PCI functions and boards as the fake /sys/bus/pci shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

inline constexpr uint64_t region_32g = 32ull << 30;
inline constexpr uint64_t switch_window_bytes = 256 * 1024;
inline constexpr uint32_t link_up_x4 = 0x430000;
inline constexpr uint32_t link_up_x8 = 0x830000;
inline constexpr uint32_t link_down = 0x20420000; // trained at 5 GT/s, link active: not up
// Link Capabilities of an NT port: 8.0 GT/s and x4 or x8 at most, with the
// bits a port sets beside them (ASPM L0s and L1, Data Link Layer Link Active
// Reporting).
inline constexpr uint32_t link_capable_x4 = 0x00100C43;
inline constexpr uint32_t link_capable_x8 = 0x00100C83;

struct Bar {
    int index;
    uint64_t address;
    uint64_t size;
};

// One PCI function as sysfs shows it.
struct FakeFunction {
    std::string bdf;                                // the directory's name
    std::optional<std::string> vendor = "0x8086\n"; // file text; no file when empty
    std::optional<std::string> device = "0x1521\n";
    uint32_t class_code = 0x020000;
    int port_type = 0;   // PCI Express Device/Port Type; -1: no PCIe capability
    bool bridge = false; // configuration header type 1
    uint16_t command = 0x0406; // memory space and bus master on, INTx off
    std::vector<Bar> bars;
};

// How a GPU's itr_debug attribute behaves: served by the simulated driver,
// refusing every write, a plain file holding the last command, or absent (a
// write to it fails, as in sysfs).
enum class CommandPort { simulated, rejecting, regular_file, missing };

// One board: two GPUs, the switch's upstream port and its two NT ports.
struct BoardSpec {
    std::string gpu0, gpu1, switch_port, port0, port1;
    uint64_t gpu0_bar0, gpu1_bar0, port0_bar2, port1_bar2;
    // The driver's "minor" text; no value: the GPU is not bound to the driver.
    std::optional<std::string> gpu0_minor, gpu1_minor;
    uint32_t port0_link = link_up_x4; // the word at 0x3F078
    uint32_t port1_link = link_up_x8; // the word at 0x3D078
    uint32_t port0_capabilities = link_capable_x4; // the word at 0x3F074
    uint32_t port1_capabilities = link_capable_x8; // the word at 0x3D074
    uint64_t switch_window_size = switch_window_bytes;
    // A switch that does not answer (in reset, gone from the bus): every
    // register of its window reads all ones.
    bool switch_answers = true;
    // Registers whose stores the switch does not keep; then the window is
    // served by the simulated driver, which reads back what the switch holds.
    std::vector<uint32_t> switch_lost_stores = {};
    // The window served by the simulated driver (as it is with lost stores),
    // which counts the openings that could store into it.
    bool window_served = false;
    uint64_t gpu_memory_size = region_32g;
    CommandPort command_port = CommandPort::simulated;
};

// Board `index` of a conventional host: its own buses, addresses and minors
// (2 * index and 2 * index + 1), both links up.
BoardSpec board_spec(int index);

// The text of a function's AER counter attribute ("aer_dev_correctable",
// "aer_dev_nonfatal" or "aer_dev_fatal") as the kernel writes it: a line per
// kind of error, then the total; `total` errors of the first kind.
std::string aer_text(const std::string& attribute, uint64_t total);

// An unrelated function: a network card at the given BDF.
FakeFunction network_card(const std::string& bdf);

} // namespace bench
