#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// Writes `text` to standard error, waiting for a reader that does not take
// it until `deadline` at most; what could not be written by then is dropped.
// A caller that stops reading our standard error must never hold the tool
// past its deadlines (a daemon's watch, a run's bound), so once a write has
// had to give up, later ones wait for no one until standard error takes
// bytes again. Returns how many bytes went.
std::size_t write_standard_error(std::string_view text, std::chrono::steady_clock::time_point deadline);

