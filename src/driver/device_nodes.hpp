#pragma once

#include <string>
#include <vector>

// One of the driver's device nodes in /dev, and what tells it from a node of
// the same name made again: the driver makes its nodes anew each time it is
// loaded or re-binds a GPU, and each new node has a new inode and time.
struct DeviceNode {
    std::string name;
    std::string identity; // "<inode>:<major>:<minor>:<change time in ns>"

    bool operator==(const DeviceNode&) const = default;
};

// The driver's device nodes as /dev holds them now, by name.
std::vector<DeviceNode> driver_device_nodes();
