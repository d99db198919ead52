#include "daemon/daemon.hpp"

#include "configure/boards.hpp"
#include "configure/configuration_lock.hpp"
#include "configure/configure_board.hpp"
#include "configure/interruption.hpp"
#include "configure/reconcile.hpp"
#include "daemon/inotify_records.hpp"
#include "daemon/service_manager.hpp"
#include "daemon/watch.hpp"
#include "driver/driver_commands.hpp"
#include "driver/driver_paths.hpp"
#include "driver/host_node.hpp"
#include "program/exit_status.hpp"
#include "program/standard_streams.hpp"
#include "report/board_functions.hpp"
#include "report/channels.hpp"
#include "report/daemon.hpp"
#include "report/lock_and_signals.hpp"
#include "report/node_id.hpp"
#include "report/refusals.hpp"
#include "util/keep_looking.hpp"
#include "util/shell_runner.hpp"
#include "util/stop_signals.hpp"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>

namespace {

constexpr std::size_t event_buffer_size = 32768;

// The boards as the functions stand now: those held when nothing changed,
// else assembled again as at start. False, after saying why (and keeping the
// first line of it in `why_none`), when there are none to configure in this
// pass.
bool boards_for_this_pass(DaemonBoards& held, std::string& why_none)
{
    const std::variant<DeviceSnapshot, int> looked = take_device_snapshot();
    const DeviceSnapshot* now = std::get_if<DeviceSnapshot>(&looked);
    if (held.boards && now != nullptr && held.functions_seen && *now == *held.functions_seen)
        return true;
    if (held.boards) {
        const std::vector<std::string> changes = now != nullptr && held.functions_seen
                                                     ? describe_changes(*held.functions_seen, *now)
                                                     : std::vector<std::string>{};
        const int* unlistable = std::get_if<int>(&looked);
        notice_board_functions_changed(changes, unlistable != nullptr ? std::optional<int>(*unlistable)
                                                                      : std::nullopt);
    }
    held.functions_seen = now != nullptr ? std::optional<DeviceSnapshot>(*now) : std::nullopt;
    FoundBoards found = find_boards();
    held.boards = std::move(found.boards);
    if (held.boards)
        return true;
    // A look-up cut short by a stop signal refuses nothing: the pass just ends.
    if (stop_requested()) {
        why_none = "interrupted";
        return false;
    }
    notice_refusal(*found.refusal);
    notice_nothing_configured();
    why_none = refusal_text(*found.refusal).message;
    return false;
}

std::size_t boards_held(const DaemonBoards& held)
{
    return held.boards ? held.boards->size() : 0;
}

// Runs `pass` holding the configuration lock, a stop signal noted rather
// than obeyed meanwhile; nothing when the lock cannot be taken.
PassResult under_the_lock(const std::function<void(PassResult&)>& pass)
{
    PassResult result;
    const std::optional<ConfigurationLock> lock = take_configuration_lock();
    if (!lock) {
        result.nothing_configured_because = "the configuration lock cannot be taken";
        return result;
    }
    const ConfigurationUnderWay under_way;
    if (under_way.failed())
        report_signal_setup(0, under_way.error());
    pass(result);
    return result;
}

PassResult reconfigure(DaemonBoards& held)
{
    // Each pass asks the driver afresh: one that has come back is used again.
    expect_driver_to_answer();
    print_configuring();
    tell_configuring(boards_held(held));
    const std::size_t failures_before = failures_reported();
    return under_the_lock([&](PassResult& result) {
        if (!boards_for_this_pass(held, result.nothing_configured_because)) {
            if (stop_requested())
                report_interruption({}, {});
            return;
        }
        // A daemon started before the driver read no minors at start; the
        // node id is the node file's at this moment, or the one the daemon
        // holds.
        const AroundEachBoard around{refresh_gpu_minors, nullptr,
                                     [&] {
                                         const NodeReapply reapply = set_host_node_id(held.node_id);
                                         report_node_reapplied(reapply);
                                         held.node_id.id = reapply.id;
                                         return reapply.sent;
                                     },
                                     true};
        const ConfigurationProgress progress = configure_boards(*held.boards, around);
        result.boards_configured = progress.boards_configured;
        result.failures = failures_reported() - failures_before;
        result.driver_not_answering = !driver_answering();
    });
}

// The configuration at start: what the boards and the driver already hold
// is left as it is (reconcile_boards). It shares the driver's budget with the
// look-up of the boards just made.
PassResult start_up(DaemonBoards& held)
{
    return under_the_lock([&](PassResult& result) {
        // The driver's device nodes, when it comes, call for a pass.
        if (!driver_loaded()) {
            notice_refusal({RefusalKind::driver_not_loaded});
            result.nothing_configured_because = refusal_text({RefusalKind::driver_not_loaded}).message;
            return;
        }
        const std::size_t failures_before = failures_reported();
        const StartupOutcome outcome = reconcile_boards(*held.boards, held.node_id);
        result.boards_configured = outcome.progress.boards_configured;
        result.failures = failures_reported() - failures_before;
        result.driver_not_answering = !driver_answering();
        result.already_in_place = !outcome.anything_written && outcome.boards_in_place == held.boards->size()
                                  && result.failures == 0;
    });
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
        notice_inotify_not_made(errno);
        return std::nullopt;
    }
    if (inotify_add_watch(inotify.get(), device_node_directory, IN_CREATE | IN_DELETE) == -1) {
        notice_dev_not_watched(errno);
        return std::nullopt;
    }
    return inotify;
}

namespace {

// What the daemon waits on between passes: its watch on /dev, and the end of
// any child, so that a command it gave up on (a write stuck in a driver) is
// reaped when it goes rather than at the next driver event, which may be
// days away. SIGCHLD is held back and read from a descriptor instead.
struct Waits {
    UniqueFd epoll;
    UniqueFd children;
};

std::optional<Waits> make_waits(const UniqueFd& inotify)
{
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    if (::sigprocmask(SIG_BLOCK, &child_ended, nullptr) != 0)
        return std::nullopt;
    Waits waits{UniqueFd(::epoll_create1(EPOLL_CLOEXEC)),
                UniqueFd(::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK))};
    if (!waits.epoll.valid() || !waits.children.valid())
        return std::nullopt;
    for (const int fd : {inotify.get(), waits.children.get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(waits.epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            return std::nullopt;
    }
    return waits;
}

// Takes what the descriptor says of ended children, and reaps the abandoned.
void reap_ended_children(const Waits& waits)
{
    signalfd_siginfo info{};
    while (::read(waits.children.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    reap_abandoned_commands();
}

} // namespace

namespace {

// One look of the watch, what it counted kept for the status program, and
// systemd told the daemon is alive.
void look(Watch& watch)
{
    const WatchClock now = WatchClock::now();
    look_at_boards(watch, now);
    keep_watch_record(watch, now);
    tell_alive();
}

// A pass, with the watch told that its stores are no drift, and then given
// the boards the pass held, which it looks at at once: what their links are
// when the pass ends is where their counting starts, not a transition.
PassResult watched_pass(Watch& watch, DaemonBoards& held, PassResult (*pass)(DaemonBoards&))
{
    watch.configuring = true;
    PassResult result = pass(held);
    watch.configuring = false;
    watch_boards(watch, held.boards ? *held.boards : std::vector<KA720_Board>{});
    look(watch);
    return result;
}

} // namespace

int run_daemon(const UniqueFd& inotify, DaemonBoards held, const WatchSettings& settings)
{
    const std::optional<Waits> waits = make_waits(inotify);
    if (!waits) {
        notice_events_not_watched(errno);
        return exit_status::refused;
    }
    // The watch looks from the start on, and goes on looking while a pass
    // waits on a command, the driver or the lock.
    Watch watch = start_watch(settings, WatchClock::now());
    watch_boards(watch, held.boards ? *held.boards : std::vector<KA720_Board>{});
    keep_looking([&watch] { look(watch); }, settings.interval);
    const PassResult started = watched_pass(watch, held, start_up);
    if (stop_requested())
        return exit_status::done;
    check_standard_output();
    tell_ready(boards_held(held), started);
    alignas(inotify_event) static char events[event_buffer_size];
    for (;;) {
        epoll_event ready[2];
        const auto wait = until_next_look(std::chrono::hours(1));
        const int count = ::epoll_wait(waits->epoll.get(), ready, 2, static_cast<int>(wait.count()));
        const int wait_error = errno;
        look_if_due();
        repair_what_drifted(watch);
        if (stop_requested())
            return exit_status::done;
        if (count < 0 && wait_error == EINTR)
            continue;
        if (count < 0) {
            notice_events_not_read(wait_error);
            return exit_status::failed;
        }
        bool events_ready = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == waits->children.get())
                reap_ended_children(*waits);
            else
                events_ready = true;
        }
        if (!events_ready)
            continue;
        const ssize_t length = ::read(inotify.get(), events, sizeof events);
        if (length == -1 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (length <= 0) {
            notice_events_not_read(length < 0 ? errno : 0);
            return exit_status::failed;
        }
        const std::size_t passes
            = count_reconfiguration_events(events, static_cast<std::size_t>(length));
        for (std::size_t pass = 0; pass < passes; ++pass) {
            if (held.boards && ENV_Configured(*held.boards))
                continue;
            const PassResult result = watched_pass(watch, held, reconfigure);
            if (stop_requested())
                return exit_status::done;
            // Output lost on the way (a journal gone) is told once; the
            // daemon goes on configuring.
            check_standard_output();
            tell_pass_done(boards_held(held), result);
        }
    }
}
