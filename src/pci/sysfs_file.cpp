#include "pci/sysfs_file.hpp"

#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string read_file_start(const std::string& path, std::size_t limit)
{
    // Non-blocking, so that a FIFO put in a file's place cannot hold the reader.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return {};
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const std::size_t wanted = limit - filled;
        const ssize_t got = ::read(file.get(), text.data() + filled, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
        // A sysfs attribute or a regular file gives all it has at once: a
        // short read is its end, and asking again would cost a system call.
        if (static_cast<std::size_t>(got) < wanted)
            break;
    }
    text.resize(filled);
    return text;
}
