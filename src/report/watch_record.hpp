#pragma once

// What the daemon's watch has counted, as it leaves it for the status
// program in /run/ka720-optical/watch.json: replaced whole (through a
// rename) whenever something changes and at least once a minute, so that a
// reader never waits on the daemon and a record older than a few minutes
// says the daemon is not watching.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* watch_record_path = "/run/ka720-optical/watch.json";

// Times are seconds since the epoch, as Prometheus takes them.
struct PortCounts {
    std::size_t port = 0;
    std::string gpu;
    std::string nt_port;
    std::optional<bool> link_up;          // none until the switch was read
    uint64_t down_transitions = 0;
    uint64_t up_transitions = 0;
    double down_seconds = 0;              // the down periods ended so far
    std::optional<double> down_since;     // while down: when it went
    std::optional<double> last_transition;

    // The time spent down up to `now`, the current down period included.
    double down_seconds_until(double now) const;
    bool operator==(const PortCounts&) const = default;
};

struct BoardCounts {
    std::size_t board = 0;
    std::string switch_bdf;
    bool responding = true;
    uint64_t repairs = 0;
    bool repair_limit_reached = false;
    uint64_t drift_seen = 0;
    std::vector<PortCounts> ports;

    bool operator==(const BoardCounts&) const = default;
};

struct WatchRecord {
    std::string boot;
    double written = 0;
    double started = 0;
    double interval_seconds = 0;
    bool repair = true;
    std::vector<BoardCounts> boards;

    bool operator==(const WatchRecord&) const = default;
};

std::string watch_record_text(const WatchRecord& record);
// Nothing for a text that is not a record of this form.
std::optional<WatchRecord> parse_watch_record(std::string_view text);

// The record as the status program believes it: none when no daemon is
// watching to speak of. The file must be a regular file (a symbolic link is
// never followed) owned by root that no one else may write, modified within
// the last three minutes (the daemon replaces it at least once a minute),
// written in this boot, and a record of this form. Never waits on the file.
std::optional<WatchRecord> current_watch_record(std::chrono::system_clock::time_point now);

// Writes the record through a rename, so that a reader finds the old one or
// the new one whole; false, with errno, when it could not be written.
bool write_watch_record(const WatchRecord& record);
