/*
 * Reads the kernel's per-severity AER totals for one PCI function. Each aer_dev_* attribute is
 * read, up to one page, and scanned line by line for its TOTAL_ERR_* line, whose number becomes
 * the count. An attribute that is unreadable or malformed yields nothing for that severity.
 */
#include "pci/aer_counters.hpp"

#include "pci/sysfs_file.hpp"

#include <charconv>

namespace {

// A sysfs attribute holds one page at most.
constexpr std::size_t longest_aer_attribute = 4096;

} // namespace

std::optional<uint64_t> aer_total(std::string_view text, std::string_view total_name)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // A last line without a newline may have been cut off by the read limit, so it makes the
        // whole count unknown rather than giving a smaller number.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The name must be followed by a space, so a longer name that starts with total_name is
        // not taken for it.
        if (!line.starts_with(total_name) || line.size() <= total_name.size() || line[total_name.size()] != ' ')
            continue;
        const std::string_view count = line.substr(total_name.size() + 1);
        uint64_t value = 0;
        const auto [stop, error] = std::from_chars(count.data(), count.data() + count.size(), value);
        // Text after the digits, such as "2x", rejects the count instead of reading it as 2.
        if (error != std::errc() || stop != count.data() + count.size())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

AerCounters read_aer_counters(int devices, const std::string& bdf)
{
    const auto total = [&](const char* name, std::string_view total_name) {
        return aer_total(read_file_start_at(devices, bdf + "/" + name, longest_aer_attribute), total_name);
    };
    return {total("aer_dev_correctable", "TOTAL_ERR_COR"), total("aer_dev_nonfatal", "TOTAL_ERR_NONFATAL"),
            total("aer_dev_fatal", "TOTAL_ERR_FATAL")};
}
