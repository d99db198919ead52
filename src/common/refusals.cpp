#include "common/refusals.hpp"

#include "common/messages.hpp"
#include "pci/board_layout.hpp"
#include "pci/scan.hpp"

std::optional<Refusal> found_functions_refusal()
{
    const std::size_t functions = ka720_device_bdf_set.size();
    if (functions == 0)
        return Refusal{message::no_accelerator, ""};
    if (functions % functions_per_board != 0)
        return Refusal{message::wrong_topology, ""};
    const std::vector<std::string> bdfs(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    if (const std::optional<Misplacement> misplaced
        = first_misplaced_function(bdfs, ka720_device_roles))
        return Refusal{message::wrong_topology, misplacement_text(*misplaced)};
    return std::nullopt;
}
