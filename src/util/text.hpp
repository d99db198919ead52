#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every reader of outside text (sysfs files, command output, the node
// file) and every writer of a hexadecimal value shares.

bool is_blank(char c);

// Without the blanks at both ends, or at the end only.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// The blank-delimited words of a text.
std::vector<std::string_view> words(std::string_view text);

struct LeadingHex {
    uint64_t value;
    std::size_t length; // characters taken, the "0x" included
};

// The hexadecimal number that `text` starts with, after an optional "0x" or
// "0X" that a digit follows; reading stops at the first other character.
// Nothing when there is no digit or the value does not fit 64 bits.
std::optional<LeadingHex> leading_hex(std::string_view text);

// `text` as a whole a hexadecimal number, digits only.
std::optional<uint64_t> parse_hex(std::string_view text);

// Lower-case hexadecimal without a prefix, with at least `digits` digits.
std::string hex(uint64_t value, int digits = 1);
