/*
 * Looks up a ping action by name and carries it out on one GPU. The GPU's memory region is mapped
 * read-write, the host's pattern may be stored in the test word, and the driver may be asked for a
 * peer read or write through the port window. The word is read last.
 */
#include "driver/p2p_ping.hpp"

#include "pci/sysfs_paths.hpp"

#include <algorithm>
#include <iterator>

namespace {

constexpr PingAction ping_actions[] = {
    {"read-data", false, 0},
    {"reset-data", true, 0},
    {"p2p-read", true, 'r'},
    {"p2p-write", true, 'w'},
};

// The test word lies 1 GiB into the GPU's memory region.
constexpr std::size_t test_word_offset = 0x40000000;
// Reaches past the test word's offset, so the 32-bit store and load there stay inside the mapping.
constexpr std::size_t gpu_map_length = 0x40200000;

} // namespace

const PingAction* find_ping_action(std::string_view text)
{
    const auto* found = std::find_if(std::begin(ping_actions), std::end(ping_actions),
                                     [&](const PingAction& action) { return text == action.name; });
    // The table's end means no match and is returned as null.
    return found == std::end(ping_actions) ? nullptr : found;
}

uint32_t ping_pattern(int host_node_id)
{
    // Any id other than 0 gets the second pattern.
    return host_node_id == 0 ? 0x2b7c0000 : 0x2b7c1111;
}

GpuPing ping_gpu(const KA720_Board& board, int gpu, const PingAction& action, int host_node_id)
{
    GpuPing ping;
    ping.gpu_bdf = gpu == 0 ? board.gpu0_bdf : board.gpu1_bdf;
    const MappedResource memory = map_resource(pci_devices_directory + ping.gpu_bdf + "/resource0",
                                               gpu_map_length, gpu_map_length, ResourceAccess::read_write);
    ping.memory = memory.fault();
    // When the region cannot be mapped, the ping ends before any store or command, and word stays
    // 0.
    if (ping.memory)
        return ping;
    if (action.writes_pattern)
        memory.store32(test_word_offset, ping_pattern(host_node_id));
    // The word is read afterwards even when the command is refused or not sent.
    if (action.direction != 0)
        ping.command = send_p2p_ping(ping.gpu_bdf, action.direction, gpu == 0 ? board.port0_bar2 : board.port1_bar2);
    // Read only now: the driver or the peer may have changed the word.
    ping.word = memory.load32(test_word_offset);
    return ping;
}
