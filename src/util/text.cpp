/*
 * Whitespace trimming, splitting into words, and hex parsing and formatting; trim and words build
 * on is_blank, and both hex parsers read base 16 with std::from_chars.
 */
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

// The six characters isspace accepts in the C locale, whatever the current locale.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return trim_end(text);
}

// The words are views into `text`; an empty or all-blank text gives none, and "  a bc " gives "a"
// and "bc".
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> found;
    for (text = trim(text); !text.empty(); text = trim(text)) {
        const auto end = std::find_if(text.begin(), text.end(), is_blank);
        const auto length = static_cast<std::size_t>(end - text.begin());
        found.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return found;
}

std::optional<LeadingHex> leading_hex(std::string_view text)
{
    const auto is_digit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // The 0x prefix counts only when a hex digit follows: "0xg" reads as 0 with length 1, "0x1f
    // zz" as 0x1f with length 4.
    std::size_t prefix = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && is_digit(text[2]))
        prefix = 2;
    uint64_t value = 0;
    const char* const first = text.data() + prefix;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value, 16);
    if (error != std::errc())
        return std::nullopt;
    return LeadingHex{value, prefix + static_cast<std::size_t>(end - first)};
}

std::optional<uint64_t> parse_hex(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // No prefix and nothing after the digits: "0x10" fails at the x.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string hex(uint64_t value, int digits)
{
    char text[24];
    // `digits` is a minimum width, zero-padded: hex(0xab, 4) gives "00ab".
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}
