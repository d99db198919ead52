#pragma once

#include <string>
#include <vector>

// One of the driver's device nodes in /dev, and what tells it from a node of
// the same name made again: the driver makes its nodes anew each time it is
// loaded or re-binds a GPU, and devtmpfs gives each new node a new inode.
// Its times are no part of it: udev touches a node's times whenever it
// handles a change event for the device (`udevadm trigger` at boot, say),
// and the driver holds what it held all the same.
struct DeviceNode {
    std::string name;
    std::string identity; // "<inode>:<major>:<minor>"

    bool operator==(const DeviceNode&) const = default;
};

// The driver's device nodes as /dev holds them now, by name.
std::vector<DeviceNode> driver_device_nodes();
