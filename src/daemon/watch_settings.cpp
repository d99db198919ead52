/*
 * Turns the daemon's two environment variables into WatchSettings. parse_watch_interval and
 * parse_repair_setting each check one text; watch_settings_from_environment applies them to
 * whichever variables are set and keeps the struct's defaults for any that is unset. The first
 * variable that is set but fails its check ends the reading with a refusal carrying its text.
 */
#include "daemon/watch_settings.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

std::optional<std::chrono::milliseconds> parse_watch_interval(std::string_view text)
{
    // Digits with at most one decimal point: no sign, exponent, blank or
    // word (from_chars would take "inf" and "nan").
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos
        || text.find('.') != text.rfind('.') || text.front() == '.' || text.back() == '.')
        return std::nullopt;
    double seconds = 0;
    // The fixed format and the character check above leave from_chars only plain decimals such as
    // "2" or "0.25".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                              std::chars_format::fixed);
    // The range is inclusive: "0.1" and "60" pass, while "0.09" and "60.5" are refused.
    if (error != std::errc() || end != text.data() + text.size() || seconds < 0.1 || seconds > 60)
        return std::nullopt;
    // Rounded to the nearest millisecond: "0.1234" gives 123 ms, and "2.5" gives 2500 ms.
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

std::optional<bool> parse_repair_setting(std::string_view text)
{
    // Whole text, case-sensitive: "Yes" or " yes" is refused.
    if (text == "yes")
        return true;
    if (text == "no")
        return false;
    return std::nullopt;
}

std::variant<WatchSettings, Refusal> watch_settings_from_environment()
{
    WatchSettings settings;
    // A variable set to the empty string is present, so it is checked and refused rather than left
    // at the default.
    if (const char* interval = std::getenv(watch_interval_variable)) {
        const std::optional<std::chrono::milliseconds> parsed = parse_watch_interval(interval);
        if (!parsed)
            return Refusal{RefusalKind::watch_interval_invalid, interval};
        settings.interval = *parsed;
    }
    // Read only after the interval has passed its check, so a bad interval is refused whatever
    // this variable holds.
    if (const char* repair = std::getenv(repair_variable)) {
        const std::optional<bool> parsed = parse_repair_setting(repair);
        if (!parsed)
            return Refusal{RefusalKind::repair_setting_invalid, repair};
        settings.repair = *parsed;
    }
    return settings;
}
