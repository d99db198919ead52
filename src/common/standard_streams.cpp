/*
 * Makes sure descriptors 0 to 2 are open, filling any missing one with /dev/null, and checks at
 * most once whether standard output has lost what was written to it, reporting the errno when it
 * has.
 */
#include "common/standard_streams.hpp"

#include "common/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool is_open(int fd)
{
    // Only EBADF means closed; any other fcntl error leaves the descriptor counted as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

bool open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_open(fd))
            continue;
        // The lowest free descriptor is the one that is missing.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

void check_standard_output()
{
    static bool reported = false;
    if (reported)
        return;
    const bool lost_before = std::ferror(stdout) != 0;
    errno = 0;
    bool lost = std::fflush(stdout) != 0 || lost_before;
    int error = errno;
    if (!lost) {
        // Closing a duplicate can report a delayed write error without closing standard output
        // itself.
        const int duplicate = ::dup(STDOUT_FILENO);
        if (duplicate >= 0 && ::close(duplicate) != 0) {
            lost = true;
            error = errno;
        }
    }
    if (!lost)
        return;
    reported = true;
    report_standard_output_lost(error);
}
