#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The kernel's AER counters of one function: errors it saw, by severity,
// since the kernel found it. Nothing where the attribute is missing (no AER
// capability, an older kernel) or does not read as the kernel writes it: an
// unknown count is never taken for none.
struct AerCounters {
    std::optional<uint64_t> correctable;
    std::optional<uint64_t> nonfatal;
    std::optional<uint64_t> fatal;
};

// The count of the line "`total_name` <count>" of an aer_dev_* attribute, whose
// lines each name a kind of error and its count, and whose last gives the
// total ("TOTAL_ERR_COR 2\n"). The line must be whole, its newline included;
// the other lines are not looked at.
std::optional<uint64_t> aer_total(std::string_view text, std::string_view total_name);

// The three attributes of function `bdf`, read relative to the PCI devices
// directory open as `devices`.
AerCounters read_aer_counters(int devices, const std::string& bdf);
