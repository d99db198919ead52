/*
 * Reads the COMMAND register from the first six bytes of a function's sysfs config file and tests
 * its Memory Space and Bus Master bits.
 */
#include "pci/config_space.hpp"

#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"

namespace {

constexpr std::size_t command_offset = 0x04;
constexpr uint16_t memory_and_master = 0x0006;

} // namespace

std::optional<uint16_t> read_command_register(const std::string& bdf)
{
    const std::string config
        = read_regular_file_start(pci_devices_directory + bdf + "/config", command_offset + 2);
    if (config.size() < command_offset + 2)
        return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(config[at]); };
    // Configuration space is little-endian: byte 4 holds the low half and byte 5 the high half.
    return static_cast<uint16_t>(byte(command_offset) | byte(command_offset + 1) << 8);
}

bool memory_and_master_on(const std::optional<uint16_t>& command)
{
    // 0x0006 is bits 1 and 2, and both must be set, so a value of 0x0002 alone fails.
    return command && *command != command_not_answering
           && (*command & memory_and_master) == memory_and_master;
}
