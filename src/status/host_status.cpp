#include "status/host_status.hpp"

#include "driver/driver_commands.hpp"
#include "driver/driver_paths.hpp"
#include "driver/host_node_file.hpp"
#include "driver/minor.hpp"
#include "pci/board_assembly.hpp"
#include "pci/config_space.hpp"
#include "pci/resource_table.hpp"
#include "pci/scan.hpp"
#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "switch/register_program.hpp"
#include "switch/registers.hpp"
#include "switch/switch_window.hpp"

#include <sys/stat.h>

#include <map>

namespace {

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The link words, and every register compared with what configuring `board`
// would store; read-only, so that monitoring never disturbs the link.
void read_switch(BoardStatus& status, const KA720_Board& board, bool regions_known)
{
    const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_only);
    status.switch_error = window.fault();
    if (status.switch_error)
        return;
    const RegisterProgram program = register_program(board);
    const uint32_t port0_link = window.load32(program.port0_link_word);
    const uint32_t port1_link = window.load32(program.port1_link_word);
    status.ports[0].link_word = port0_link;
    status.ports[1].link_word = port1_link;
    status.ports[0].link_capabilities = window.load32(nt::port0_lside + nt::link_capabilities);
    status.ports[1].link_capabilities = window.load32(nt::port1_lside + nt::link_capabilities);
    status.responding = switch_answers(port0_link, port1_link);
    // A switch that does not answer holds nothing to compare; the stores
    // depend on the GPUs' regions, and unknown ones leave nothing to compare.
    if (*status.responding && regions_known)
        status.mismatches = registers_not_held(window, program);
}

// `devices`: the PCI devices directory, from which every function's own
// attributes are read.
GpuStatus gpu_status(int devices, const std::string& bdf, const std::optional<uint64_t>& region,
                     const std::string& minor)
{
    GpuStatus gpu;
    gpu.bdf = bdf;
    gpu.bar0 = region;
    gpu.minor = minor;
    gpu.bound = exists(driver_directory + bdf);
    gpu.pcie_link = read_pcie_link(devices, bdf);
    gpu.pcie_errors = read_aer_counters(devices, bdf);
    return gpu;
}

// The port's link words come with its switch's window.
PortStatus port_status(int devices, const std::string& bdf, const std::optional<uint64_t>& region)
{
    PortStatus port;
    port.bdf = bdf;
    port.bar2 = region;
    port.command = read_command_register(bdf);
    port.pcie_errors = read_aer_counters(devices, bdf);
    return port;
}

} // namespace

HostStatus read_host_status()
{
    HostStatus status;
    const auto now = std::chrono::system_clock::now();
    status.made_at = std::chrono::system_clock::to_time_t(now);
    status.watch = current_watch_record(now);
    const NodeFileReading node_file = read_host_node_file(NodeTextSource::direct);
    if (node_file.state == NodeFileState::valid)
        status.host_node_id = node_file.id;
    else
        status.host_node_reason = node_file.state == NodeFileState::missing
                                      ? std::string("no host node file ") + host_node_path
                                      : std::string(host_node_path) + " does not hold 0 or 1";
    status.driver_loaded = driver_loaded();

    // The same boards as the tool assembles, from sysfs alone. A function
    // without its region is reported rather than refused: the lookup keeps
    // what it found, and the board goes on with 0 in its place.
    std::map<std::string, std::optional<uint64_t>> regions;
    const FunctionLookups sysfs_lookups{
        [&](const std::string& bdf) {
            const std::optional<uint64_t> region = regions[bdf] = read_32g_region(bdf);
            return std::optional<uint64_t>(region.value_or(0));
        },
        read_gpu_minor};
    const std::vector<std::string> bdfs(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    const UniqueFd devices = open_directory(pci_devices_directory);
    for (const KA720_Board& board : assemble_boards(bdfs, sysfs_lookups).boards) {
        BoardStatus found;
        found.switch_bdf = board.switch_bdf;
        found.gpus[0] = gpu_status(devices.get(), board.gpu0_bdf, regions[board.gpu0_bdf], board.gpu0_minor);
        found.gpus[1] = gpu_status(devices.get(), board.gpu1_bdf, regions[board.gpu1_bdf], board.gpu1_minor);
        found.ports[0] = port_status(devices.get(), board.port0_bdf, regions[board.port0_bdf]);
        found.ports[1] = port_status(devices.get(), board.port1_bdf, regions[board.port1_bdf]);
        found.switch_pcie_link = read_pcie_link(devices.get(), board.switch_bdf);
        found.switch_pcie_errors = read_aer_counters(devices.get(), board.switch_bdf);
        read_switch(found, board, found.gpus[0].bar0 && found.gpus[1].bar0);
        status.boards.push_back(found);
    }
    return status;
}
