#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How a value reads wherever a format writes it as text, so that the formats
// agree on it.

// A 32-bit register word, all eight digits: "0x00430000".
std::string register_word_text(uint32_t word);

// A speed in GT/s ("8.0") with its unit: "8.0 GT/s".
std::string speed_text(const std::string& speed);

// A number in decimal; nothing for nothing.
template <typename Number>
std::optional<std::string> number_text(const std::optional<Number>& value)
{
    return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}
