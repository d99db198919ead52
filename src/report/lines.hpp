#pragma once

// How the areas' texts are written: for the report's own files only. The
// channels' state (the failure count, the journal's sender, the node id the
// entries carry) has one owner, channels.cpp.

#include "report/channels.hpp"

#include <string>
#include <utility>
#include <vector>

namespace lines {

inline constexpr int priority_error = 3;
inline constexpr int priority_warning = 4;
inline constexpr int priority_notice = 5;
inline constexpr int priority_information = 6;

// Output on standard output: as it is, with a line end, or printf-style, so
// that the compiler checks every report's arguments against its format.
void output(const std::string& text);
void output_line(const std::string& line);
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure: "Error: " and the text, counted; not told after a stop signal,
// whose interruption's line covers what it cut short.
void fail(const std::string& text, const char* message_id, const BoardPlace* place = nullptr);
// A notice.
void notice(const std::string& line, const char* message_id, int priority = priority_notice,
            const BoardPlace* place = nullptr);
// An event that only the journal records.
void journal_only(const std::string& line, const char* message_id, const BoardPlace* place);
// The same at `priority`, with the fields its kind names.
using JournalFields = std::vector<std::pair<std::string, std::string>>;
void journal_only(const std::string& line, const char* message_id, int priority, const BoardPlace* place,
                  const JournalFields& fields);

// "board 0 switch 0000:13:00.0".
std::string board_and_switch(const BoardPlace& place);

// "1 board", "2 boards".
std::string count_of(std::size_t count, const char* one, const char* many);

} // namespace lines
