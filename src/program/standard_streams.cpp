/*
 * Keeps standard output accountable. Any gap among descriptors 0 to 2 is filled with /dev/null,
 * and standard output is checked and written so that a loss of output is reported once;
 * output_loss_reported is the state that check_standard_output and write_standard_output share.
 * write_standard_output runs the check first, so text held by stdio leaves before the direct
 * write.
 */
#include "program/standard_streams.hpp"

#include "report/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Lost output is said once, however it was found.
bool output_loss_reported = false;

void report_output_lost(int error)
{
    output_loss_reported = true;
    report_standard_output_lost(error);
}

bool is_open(int fd)
{
    // fcntl fails with EBADF only for a descriptor that is not open; any other error still counts
    // as open.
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
        // If /dev/null was opened at another number, or not at all, the gap cannot be filled: the
        // stray descriptor is closed and the caller refuses the run.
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
    if (output_loss_reported)
        return;
    const bool lost_before = std::ferror(stdout) != 0;
    // errno is cleared so that a loss known only from the earlier stream error is reported with
    // error 0 and not a stale value.
    errno = 0;
    bool lost = std::fflush(stdout) != 0 || lost_before;
    int error = errno;
    if (!lost) {
        // Closing a duplicate of descriptor 1 brings out a deferred write error without closing
        // standard output itself.
        const int duplicate = ::dup(STDOUT_FILENO);
        if (duplicate >= 0 && ::close(duplicate) != 0) {
            lost = true;
            error = errno;
        }
    }
    if (lost)
        report_output_lost(error);
}

void write_standard_output(std::string_view text)
{
    // What stdio holds goes first, to keep the order.
    check_standard_output();
    while (!text.empty() && !output_loss_reported) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            report_output_lost(written < 0 ? errno : 0);
        else
            text.remove_prefix(static_cast<std::size_t>(written));
    }
}
