#pragma once

#include "util/mapping.hpp"
#include "util/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum class ResourceAccess { read_write, read_only };

enum class ResourceStatus { mapped, open_failed, not_a_file, too_small, map_failed };

// Why a resource file could not be used.
struct ResourceFault {
    std::string path;
    ResourceStatus status;
    long long file_size;      // with too_small
    std::size_t minimum_size; // with too_small
    int error;                // errno, with open_failed and map_failed
};

// A PCI function's sysfs resource file, mapped shared so that loads and stores
// reach the device. File and mapping are released together with the object.
struct MappedResource {
    std::string path;
    ResourceStatus status = ResourceStatus::open_failed;
    long long file_size = 0;
    std::size_t minimum_size = 0;
    int error = 0; // errno of a failed open or mapping
    UniqueFd file;
    Mapping mapping;

    bool mapped() const { return status == ResourceStatus::mapped; }
    // Why it is not mapped; nothing when it is.
    std::optional<ResourceFault> fault() const;

    // One aligned 32-bit access at a byte offset. An offset outside the
    // mapping is a programming error and stops the process before any access.
    uint32_t load32(std::size_t offset) const;
    void store32(std::size_t offset, uint32_t value) const;
};

// Maps `length` bytes from offset 0, or the whole file when `length` is 0.
// Only a regular file is mapped (opened without blocking, so a FIFO is never
// waited on), and one shorter than `minimum_size` is refused before.
MappedResource map_resource(const std::string& path, std::size_t minimum_size, std::size_t length,
                            ResourceAccess access);
