/*
 * Locates and maps the switch's register window from its sysfs resource file, and reads chosen
 * registers through that mapping.
 */
#include "switch/switch_window.hpp"

#include "pci/sysfs_paths.hpp"
#include "switch/registers.hpp"

#include <algorithm>

std::string switch_window_path(const std::string& switch_bdf)
{
    return pci_devices_directory + switch_bdf + "/resource0";
}

MappedResource map_switch_window(const std::string& switch_bdf, ResourceAccess access)
{
    return map_resource(switch_window_path(switch_bdf), nt::window_size, 0, access);
}

std::variant<std::vector<uint32_t>, ResourceFault> read_switch_registers(
    const std::string& switch_bdf, const std::vector<uint32_t>& offsets)
{
    // Mapped read-write even to read, as the configuration maps it. A failed mapping returns its
    // fault and reads nothing.
    const MappedResource window = map_switch_window(switch_bdf, ResourceAccess::read_write);
    if (!window.mapped())
        return *window.fault();
    std::vector<uint32_t> values(offsets.size());
    std::transform(offsets.begin(), offsets.end(), values.begin(),
                   [&](uint32_t offset) { return window.load32(offset); });
    return values;
}
