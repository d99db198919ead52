#include "daemon/daemon.hpp"

#include "configure/boards.hpp"
#include "common/exit_status.hpp"
#include "common/reporting.hpp"
#include "common/standard_streams.hpp"
#include "configure/configuration_lock.hpp"
#include "configure/configure_board.hpp"
#include "driver/host_node.hpp"
#include "daemon/inotify_records.hpp"
#include "configure/interruption.hpp"
#include "daemon/service_manager.hpp"
#include "util/stop_signals.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr std::size_t event_buffer_size = 32768;

// The boards as the functions stand now: those held when nothing changed,
// else assembled again as at start. False, after saying why (and keeping the
// first line of it in `why_none`), when there are none to configure in this
// pass.
bool boards_for_this_pass(DaemonBoards& held, std::string& why_none)
{
    const std::optional<DeviceSnapshot> now = take_device_snapshot();
    if (held.boards && now && held.functions_seen && *now == *held.functions_seen)
        return true;
    if (held.boards) {
        const std::vector<std::string> changes
            = now && held.functions_seen ? describe_changes(*held.functions_seen, *now)
                                         : std::vector<std::string>{};
        for (const std::string& change : changes)
            report_notice(change);
        report_notice("The board functions have changed; the boards are assembled again.");
    }
    held.functions_seen = now;
    FoundBoards found = find_boards();
    held.boards = std::move(found.boards);
    if (held.boards)
        return true;
    // A look-up cut short by a stop signal refuses nothing: the pass just ends.
    if (stop_requested()) {
        why_none = "interrupted";
        return false;
    }
    for (const std::string& line : found.refusal)
        report_notice(line);
    report_notice("Nothing is configured in this pass.");
    why_none = found.refusal.empty() ? "no boards" : found.refusal.front();
    return false;
}

std::size_t boards_held(const DaemonBoards& held)
{
    return held.boards ? held.boards->size() : 0;
}

PassResult reconfigure(DaemonBoards& held)
{
    std::puts("Configuring...");
    tell_configuring(boards_held(held));
    PassResult result;
    const std::size_t failures_before = failures_reported();
    const std::optional<ConfigurationLock> lock = take_configuration_lock();
    if (!lock) {
        result.nothing_configured_because = "the configuration lock cannot be taken";
        return result;
    }
    const ConfigurationUnderWay under_way;
    if (!boards_for_this_pass(held, result.nothing_configured_because)) {
        if (stop_requested())
            report_interruption({}, {});
        return result;
    }
    // A daemon started before the driver read no minors at start.
    const ConfigurationProgress progress
        = configure_boards(*held.boards, {refresh_gpu_minors, nullptr, [] { set_host_node_id(); }});
    result.boards_configured = progress.boards_configured;
    result.failures = failures_reported() - failures_before;
    return result;
}

} // namespace

bool ENV_Configured(const std::vector<KA720_Board>& boards)
{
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
        report_notice("Error initializing inotify");
        return std::nullopt;
    }
    if (inotify_add_watch(inotify.get(), "/dev", IN_CREATE | IN_DELETE) == -1) {
        report_notice("Error adding watch to /dev directory");
        return std::nullopt;
    }
    return inotify;
}

int run_daemon(const UniqueFd& inotify, DaemonBoards held)
{
    tell_ready(boards_held(held));
    alignas(inotify_event) static char events[event_buffer_size];
    for (;;) {
        const ssize_t length = ::read(inotify.get(), events, sizeof events);
        if (length == -1 && errno == EINTR)
            continue;
        if (length <= 0) {
            report_notice("Error reading inotify events");
            return exit_status::failed;
        }
        const std::size_t passes
            = count_reconfiguration_events(events, static_cast<std::size_t>(length));
        for (std::size_t pass = 0; pass < passes; ++pass) {
            if (held.boards && ENV_Configured(*held.boards))
                continue;
            const PassResult result = reconfigure(held);
            if (stop_requested())
                return exit_status::done;
            // Output lost on the way (a journal gone) is told once; the
            // daemon goes on configuring.
            check_standard_output();
            tell_pass_done(boards_held(held), result);
        }
    }
}
