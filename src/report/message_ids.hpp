#pragma once

// The kinds of journal entry, each with the MESSAGE_ID that
// packaging/ka720-optical.catalog explains. Operators' filters and the
// catalog rely on them: an id is never changed or given to another kind.
namespace event {

inline constexpr const char* configured = "ca3ada162bd643d4b4eb28e60d520dec";
inline constexpr const char* board_failed = "fdf35647ebe74c97a4ab523ed6d9ba8e";
inline constexpr const char* switch_not_answering = "0ad1b52da11640bd94d141f04ec578df";
inline constexpr const char* node_id_sent = "b14bcffad47243e08bff99d5152772b0";
inline constexpr const char* board_set_changed = "077ffdb80dfb4e6fb4139db9f77a1c96";
inline constexpr const char* command_timed_out = "3a20b91fe96241fb98ff92680d32f9b1";
inline constexpr const char* driver_not_answering = "ac3d0e77ff0c4777927c36c7e64fe325";
inline constexpr const char* node_id_not_sent = "ef86a2ca24c942259b8a99457b4bb93b";
inline constexpr const char* drift_repaired = "c5df4cf4a1f04298a2130551a55ddafe";
inline constexpr const char* already_in_place = "d8a08b0060084b96a319cf5ca321185f";
inline constexpr const char* node_file_unusable = "1a9529bdea4a45db9bf459e6b645272c";
inline constexpr const char* refused = "475f84bb55294570b7d0dc589cd04341";
inline constexpr const char* interrupted = "fafa73d914074c5696b0d1b339460b69";
inline constexpr const char* waiting = "7de2ca2f0dd341c09db4b293af0f808b";
inline constexpr const char* failure = "c38ab8273d13498eb3a96549018f247c";
inline constexpr const char* commands_sent_again = "9e40cdf3007a4ca88f3d78b42961724d";
inline constexpr const char* link_down = "d3aec12d158842bcb319536f28846c8a";
inline constexpr const char* link_up = "2698dbc66d02470c8514ac7e8b0da8f2";
inline constexpr const char* switch_answers_again = "6ef3b6597473401587e4ca57683e792d";
inline constexpr const char* configuration_repaired = "d830e7681fcb4ed2a5d15e7ebe121a6b";
inline constexpr const char* repair_limit_reached = "1071c725be5a4f4b89ab339c99bdefc6";
inline constexpr const char* drift_not_repaired = "9b6d49ac61c8435088cf6521fb3cb293";

} // namespace event
