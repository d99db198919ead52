/*
 * Finds a function's 32G region in its sysfs resource table, which has one line per region with
 * start, end and flags in hexadecimal. The region is the first line whose start and end span
 * exactly 32 GiB.
 */
#include "pci/resource_table.hpp"

#include "pci/sysfs_file.hpp"
#include "pci/sysfs_paths.hpp"

#include "util/text.hpp"

namespace {

constexpr uint64_t size_32g = 32ull << 30;

// A field of the table: "0x" and sixteen digits.
std::optional<uint64_t> table_number(std::string_view field)
{
    const std::optional<LeadingHex> number = leading_hex(field);
    // The whole field must be the number, so a field with anything after its digits is refused
    // instead of being read up to them.
    if (!number || number->length != field.size())
        return std::nullopt;
    return number->value;
}

} // namespace

std::optional<uint64_t> region_32g_in_resource_table(std::string_view table)
{
    while (!table.empty()) {
        const std::size_t line_end = table.find('\n');
        const std::vector<std::string_view> fields = words(table.substr(0, line_end));
        // A last line without a newline is taken whole, and the loop ends once nothing is left.
        table.remove_prefix(line_end == std::string_view::npos ? table.size() : line_end + 1);
        if (fields.size() < 2)
            continue;
        const std::optional<uint64_t> start = table_number(fields[0]);
        const std::optional<uint64_t> end = table_number(fields[1]);
        // The end is inclusive, so a 32G region has end - start = 0x7FFFFFFFF; for example start
        // 0x38000000000 and end 0x387FFFFFFFF. A line of zeros gives 0 and fails.
        if (start && end && *end >= *start && *end - *start == size_32g - 1)
            return *start;
    }
    return std::nullopt;
}

std::optional<uint64_t> read_32g_region(const std::string& bdf)
{
    // 17 lines of three 18-character fields at most.
    constexpr std::size_t longest_table = 1024;
    return region_32g_in_resource_table(
        read_file_start(pci_devices_directory + bdf + "/resource", longest_table));
}
