#pragma once

#include <string>

// The texts that tell the operator of a condition, each written once and
// used by every place that meets the condition.
namespace message {

inline constexpr const char* not_root = "Requires root privileges.";
inline constexpr const char* no_node_id = "Please set current host node id. (0 or 1).";
inline constexpr const char* no_accelerator = "No KA72 GPU found.";
inline constexpr const char* wrong_topology = "Wrong topo, Please check your env!";
inline constexpr const char* driver_not_loaded = "Please load KA720 driver firstly.";
inline constexpr const char* unknown_ping_action
    = "--ping-p2p: required Text(eg：p2p-read or p2p-write or reset-data or read-data)";
inline constexpr const char* mapping_failed = "Map device register failed!";

// "Error: Failed to open <what>": a switch window names its path, a GPU
// memory its BDF.
inline std::string failed_to_open(const std::string& what)
{
    return "Error: Failed to open " + what;
}

} // namespace message
