#pragma once

// A host of boards for the daemon's watch on the test bench: what the watch
// reads (the links, a register of the configuration), a daemon that keeps
// watch over it, and what the watch recorded for the status program.

#include "fake_host.hpp"
#include "report/watch_record.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Each NT port's link word in its switch's window, and what it reads up.
struct LinkWord {
    uint32_t offset;
    uint32_t up;
};
inline constexpr LinkWord nt_link_words[2] = {{0x3F078, link_up_x4}, {0x3D078, link_up_x8}};

// A register the configuration stores, which a reset of the switch clears.
inline constexpr uint32_t configured_register = 0x3FC40;

// `boards` boards whose windows the simulated driver serves, so that it
// counts every opening that could store into one, with the driver loaded.
void add_watched_boards(FakeHost& host, int boards);

// `program` (this build's tool unless given) as a daemon with `environment`
// ("NAME=value" each), once its start is over and it waits for events; a
// daemon that keeps watch has written its first record by then.
std::unique_ptr<RunningTool> start_watching_daemon(FakeHost& host, const std::vector<std::string>& environment,
                                                   const std::string& program = KA720_TOOL);

// The record the daemon last left, or none.
std::optional<WatchRecord> recorded_watch(const FakeHost& host);
std::string watch_record_file(const FakeHost& host);

} // namespace bench
