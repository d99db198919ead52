/*
 * Builds a snapshot of the board functions from the scan's map, so they come sorted by BDF, each
 * with its 32G region read alongside. It also compares two snapshots by BDF and gives one line for
 * each function that differs.
 */
#include "daemon/device_snapshot.hpp"

#include "pci/port_type.hpp"
#include "pci/resource_table.hpp"
#include "pci/scan.hpp"
#include "report/board_functions.hpp"

#include <algorithm>
#include <map>

namespace {

// This is a linear search by BDF. It returns null when the snapshot holds no function at that
// address.
const FunctionPlace* find_place(const DeviceSnapshot& snapshot, const std::string& bdf)
{
    const auto found = std::find_if(snapshot.begin(), snapshot.end(),
                                    [&](const FunctionPlace& place) { return place.bdf == bdf; });
    return found == snapshot.end() ? nullptr : &*found;
}

} // namespace

std::variant<DeviceSnapshot, int> take_device_snapshot()
{
    std::map<std::string, FunctionRole> found;
    // A scan error is returned as it is, and no partial snapshot is built.
    if (const std::optional<int> error = scan_board_functions(config_shows_upstream_port, found))
        return *error;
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
            changes.push_back(function_gone_text(old.bdf));
        else if (place->role != old.role)
            changes.push_back(function_role_changed_text(old.bdf, place->role));
        else if (place->region != old.region)
            changes.push_back(function_region_moved_text(old.bdf, old.region, place->region));
    }
    // This second walk finds only the additions, because functions present in both snapshots were
    // handled above.
    for (const FunctionPlace& place : now) {
        if (find_place(before, place.bdf) == nullptr)
            changes.push_back(function_new_text(place.bdf, place.role));
    }
    return changes;
}
