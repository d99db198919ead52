#pragma once

// What a run's end tells its caller, by precedence: a refusal before any
// change, then a failure, then a down link, then success. The parser's own
// codes (105, 109, ...) stand beside them.
namespace exit_status {

inline constexpr int done = 0;
inline constexpr int failed = 1;
inline constexpr int link_down = 128;
inline constexpr int refused = 255;

} // namespace exit_status
