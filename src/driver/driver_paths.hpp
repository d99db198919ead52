#pragma once

// Where the accelerator's driver shows itself while it is loaded.
inline constexpr const char* driver_directory = "/sys/bus/pci/drivers/norvane/";

// The driver's device nodes are the entries of /dev whose names hold this.
inline constexpr const char* device_node_directory = "/dev";
inline constexpr const char* device_node_marker = "norvane";

// The driver's attributes in each GPU's directory.
inline constexpr const char* minor_attribute = "minor";
inline constexpr const char* command_attribute = "itr_debug";
