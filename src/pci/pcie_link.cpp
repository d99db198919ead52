/*
 * Turns PCI Express link information into speed texts and lane counts, either from Link
 * Capabilities codes or from the kernel's sysfs link attributes, and reads a function's four
 * attributes into a PcieLink. Each parser gives nothing for text or codes it does not recognise,
 * so an unknown value is never shown as a real one.
 */
#include "pci/pcie_link.hpp"

#include "pci/sysfs_file.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

// A link attribute is one short line.
constexpr std::size_t longest_link_attribute = 32;

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole digits only, and no more than a link ever has.
std::optional<unsigned> small_number(std::string_view digits)
{
    unsigned value = 0;
    // With at most three digits, from_chars cannot overflow unsigned, and its result needs no
    // check because every character is already known to be a digit.
    if (!all_digits(digits) || digits.size() > 3)
        return std::nullopt;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

bool capabilities_readable(uint32_t capabilities)
{
    return capabilities != 0 && capabilities != 0xFFFFFFFF;
}

bool remove_suffix(std::string_view& text, std::string_view suffix)
{
    if (!text.ends_with(suffix))
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

} // namespace

std::optional<std::string> speed_of_code(unsigned code)
{
    static const char* const speeds[] = {"2.5", "5.0", "8.0", "16.0", "32.0", "64.0"};
    // Code 0 and codes above 6 have no entry in the table; code 3 gives "8.0".
    if (code == 0 || code > std::size(speeds))
        return std::nullopt;
    return speeds[code - 1];
}

std::optional<std::string> capabilities_max_speed(uint32_t capabilities)
{
    // Bits 3:0 of the register hold the Max Link Speed code.
    return capabilities_readable(capabilities) ? speed_of_code(capabilities & 0xF) : std::nullopt;
}

std::optional<unsigned> capabilities_max_width(uint32_t capabilities)
{
    // Bits 9:4 hold the Max Link Width; for example 0x00000103 gives width 0x10 = 16 lanes and
    // speed code 3.
    const unsigned width = (capabilities >> 4) & 0x3F;
    if (!capabilities_readable(capabilities) || width == 0)
        return std::nullopt;
    return width;
}

std::optional<std::string> sysfs_link_speed(std::string_view text)
{
    text = trim_end(text);
    // The " PCIe" suffix is optional so that older kernels' texts pass, but " GT/s" is required,
    // which turns away "Unknown".
    remove_suffix(text, " PCIe");
    if (!remove_suffix(text, " GT/s"))
        return std::nullopt;
    const std::size_t point = text.find('.');
    const std::optional<unsigned> whole = small_number(text.substr(0, point));
    // A speed with no decimal point gets "0" as its tenths, so "8 GT/s" and "8.0 GT/s PCIe" both
    // give "8.0"; two decimals are refused.
    const std::string_view tenths = point == std::string_view::npos ? "0" : text.substr(point + 1);
    if (!whole || tenths.size() != 1 || !all_digits(tenths))
        return std::nullopt;
    // Building the text from the parsed number drops leading zeros, so "08.0" becomes "8.0".
    return std::to_string(*whole) + "." + std::string(tenths);
}

std::optional<unsigned> sysfs_link_width(std::string_view text)
{
    // Only the end is trimmed, so a width with a leading blank or a sign is refused.
    return small_number(trim_end(text));
}

PcieLink read_pcie_link(int devices, const std::string& bdf)
{
    const auto attribute = [&](const char* name) {
        return read_file_start_at(devices, bdf + "/" + name, longest_link_attribute);
    };
    return {sysfs_link_speed(attribute("current_link_speed")), sysfs_link_width(attribute("current_link_width")),
            sysfs_link_speed(attribute("max_link_speed")), sysfs_link_width(attribute("max_link_width"))};
}
