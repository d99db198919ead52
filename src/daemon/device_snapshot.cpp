#include "daemon/device_snapshot.hpp"

#include "pci/board_layout.hpp"
#include "pci/port_type.hpp"
#include "pci/resource_table.hpp"
#include "pci/scan.hpp"
#include "pci/sysfs_paths.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <map>

namespace {

std::string region_text(const std::optional<uint64_t>& region)
{
    return region ? "0x" + hex(*region) : "nowhere";
}

const FunctionPlace* find_place(const DeviceSnapshot& snapshot, const std::string& bdf)
{
    const auto found = std::find_if(snapshot.begin(), snapshot.end(),
                                    [&](const FunctionPlace& place) { return place.bdf == bdf; });
    return found == snapshot.end() ? nullptr : &*found;
}

} // namespace

std::optional<DeviceSnapshot> take_device_snapshot()
{
    std::map<std::string, FunctionRole> found;
    if (scan_board_functions(config_shows_upstream_port, found))
        return std::nullopt;
    DeviceSnapshot snapshot;
    for (const auto& [bdf, role] : found)
        snapshot.push_back({bdf, role, read_32g_region(bdf)});
    return snapshot;
}

std::vector<std::string> describe_changes(const DeviceSnapshot& before, const DeviceSnapshot& now)
{
    std::vector<std::string> changes;
    for (const FunctionPlace& old : before) {
        const FunctionPlace* place = find_place(now, old.bdf);
        if (place == nullptr)
            changes.push_back(old.bdf + ": gone from " + pci_devices_directory);
        else if (place->role != old.role)
            changes.push_back(old.bdf + ": now " + role_description(place->role));
        else if (place->region != old.region)
            changes.push_back(old.bdf + ": its 32G region moved from " + region_text(old.region)
                              + " to " + region_text(place->region));
    }
    for (const FunctionPlace& place : now) {
        if (find_place(before, place.bdf) == nullptr)
            changes.push_back(place.bdf + ": new, " + role_description(place.role));
    }
    return changes;
}
