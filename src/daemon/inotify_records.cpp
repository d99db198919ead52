/*
 * Walks the raw records of one inotify read and counts those that call for a reconfiguration. Each
 * record's stated name length is checked against the bytes left.
 */
#include "daemon/inotify_records.hpp"

#include "driver/driver_paths.hpp"

#include <sys/inotify.h>

#include <cstring>
#include <string_view>

namespace {

bool calls_for_reconfiguration(const inotify_event& header, const char* name)
{
    // An overflow counts whatever its other bits or name, since the creations it lost cannot be
    // told.
    if ((header.mask & IN_Q_OVERFLOW) != 0)
        return true;
    if ((header.mask & IN_CREATE) == 0 || header.len == 0)
        return false;
    // The name is padded with NULs up to `len`, so strnlen trims it.
    const std::string_view text(name, ::strnlen(name, header.len));
    return text.find(device_node_marker) != std::string_view::npos;
}

} // namespace

std::size_t count_reconfiguration_events(const char* bytes, std::size_t length)
{
    std::size_t count = 0;
    std::size_t position = 0;
    while (length - position >= sizeof(inotify_event)) {
        inotify_event header{};
        std::memcpy(&header, bytes + position, sizeof header);
        const std::size_t name_room = length - position - sizeof header;
        // A record whose name would run past the buffer ends the walk. The records before it still
        // count.
        if (header.len > name_room)
            break;
        if (calls_for_reconfiguration(header, bytes + position + sizeof header))
            ++count;
        position += sizeof header + header.len;
    }
    return count;
}
