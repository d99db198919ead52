#pragma once

// The daemon's watch between its passes: every interval it reads, through
// one read-only mapping of each switch's window made once, both NT ports'
// link words and the registers of the program, and each NT port's COMMAND
// from its configuration space. It starts no process and stores nothing
// while nothing changes. It counts each link's transitions and the time it
// spends down, leaves a switch that reads all ones alone, and finds a
// configuration the switch lost (a reset, a retrain, a power event), which
// the daemon then puts back under the configuration lock, at most three
// times a board in any hour. What it counted goes to the status program
// through watch_record.

#include "daemon/watch_settings.hpp"
#include "pci/board.hpp"
#include "pci/resource_file.hpp"
#include "report/watch.hpp"
#include "report/watch_record.hpp"
#include "switch/register_program.hpp"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A moment as the watch takes it: steady, for durations, and as the epoch's
// seconds, for the record.
struct WatchClock {
    std::chrono::steady_clock::time_point steady;
    double real;

    static WatchClock now();
};

inline constexpr std::size_t repairs_an_hour = 3;

struct BoardWatch {
    KA720_Board board; // as configured: what the switch must hold
    RegisterProgram program;
    std::string window_path;
    MappedResource window; // read-only
    ino_t window_inode = 0;
    std::array<bool, 2> port_disabled{};  // as the last thorough look found them
    BoardCounts counts;
    std::array<std::chrono::steady_clock::time_point, 2> went_down{};
    std::array<uint32_t, 2> link_words{};
    bool looked = false;
    bool held = false; // seen holding the whole configuration: only then can it drift
    bool drifting = false;
    bool repair_due = false;
    std::vector<std::chrono::steady_clock::time_point> repairs; // within the last hour
};

struct Watch {
    WatchSettings settings;
    double started = 0;
    std::string boot;
    std::vector<BoardWatch> boards;
    // A pass is under way: what its stores leave is not drift.
    bool configuring = false;
    // Something to tell the status program, or a minute since it was told.
    bool changed = true;
    std::chrono::steady_clock::time_point written{};
    bool record_failed = false;
    // The lock could not be had for a repair: none is tried before then.
    std::chrono::steady_clock::time_point repairs_wait_until{};
    // When a look next checks the windows' identity and the NT ports too.
    std::chrono::steady_clock::time_point next_thorough_look{};
};

// A watch of no boards yet, started now.
Watch start_watch(const WatchSettings& settings, WatchClock now);

// Watches `boards` from now on: those the watch held already (by switch) keep
// their counts; those new start at 0. Their windows are mapped at the next look.
void watch_boards(Watch& watch, const std::vector<KA720_Board>& boards);

// One look at every board; transitions and drift are told as they are found,
// and a board to be put back is marked repair_due.
void look_at_boards(Watch& watch, WatchClock now);

// Puts back what board `index` no longer holds: the registers that drifted
// stored alone and read back, its NT ports enabled again, then its two peer
// windows sent to the driver again. The caller holds the configuration lock.
void repair_board(Watch& watch, std::size_t index, WatchClock now);

// Repairs every board that is due, under the configuration lock, never
// interleaved with a run or a pass: when another holds the lock, repairs
// wait for a later look (a run puts the configuration back itself).
void repair_what_drifted(Watch& watch);

// Replaces the record for the status program when something changed, and at
// least once a minute.
void keep_watch_record(Watch& watch, WatchClock now);

// The record as it stands at `now`.
WatchRecord watch_record(const Watch& watch, WatchClock now);
