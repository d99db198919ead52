#include "report/journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The stream systemd names: "<device>:<inode>", both in decimal.
bool names_standard_error(std::string_view stream)
{
    uintmax_t device = 0;
    uintmax_t inode = 0;
    const char* const end = stream.data() + stream.size();
    const auto [after_device, device_error] = std::from_chars(stream.data(), end, device);
    if (device_error != std::errc() || after_device == end || *after_device != ':')
        return false;
    const auto [after_inode, inode_error] = std::from_chars(after_device + 1, end, inode);
    struct stat status {};
    return inode_error == std::errc() && after_inode == end && ::fstat(STDERR_FILENO, &status) == 0
           && status.st_dev == device && status.st_ino == inode;
}

} // namespace

bool standard_error_is_journal()
{
    static const bool connected = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        return stream != nullptr && names_standard_error(stream);
    }();
    return connected;
}
