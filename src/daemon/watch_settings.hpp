#pragma once

#include "report/refusals.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

// How the daemon keeps watch between its passes, from its environment (the
// unit reads /etc/default/ka720-optical): KA720_WATCH_INTERVAL, the seconds
// between two looks at every board, a decimal number from 0.1 to 60 (1 when
// unset); KA720_REPAIR, "yes" (when unset) to put back a configuration a
// switch lost, or "no" to record and show it only.
struct WatchSettings {
    std::chrono::milliseconds interval{1000};
    bool repair = true;
};

inline constexpr const char* watch_interval_variable = "KA720_WATCH_INTERVAL";
inline constexpr const char* repair_variable = "KA720_REPAIR";

// "0.1" to "60", in plain decimal; nothing for anything else.
std::optional<std::chrono::milliseconds> parse_watch_interval(std::string_view text);
// "yes" or "no"; nothing for anything else.
std::optional<bool> parse_repair_setting(std::string_view text);

// The settings, or the refusal that names the variable and what it may hold.
std::variant<WatchSettings, Refusal> watch_settings_from_environment();
