/*
 * Finds a function's 32G memory region by running lspci through the shell, keeping the fifth field
 * of the line that shows size=32G, and parsing it as an address.
 */
#include "pci/lookups.hpp"

#include "util/shell_runner.hpp"
#include "util/text.hpp"

namespace {

constexpr int lookup_capacity = 64;
constexpr uint64_t largest_address = 0x7FFFFFFFFFFFFFFF;

} // namespace

std::optional<uint64_t> parse_region_address(std::string_view text)
{
    text = trim(text);
    // A leading '+' is dropped before the number is read.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const std::optional<LeadingHex> number = leading_hex(text);
    if (!number || number->value > largest_address)
        return std::nullopt;
    return number->value;
}

CommandAnswer<std::optional<uint64_t>> get_bdf_base_address(const std::string& bdf)
{
    const ShellResult lspci = run_shell(
        format_command("lspci -s %s -vvv | grep size=32G | awk '{print $5}'", bdf.c_str()), lookup_capacity);
    // The shell's fault is returned beside the parsed value; empty output, as when no line
    // matched, parses to nothing.
    return {parse_region_address(lspci.output), lspci.fault};
}
