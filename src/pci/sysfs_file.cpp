/*
 * Reads the first bytes of small files with openat, fstat and read, without stdio. Every public
 * reader goes through read_start, which differs between them only in the directory the path is
 * relative to (AT_FDCWD or an open one) and in whether files that are not regular are refused.
 * read_file_as_collected then passes the bytes through collected_text with the same capacity, so
 * the result matches what the shell runner keeps.
 */
#include "pci/sysfs_file.hpp"

#include "util/shell_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads into a buffer of `limit` zero bytes and cuts it to what arrived, so a failure to open,
// stat or read gives an empty or shorter text rather than an error.
std::string read_start(int directory, const std::string& path, std::size_t limit, bool regular_only)
{
    const UniqueFd file(::openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return {};
    struct stat status {};
    if (regular_only && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)))
        return {};
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const std::size_t wanted = limit - filled;
        const ssize_t got = ::read(file.get(), text.data() + filled, wanted);
        // A read interrupted by a signal is tried again; an error or end of file ends the loop
        // with what was filled so far.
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
    // With limit 4096 and a 20-byte attribute, one read returns 20, the loop stops because 20 <
    // 4096, and the text is cut to 20 bytes.
    text.resize(filled);
    return text;
}

} // namespace

std::string read_file_start(const std::string& path, std::size_t limit)
{
    return read_start(AT_FDCWD, path, limit, false);
}

std::string read_file_start_at(int directory, const std::string& path, std::size_t limit)
{
    return read_start(directory, path, limit, false);
}

UniqueFd open_directory(const std::string& path)
{
    // O_PATH gives a descriptor that serves as the base of openat lookups, not one for reading the
    // directory.
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string read_regular_file_start(const std::string& path, std::size_t limit)
{
    return read_start(AT_FDCWD, path, limit, true);
}

std::string read_file_as_collected(const std::string& path, int capacity)
{
    return collected_text(read_file_start(path, output_needed(capacity)), capacity);
}
