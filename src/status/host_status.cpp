#include "status/host_status.hpp"

#include "driver/driver_commands.hpp"
#include "driver/host_node_file.hpp"
#include "pci/board.hpp"
#include "pci/lookups.hpp"
#include "pci/resource_file.hpp"
#include "pci/resource_table.hpp"
#include "pci/scan.hpp"
#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "switch/link_config.hpp"
#include "switch/register_program.hpp"
#include "switch/registers.hpp"
#include "switch/switch_window.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr std::size_t command_offset = 0x04;

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<uint16_t> read_command_register(const std::string& bdf)
{
    const std::string config
        = read_file_start(pci_devices_directory + bdf + "/config", command_offset + 2);
    if (config.size() < command_offset + 2)
        return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(config[at]); };
    return static_cast<uint16_t>(byte(command_offset) | byte(command_offset + 1) << 8);
}

// The board as the configuration would see it: the stores depend only on the
// GPUs' BDFs and regions.
std::optional<KA720_Board> board_as_found(const BoardStatus& board)
{
    if (!board.gpus[0].bar0 || !board.gpus[1].bar0)
        return std::nullopt;
    KA720_Board found;
    found.gpu0_bdf = board.gpus[0].bdf;
    found.gpu0_bar0 = *board.gpus[0].bar0;
    found.gpu1_bdf = board.gpus[1].bdf;
    found.gpu1_bar0 = *board.gpus[1].bar0;
    return found;
}

std::vector<RegisterMismatch> compare_registers(const MappedResource& window,
                                               const KA720_Board& board)
{
    std::vector<RegisterMismatch> mismatches;
    for (const RegisterStore& store : register_program(board).stores) {
        const uint32_t actual = window.load32(store.offset);
        const uint32_t held = nt::held_bits(store.offset);
        if ((actual & held) != (store.value & held))
            mismatches.push_back({store.offset, store.value, actual});
    }
    return mismatches;
}

void read_switch(BoardStatus& board)
{
    // Read-only: monitoring never disturbs the link.
    const std::string path = switch_window_path(board.switch_bdf);
    const MappedResource window
        = map_resource(path, nt::window_size, 0, ResourceAccess::read_only);
    if (window.status != ResourceStatus::mapped) {
        board.switch_error = resource_failure(window, path);
        return;
    }
    board.ports[0].link_word = window.load32(nt::port0_lside + nt::link_control_status);
    board.ports[1].link_word = window.load32(nt::port1_lside + nt::link_control_status);
    if (const std::optional<KA720_Board> found = board_as_found(board))
        board.mismatches = compare_registers(window, *found);
}

} // namespace

HostStatus read_host_status()
{
    HostStatus status;
    status.made_at = std::time(nullptr);
    const NodeFileReading node_file = read_host_node_file(NodeTextSource::direct);
    if (node_file.state == NodeFileState::valid)
        status.host_node_id = node_file.id;
    else
        status.host_node_reason = node_file.state == NodeFileState::missing
                                      ? std::string("no host node file ") + host_node_path
                                      : std::string(host_node_path) + " does not hold 0 or 1";
    status.driver_loaded = driver_loaded();

    const std::vector<std::string> bdfs(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    for (std::size_t first = 0; first + functions_per_board <= bdfs.size();
         first += functions_per_board) {
        BoardStatus board;
        for (int gpu = 0; gpu < 2; ++gpu) {
            const std::string& bdf = bdfs[first + static_cast<std::size_t>(gpu)];
            board.gpus[gpu] = {bdf, read_32g_region(bdf), read_gpu_minor(bdf),
                               exists(driver_directory + bdf)};
        }
        board.switch_bdf = bdfs[first + 2];
        for (int port = 0; port < 2; ++port) {
            const std::string& bdf = bdfs[first + 3 + static_cast<std::size_t>(port)];
            board.ports[port] = {bdf, read_32g_region(bdf), std::nullopt,
                                 read_command_register(bdf)};
        }
        read_switch(board);
        status.boards.push_back(board);
    }
    return status;
}

bool link_is_up(const PortStatus& port)
{
    return port.link_word && nt::link_is_up(*port.link_word);
}

bool port_enabled(const PortStatus& port)
{
    return memory_and_master_on(port.command);
}

bool board_configured(const BoardStatus& board)
{
    return board.mismatches && board.mismatches->empty();
}

bool all_links_up(const HostStatus& status)
{
    return std::all_of(status.boards.begin(), status.boards.end(), [](const BoardStatus& board) {
        return link_is_up(board.ports[0]) && link_is_up(board.ports[1]);
    });
}

bool all_configured(const HostStatus& status)
{
    return std::all_of(status.boards.begin(), status.boards.end(), board_configured);
}

int status_exit_code(const HostStatus& status)
{
    if (!all_links_up(status))
        return -128;
    const bool ports_and_gpus_ready
        = std::all_of(status.boards.begin(), status.boards.end(), [](const BoardStatus& board) {
              return port_enabled(board.ports[0]) && port_enabled(board.ports[1])
                     && board.gpus[0].bound && board.gpus[1].bound;
          });
    return all_configured(status) && ports_and_gpus_ready && status.driver_loaded ? 0 : 1;
}

std::optional<std::string> link_speed(uint32_t link_word)
{
    static const char* const speeds[] = {"2.5", "5.0", "8.0", "16.0", "32.0", "64.0"};
    const unsigned code = (link_word >> 16) & 0xF;
    if (code == 0 || code > std::size(speeds))
        return std::nullopt;
    return speeds[code - 1];
}

unsigned link_width(uint32_t link_word)
{
    return (link_word >> 20) & 0x3F;
}
