#include "util/standard_error.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A write given up on: later ones do not wait.
bool stalled = false;

// A socket (the journal's stream) is written without ever blocking; a pipe
// or a terminal takes a write of PIPE_BUF bytes at once once poll has found
// it writable.
bool is_socket()
{
    static const bool socket = [] {
        struct stat status {};
        return ::fstat(STDERR_FILENO, &status) == 0 && S_ISSOCK(status.st_mode);
    }();
    return socket;
}

ssize_t write_some(std::string_view text)
{
    const std::size_t size = std::min<std::size_t>(text.size(), PIPE_BUF);
    if (is_socket())
        return ::send(STDERR_FILENO, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(STDERR_FILENO, text.data(), size);
}

} // namespace

std::size_t write_standard_error(std::string_view text, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto left = stalled ? milliseconds(0) : ceil<milliseconds>(deadline - steady_clock::now());
        pollfd wait{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Only a wait given up on says the reader stopped: a look that
            // waited for nothing says only that it is busy.
            if (left.count() > 0)
                stalled = true;
            return written;
        }
        const ssize_t went = write_some(text.substr(written));
        if (went < 0 && errno == EINTR)
            continue;
        if (went < 0 && errno == EAGAIN) {
            // Found writable, yet full again: look again a moment later.
            ::usleep(1000);
            continue;
        }
        // Closed, full, or broken: nothing more goes there.
        if (went <= 0)
            return written;
        stalled = false;
        written += static_cast<std::size_t>(went);
    }
    return written;
}
