// The link and AER attributes of sysfs: a speed comes out only as GT/s with
// one decimal, a width only from the text's own digits, and a count only from
// a total line that the text holds.

#include "pci/aer_counters.hpp"
#include "pci/pcie_link.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool digits_only(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const std::optional<std::string> speed = sysfs_link_speed(text)) {
        const std::size_t point = speed->find('.');
        if (point == std::string::npos || point + 2 != speed->size()
            || !digits_only(std::string_view(*speed).substr(0, point))
            || !digits_only(std::string_view(*speed).substr(point + 1))
            || text.find(" GT/s") == std::string_view::npos)
            std::abort();
    }

    if (const std::optional<unsigned> width = sysfs_link_width(text)) {
        if (*width > 999 || text.find(std::to_string(*width)) == std::string_view::npos)
            std::abort();
    }

    for (const std::string_view total : {"TOTAL_ERR_COR", "TOTAL_ERR_NONFATAL", "TOTAL_ERR_FATAL"}) {
        if (aer_total(text, total)) {
            const std::string line = std::string(total) + " ";
            if (!text.starts_with(line) && text.find("\n" + line) == std::string_view::npos)
                std::abort();
        }
    }
    return 0;
}
