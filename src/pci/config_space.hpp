#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The PCI COMMAND register of a function, read from its sysfs "config" file
// (only when that is a regular file): nothing is spawned. Nothing when it
// cannot be read.
std::optional<uint16_t> read_command_register(const std::string& bdf);

// What a read of a function that does not answer returns: all ones.
inline constexpr uint16_t command_not_answering = 0xFFFF;

// Whether a COMMAND value has Memory Space and Bus Master both on; no value
// (unreadable) and all ones (the function does not answer) are not.
bool memory_and_master_on(const std::optional<uint16_t>& command);
