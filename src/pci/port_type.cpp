/*
 * Tells a switch's upstream port from its downstream ports by the Device/Port Type field of the
 * PCI Express capability. It either asks setpci through the shell or walks the capability list in
 * the function's sysfs config bytes itself.
 */
#include "pci/port_type.hpp"

#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "util/shell_runner.hpp"

namespace {

constexpr int port_type_capacity = 64;
constexpr char upstream_port_digit = '5';
constexpr unsigned upstream_port_type = 5;

constexpr std::size_t status_register = 0x06;
constexpr uint8_t has_capability_list = 0x10;
constexpr std::size_t capability_pointer = 0x34;
constexpr uint8_t pci_express_capability = 0x10;
// The list lives in the 256 bytes of standard configuration space, after the
// header; a list that is longer than it could be is looping.
constexpr std::size_t header_end = 0x40;
constexpr std::size_t standard_space_end = 0x100;
// (0x100 - 0x40) / 4 = 48 steps; each capability takes at least four bytes, so a walk that needs
// more steps is going round in a loop.
constexpr int longest_list = (standard_space_end - header_end) / 4;

} // namespace

CommandAnswer<bool> setpci_reports_upstream_port(const std::string& bdf)
{
    const ShellResult setpci = run_shell(
        format_command("setpci -s %s CAP_EXP.l 2>/dev/null", bdf.c_str()), port_type_capacity);
    // CAP_EXP.l prints eight hex digits, most significant first, so the third digit is the high
    // nibble of the byte at offset 2, which is the port type. Output shorter than three
    // characters, such as none when setpci fails, counts as not upstream.
    return {setpci.output.size() >= 3 && setpci.output[2] == upstream_port_digit, setpci.fault};
}

std::optional<unsigned> pcie_port_type(const std::vector<uint8_t>& config)
{
    // Requires the Capabilities List bit (bit 4) of the Status register, and a pointer byte at
    // 0x34 that lies inside the image.
    if (config.size() <= capability_pointer || (config[status_register] & has_capability_list) == 0)
        return std::nullopt;
    // The low two bits of each pointer are masked off before the pointer is used.
    std::size_t at = config[capability_pointer] & 0xFCu;
    // A pointer below 0x40, including the 0 that ends the list, stops the walk.
    for (int step = 0; step < longest_list && at >= header_end; ++step) {
        if (at + 4 > config.size())
            return std::nullopt;
        if (config[at] == pci_express_capability)
            return (config[at + 2] >> 4) & 0xFu;
        at = config[at + 1] & 0xFCu;
    }
    return std::nullopt;
}

bool config_shows_upstream_port(const std::string& bdf)
{
    const std::string bytes
        = read_regular_file_start(pci_devices_directory + bdf + "/config", standard_space_end);
    // A short image, such as 64 bytes, gives nothing, and nothing does not equal 5.
    return pcie_port_type({bytes.begin(), bytes.end()}) == upstream_port_type;
}
