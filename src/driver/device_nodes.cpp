/*
 * Lists the driver's device nodes in /dev, sorted by name, each with an identity made of its inode
 * and device numbers. Two listings then compare equal only when the same nodes are still in place.
 */
#include "driver/device_nodes.hpp"

#include "driver/driver_paths.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

std::vector<DeviceNode> driver_device_nodes()
{
    std::vector<DeviceNode> nodes;
    std::error_code error;
    // When the directory cannot be opened, the error_code form yields an end iterator, so the list
    // comes back empty instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(device_node_directory, error)) {
        const std::string name = entry.path().filename();
        struct stat status {};
        // lstat does not follow a symbolic link; an entry it cannot stat is skipped.
        if (name.find(device_node_marker) == std::string::npos || ::lstat(entry.path().c_str(), &status) != 0)
            continue;
        nodes.push_back({name, std::to_string(status.st_ino) + ":" + std::to_string(major(status.st_rdev)) + ":"
                                   + std::to_string(minor(status.st_rdev))});
    }
    std::sort(nodes.begin(), nodes.end(), [](const DeviceNode& a, const DeviceNode& b) { return a.name < b.name; });
    return nodes;
}
