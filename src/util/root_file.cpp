/*
 * Reads and replaces small files meant to be written only by root. read_root_file opens without
 * following a final symbolic link, then checks the open file's type, owner, mode and size in that
 * order. It reports the first doubt it finds, and otherwise reads the whole file.
 * replace_root_file writes a sibling temporary and renames it over the path.
 */
#include "util/root_file.hpp"

#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RootFileReading read_root_file(const char* path, std::size_t limit)
{
    RootFileReading reading;
    const int opened = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        // With O_NOFOLLOW a final symbolic link fails with ELOOP, which is reported as not a
        // regular file.
        if (errno == ENOENT)
            reading.missing = true;
        else if (errno == ELOOP)
            reading.doubt = FileDoubt::not_a_regular_file;
        else
            reading = {false, FileDoubt::unreadable, errno, {}, {}};
        return reading;
    }
    const UniqueFd file(opened);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        reading = {false, FileDoubt::unreadable, errno, {}, {}};
    else if (!S_ISREG(status.st_mode))
        reading.doubt = FileDoubt::not_a_regular_file;
    else if (status.st_uid != 0)
        reading.doubt = FileDoubt::not_owned_by_root;
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reading.doubt = FileDoubt::writable_by_others;
    else if (static_cast<std::size_t>(status.st_size) > limit)
        reading.doubt = FileDoubt::too_large;
    if (reading.doubt)
        return reading;
    reading.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    reading.text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (filled < reading.text.size()) {
        const ssize_t got = ::read(file.get(), reading.text.data() + filled, reading.text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // Reaching end of file before st_size bytes, as when the file shrank, counts as unreadable
        // with EIO, and no partial text is kept.
        if (got <= 0) {
            reading.doubt = FileDoubt::unreadable;
            reading.error = got < 0 ? errno : EIO;
            reading.text.clear();
            return reading;
        }
        filled += static_cast<std::size_t>(got);
    }
    return reading;
}

bool replace_root_file(const char* path, std::string_view text)
{
    const std::string temporary = std::string(path) + ".new";
    ::unlink(temporary.c_str());
    // Whatever was at the temporary path has been removed, so O_EXCL with O_NOFOLLOW creates a new
    // file instead of writing through one left there.
    const int opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = opened >= 0;
    if (written) {
        const UniqueFd file(opened);
        written = ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    if (!written || ::rename(temporary.c_str(), path) != 0) {
        // errno is kept across the unlink so the caller sees the failure's own error.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}
