#pragma once

#include "util/shell_runner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The address that lspci prints for a memory region: hexadecimal, leading
// blanks skipped, an optional "0x", read up to the first non-digit. Nothing
// when there is no digit (an unassigned region) or the value does not fit a
// signed 64-bit address.
std::optional<uint64_t> parse_region_address(std::string_view text);

// The bus address of the function's first 32G memory region, from lspci.
CommandAnswer<std::optional<uint64_t>> get_bdf_base_address(const std::string& bdf);
