#include "pci/lookups.hpp"

#include "pci/shell.hpp"
#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace {

constexpr int lookup_capacity = 64;
constexpr uint64_t largest_address = 0x7FFFFFFFFFFFFFFF;

} // namespace

std::optional<uint64_t> parse_region_address(std::string_view text)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const std::optional<LeadingHex> number = leading_hex(text);
    if (!number || number->value > largest_address)
        return std::nullopt;
    return number->value;
}

std::optional<uint64_t> get_bdf_base_address(const std::string& bdf)
{
    const std::string command
        = format_command("lspci -s %s -vvv | grep size=32G | awk '{print $5}'", bdf.c_str());
    return parse_region_address(shell_output(command, lookup_capacity));
}

std::string checked_minor_text(std::string_view text)
{
    text = trim_end(text);
    const bool all_digits = std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    if (text.empty() || !all_digits)
        return {};
    return std::string(text);
}

std::string get_gpu_minor_id(const std::string& bdf)
{
    const std::string command
        = format_command("cat %s%s/%s", driver_directory, bdf.c_str(), minor_attribute);
    return checked_minor_text(shell_output(command, lookup_capacity));
}

std::string read_gpu_minor(const std::string& bdf)
{
    return checked_minor_text(
        read_file_as_collected(driver_directory + bdf + "/" + minor_attribute, lookup_capacity));
}
