#pragma once

// A daemon driven through many driver events on a fake host, as it would live
// for months: boards leave and come back between events, and the driver now
// and then answers late or hangs. At each quiet moment after a warm-up (the
// pass over, the driver answering, every child the daemon started reaped or
// left unreaped for good) its descriptors, threads, children and resident
// memory are taken, so that whatever grows with the events shows.

#include "fake_host.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct SoakPlan {
    int events = 200;  // creations of driver nodes, one pass each
    int warm_up = 20;  // events before the first sample, the baseline
    // Every n-th event (0: never) is preceded by the next step of a cycle
    // through the host's first two boards: one leaves, it returns, the other
    // leaves, both are gone (a set refused), one returns, the other returns.
    int board_change_every = 10;
    // Every n-th event the driver holds the pass's first write a moment and
    // then answers.
    int slow_driver_every = 25;
    // Every n-th event the driver hangs (writes, then reads and writes, in
    // turn) until the pass has given up on it; each such pass costs the
    // command deadline and leaves a killed writer for the daemon to reap.
    int wedged_driver_every = 0;
    // The longest one pass may take, a hung one included.
    std::chrono::seconds pass_limit{60};
};

// The daemon at one quiet moment.
struct ResourceSample {
    int events = 0;                   // events sent so far (or, for a watch, its looks)
    std::vector<std::string> descriptors; // what each open descriptor is, pipes and sockets without their inode
    std::size_t threads = 0;
    std::vector<pid_t> children;      // ended and not reaped among them
    std::size_t zombies = 0;
    long resident_kib = 0;            // VmRSS
    long peak_resident_kib = 0;       // VmHWM
};

struct SoakRecord {
    std::vector<ResourceSample> samples; // from the warm-up's end: the first is the baseline
    int board_changes = 0;
    int slow_passes = 0;  // passes whose writes the driver held a moment
    int hung_passes = 0;  // passes in which the driver hung (a write or read left waiting)
    std::chrono::duration<double> duration{};
};

// Drives `daemon`, running on `host` and waiting for events, through `plan`.
// The host must hold at least two boards. Throws when a pass does not end
// within the plan's limit.
SoakRecord soak_daemon(FakeHost& host, RunningTool& daemon, const SoakPlan& plan);

// The daemon's resources now, after `events`.
ResourceSample take_sample(const RunningTool& daemon, int events);

// Each sample whose descriptors, threads or children differ from the
// baseline's, or that has a zombie, as a line saying what differs and after
// which `what` ("event", or "look" for a watch).
std::vector<std::string> unsteady_samples(const SoakRecord& record, const std::string& what = "event");

} // namespace bench
