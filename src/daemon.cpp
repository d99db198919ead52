/*
 * Watches /dev with inotify and, for each reconfiguration event counted in a read, runs a pass
 * unless every board counts as configured. A pass takes the configuration lock and checks the
 * device snapshot. It then refreshes each board's GPU minors, configures it, and finally sets the
 * node id. run_daemon and reconfigure share the snapshot, which a pass replaces when the boards
 * are assembled again.
 */
#include "daemon.hpp"

#include "boards.hpp"
#include "configuration_lock.hpp"
#include "configure_board.hpp"
#include "device_snapshot.hpp"
#include "driver/host_node.hpp"
#include "inotify_records.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

constexpr std::size_t event_buffer_size = 32768;

void report(const char* message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    // Flushed at once so each error line appears when it happens.
    std::fflush(stderr);
}

// The boards as they are now: the same, or assembled again when a function's
// region moved. Nothing when a function is gone or the new assembly failed.
bool boards_still_valid(std::vector<KA720_Board>& boards, DeviceSnapshot& snapshot)
{
    switch (compare_with_devices(snapshot)) {
    case DeviceChange::none:
        return true;
    case DeviceChange::gone:
        return false;
    // A moved region falls through to assembling the boards again.
    case DeviceChange::moved:
        break;
    }
    std::optional<std::vector<KA720_Board>> assembled = assemble_boards();
    if (!assembled)
        return false;
    boards = std::move(*assembled);
    // The boards and the snapshot are replaced together, so the next comparison is against the new
    // assembly.
    snapshot = take_device_snapshot(boards);
    return true;
}

void reconfigure(std::vector<KA720_Board>& boards, DeviceSnapshot& snapshot)
{
    std::puts("Configuring...");
    const std::optional<ConfigurationLock> lock = take_configuration_lock();
    // With no lock or no valid boards, the pass is skipped; the lock is released when `lock`
    // leaves scope.
    if (!lock || !boards_still_valid(boards, snapshot))
        return;
    for (KA720_Board& board : boards) {
        // A daemon started before the driver read no minors at start.
        refresh_gpu_minors(board);
        configure_board(board);
    }
    set_host_node_id();
}

} // namespace

bool ENV_Configured(const std::vector<KA720_Board>& boards)
{
    // all_of over no boards gives true, so with no boards no pass ever runs.
    return std::all_of(boards.begin(), boards.end(),
                       [](const KA720_Board& board) { return board.configured; });
}

std::optional<UniqueFd> watch_dev()
{
    // Whoever reads our output (a terminal, a pipe, the journal) sees each
    // line when it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    UniqueFd inotify(inotify_init1(IN_CLOEXEC));
    if (!inotify.valid()) {
        report("Error initializing inotify");
        return std::nullopt;
    }
    if (inotify_add_watch(inotify.get(), "/dev", IN_CREATE | IN_DELETE) == -1) {
        report("Error adding watch to /dev directory");
        return std::nullopt;
    }
    return inotify;
}

int run_daemon(const UniqueFd& inotify, std::vector<KA720_Board>& boards)
{
    DeviceSnapshot snapshot = take_device_snapshot(boards);
    // Aligned so inotify records can be read in place; being static keeps 32 KiB off the stack.
    alignas(inotify_event) static char events[event_buffer_size];
    for (;;) {
        const ssize_t length = ::read(inotify.get(), events, sizeof events);
        if (length == -1 && errno == EINTR)
            continue;
        // End of file or any error other than EINTR ends the daemon with status 1.
        if (length <= 0) {
            report("Error reading inotify events");
            return 1;
        }
        const std::size_t passes
            = count_reconfiguration_events(events, static_cast<std::size_t>(length));
        for (std::size_t pass = 0; pass < passes; ++pass) {
            // The check is repeated before every pass, so passes left over once the boards count
            // as configured do nothing.
            if (!ENV_Configured(boards))
                reconfigure(boards, snapshot);
        }
    }
}
