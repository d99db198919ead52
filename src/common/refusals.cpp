/*
 * Checks the scan's outcome in order: a listing error, then no functions, then a count that is not
 * a multiple of a board, then the first function in the wrong role. The first check that applies
 * is the refusal.
 */
#include "common/refusals.hpp"

#include "pci/scan.hpp"

std::optional<Refusal> found_functions_refusal(std::optional<int> scan_error)
{
    if (scan_error)
        return Refusal{RefusalKind::devices_unlistable, "", *scan_error};
    const std::size_t functions = ka720_device_bdf_set.size();
    if (functions == 0)
        return Refusal{RefusalKind::no_accelerator};
    if (functions % functions_per_board != 0)
        return Refusal{RefusalKind::wrong_topology};
    const std::vector<std::string> bdfs(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    if (std::optional<Misplacement> misplaced = first_misplaced_function(bdfs, ka720_device_roles))
        return Refusal{RefusalKind::wrong_topology, "", 0, std::move(misplaced)};
    return std::nullopt;
}
