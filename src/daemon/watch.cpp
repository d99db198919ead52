#include "daemon/watch.hpp"

#include "configure/configuration_lock.hpp"
#include "configure/configure_board.hpp"
#include "configure/delivery_record.hpp"
#include "driver/driver_commands.hpp"
#include "pci/config_space.hpp"
#include "report/board_configuration.hpp"
#include "report/commands.hpp"
#include "report/lock_and_signals.hpp"
#include "switch/link_config.hpp"
#include "switch/register_check.hpp"
#include "switch/registers.hpp"
#include "switch/switch_state.hpp"
#include "switch/switch_window.hpp"
#include "util/boot.hpp"
#include "util/stop_signals.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto repair_window = 1h;
// At least this often the record is written again, so that its age tells a
// watching daemon from one that is gone.
constexpr auto record_refresh = 60s;
// How long repairs wait after the configuration lock could not be had: a run
// that holds it puts the configuration back itself.
constexpr auto lock_retry = 30s;
// How often a look also checks what costs a system call a board or more:
// that each window is still its switch's (a rescan gives a new one), and
// each NT port's COMMAND. Done at every look, they were most of the watch's
// cost; registers and links, read through the mapping, are checked at every
// look.
constexpr auto thorough_look_period = 5s;

double seconds_between(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

BoardCounts fresh_counts(std::size_t index, const KA720_Board& board)
{
    BoardCounts counts;
    counts.board = index;
    counts.switch_bdf = board.switch_bdf;
    for (const auto& [port, gpu, nt_port] : {std::tuple{0, &board.gpu0_bdf, &board.port0_bdf},
                                             std::tuple{1, &board.gpu1_bdf, &board.port1_bdf}}) {
        PortCounts counts_of_port;
        counts_of_port.port = static_cast<std::size_t>(port);
        counts_of_port.gpu = *gpu;
        counts_of_port.nt_port = *nt_port;
        counts.ports.push_back(counts_of_port);
    }
    return counts;
}

// The window mapped is still the switch's: a board removed and put back
// (a rescan) has a resource file of its own, which is mapped anew.
bool window_current(const BoardWatch& board)
{
    struct stat status {};
    return board.window.mapped() && ::stat(board.window_path.c_str(), &status) == 0
           && status.st_ino == board.window_inode;
}

void map_window(BoardWatch& board)
{
    board.window = map_switch_window(board.board.switch_bdf, ResourceAccess::read_only);
    struct stat status {};
    board.window_inode = board.window.mapped() && ::fstat(board.window.file.get(), &status) == 0 ? status.st_ino : 0;
    // The mapping outlives its descriptor: a watch of many boards holds none
    // of them open.
    board.window.file.reset();
}

PortPlace port_place(const BoardWatch& board, const BoardPlace& place, std::size_t port)
{
    return {place, port, board.counts.ports[port].gpu, board.counts.ports[port].nt_port};
}

// A switch the watch cannot read, or that reads all ones: said once.
void not_watched(Watch& watch, BoardWatch& board, const BoardPlace& place,
                 const std::optional<ResourceFault>& window)
{
    if (!board.counts.responding)
        return;
    board.counts.responding = false;
    watch.changed = true;
    // At its first look the pass that gave the board has said so already.
    if (board.looked)
        report_switch_not_watched(place, window);
}

void follow_link(Watch& watch, BoardWatch& board, const BoardPlace& place, std::size_t port, uint32_t word,
                 WatchClock now)
{
    PortCounts& counts = board.counts.ports[port];
    const bool up = nt::link_is_up(word);
    board.link_words[port] = word;
    const bool first_look = !counts.link_up;
    if (!first_look && *counts.link_up == up)
        return;
    counts.link_up = up;
    watch.changed = true;
    if (!up) {
        counts.down_since = now.real;
        board.went_down[port] = now.steady;
    }
    // What a link was before the daemon looked is no transition of its.
    if (first_look)
        return;
    counts.last_transition = now.real;
    if (!up) {
        ++counts.down_transitions;
        report_link_down(port_place(board, place, port), word);
        return;
    }
    const double down = seconds_between(board.went_down[port], now.steady);
    ++counts.up_transitions;
    counts.down_seconds += down;
    counts.down_since.reset();
    report_link_up(port_place(board, place, port), word, down);
}

// Reads whether each NT port is still enabled.
void look_at_ports(BoardWatch& board)
{
    board.port_disabled = {!memory_and_master_on(read_command_register(board.board.port0_bdf)),
                           !memory_and_master_on(read_command_register(board.board.port1_bdf))};
}

// What the switch and its NT ports no longer hold of the configuration, the
// ports as last looked at.
Drift drift_of(const BoardWatch& board)
{
    Drift drift{registers_not_held(board.window, board.program), {}};
    if (board.port_disabled[0])
        drift.disabled_ports.push_back(board.board.port0_bdf);
    if (board.port_disabled[1])
        drift.disabled_ports.push_back(board.board.port1_bdf);
    return drift;
}

// Repairs older than the hour no longer count towards the limit.
void forget_old_repairs(Watch& watch, BoardWatch& board, WatchClock now)
{
    std::erase_if(board.repairs, [&](Steady::time_point repaired) { return now.steady - repaired >= repair_window; });
    if (board.counts.repair_limit_reached && board.repairs.size() < repairs_an_hour) {
        board.counts.repair_limit_reached = false;
        watch.changed = true;
    }
}

void look_for_drift(Watch& watch, BoardWatch& board, const BoardPlace& place)
{
    const Drift drift = drift_of(board);
    if (drift.empty()) {
        board.held = true;
        board.drifting = false;
        board.repair_due = false;
        return;
    }
    // A board never seen holding its configuration (the driver not loaded
    // yet, a pass that failed on it) has lost nothing: the passes configure
    // it, and their failures are told as theirs.
    if (!board.held)
        return;
    if (!board.drifting) {
        board.drifting = true;
        ++board.counts.drift_seen;
        watch.changed = true;
        if (!watch.settings.repair)
            report_drift_not_repaired(place, drift);
    }
    if (!watch.settings.repair)
        return;
    if (board.repairs.size() < repairs_an_hour) {
        board.repair_due = true;
        return;
    }
    if (!board.counts.repair_limit_reached) {
        board.counts.repair_limit_reached = true;
        watch.changed = true;
        report_repair_limit_reached(place, board.repairs.size());
    }
}

void look_whole_board(Watch& watch, BoardWatch& board, const BoardPlace& place, WatchClock now, bool thorough)
{
    if (!board.window.mapped() || (thorough && !window_current(board)))
        map_window(board);
    if (!board.window.mapped()) {
        not_watched(watch, board, place, board.window.fault());
        return;
    }
    const uint32_t port0 = board.window.load32(board.program.port0_link_word);
    const uint32_t port1 = board.window.load32(board.program.port1_link_word);
    // Nothing is known of a switch that reads all ones, and nothing is
    // stored into it.
    if (!switch_answers(port0, port1)) {
        not_watched(watch, board, place, std::nullopt);
        return;
    }
    if (!board.counts.responding) {
        board.counts.responding = true;
        watch.changed = true;
        report_switch_answers_again(place);
    }
    follow_link(watch, board, place, 0, port0, now);
    follow_link(watch, board, place, 1, port1, now);
    forget_old_repairs(watch, board, now);
    if (thorough)
        look_at_ports(board);
    if (!watch.configuring)
        look_for_drift(watch, board, place);
}

void look_at_board(Watch& watch, BoardWatch& board, const BoardPlace& place, WatchClock now, bool thorough)
{
    look_whole_board(watch, board, place, now, thorough);
    board.looked = true;
}

} // namespace

WatchClock WatchClock::now()
{
    return {Steady::now(),
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
}

Watch start_watch(const WatchSettings& settings, WatchClock now)
{
    Watch watch;
    watch.settings = settings;
    watch.started = now.real;
    watch.boot = this_boot();
    return watch;
}

void watch_boards(Watch& watch, const std::vector<KA720_Board>& boards)
{
    std::vector<BoardWatch> watched;
    for (std::size_t index = 0; index < boards.size(); ++index) {
        const KA720_Board& board = boards[index];
        const auto held = std::find_if(watch.boards.begin(), watch.boards.end(), [&](const BoardWatch& old) {
            return old.board.switch_bdf == board.switch_bdf;
        });
        BoardWatch next;
        if (held != watch.boards.end())
            next = std::move(*held);
        else
            next.counts = fresh_counts(index, board);
        next.counts.board = index;
        next.board = board;
        next.window_path = switch_window_path(board.switch_bdf);
        next.program = register_program(board);
        watched.push_back(std::move(next));
    }
    watch.boards = std::move(watched);
    watch.changed = true;
    // Boards given anew are looked at whole at once.
    watch.next_thorough_look = {};
}

void look_at_boards(Watch& watch, WatchClock now)
{
    const bool thorough = now.steady >= watch.next_thorough_look;
    if (thorough)
        watch.next_thorough_look = now.steady + thorough_look_period;
    for (std::size_t index = 0; index < watch.boards.size(); ++index) {
        BoardWatch& board = watch.boards[index];
        look_at_board(watch, board, {index, board.board.switch_bdf}, now, thorough);
    }
}

void repair_board(Watch& watch, std::size_t index, WatchClock now)
{
    BoardWatch& board = watch.boards[index];
    const BoardPlace place{index, board.board.switch_bdf};
    board.repair_due = false;
    // Looked at again under the lock: a run that held it may have put the
    // configuration back already.
    if (!window_current(board) || !switch_answers(board.window.load32(board.program.port0_link_word),
                                                  board.window.load32(board.program.port1_link_word)))
        return;
    look_at_ports(board);
    const Drift drift = drift_of(board);
    if (drift.empty())
        return;
    board.drifting = false;
    board.repairs.push_back(now.steady);
    ++board.counts.repairs;
    watch.changed = true;
    // What did not hold is told as a failure, and the next look finds it
    // again, up to the limit.
    bool whole = true;
    if (!drift.disabled_ports.empty()) {
        const std::vector<NtPortFault> faults = enable_swtich8725_port(board.board);
        for (const NtPortFault& fault : faults)
            report_nt_port(fault, place);
        whole = faults.empty();
        // What the next looks compare with, before their next thorough one.
        look_at_ports(board);
    }
    if (stop_requested())
        return;
    if (!drift.registers.empty()) {
        const DriftRepair repair = repair_drift(board.board, drift.registers);
        if (!repair.held()) {
            report_routing({repair.window, true, repair.not_held, repair.read_back}, place);
            whole = false;
        }
    }
    if (!whole || stop_requested())
        return;
    report_configuration_repaired(place, drift);
    // A switch that lost its configuration may have lost the driver's
    // windows with it: they are told again, as at a start.
    std::vector<DriverCommandResult> sent;
    if (!cfg_kmd_address_table(board.board, place, sent))
        forget_delivery_record();
    report_driver_commands_not_sent(driver_commands_not_sent());
}

void repair_what_drifted(Watch& watch)
{
    const WatchClock now = WatchClock::now();
    if (now.steady < watch.repairs_wait_until
        || std::none_of(watch.boards.begin(), watch.boards.end(), [](const BoardWatch& board) { return board.repair_due; }))
        return;
    const std::optional<ConfigurationLock> lock = take_configuration_lock(LockWait::not_at_all);
    if (!lock) {
        watch.repairs_wait_until = now.steady + lock_retry;
        return;
    }
    const ConfigurationUnderWay under_way;
    if (under_way.failed())
        report_signal_setup(0, under_way.error());
    expect_driver_to_answer();
    watch.configuring = true;
    for (std::size_t index = 0; index < watch.boards.size() && !stop_requested(); ++index) {
        if (watch.boards[index].repair_due)
            repair_board(watch, index, WatchClock::now());
    }
    watch.configuring = false;
    keep_watch_record(watch, WatchClock::now());
}

WatchRecord watch_record(const Watch& watch, WatchClock now)
{
    WatchRecord record;
    record.boot = watch.boot;
    record.written = now.real;
    record.started = watch.started;
    record.interval_seconds = std::chrono::duration<double>(watch.settings.interval).count();
    record.repair = watch.settings.repair;
    for (const BoardWatch& board : watch.boards)
        record.boards.push_back(board.counts);
    return record;
}

void keep_watch_record(Watch& watch, WatchClock now)
{
    if (!watch.changed && now.steady - watch.written < record_refresh)
        return;
    watch.changed = false;
    watch.written = now.steady;
    const bool written = write_watch_record(watch_record(watch, now));
    if (!written && !watch.record_failed)
        notice_watch_record_not_written(watch_record_path, errno);
    watch.record_failed = !written;
}
