#include "report/refusals.hpp"

#include "driver/host_node_file.hpp"
#include "pci/scan.hpp"
#include "pci/sysfs_paths.hpp"
#include "report/board_functions.hpp"
#include "report/lines.hpp"
#include "report/message_ids.hpp"

#include <cstring>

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

namespace {

std::string misplacement_text(const Misplacement& misplacement)
{
    return "Error: " + misplacement.bdf + " is " + role_description(misplacement.found) + " where "
           + role_description(misplacement.expected) + " must be (board "
           + std::to_string(misplacement.board) + ", function " + std::to_string(misplacement.position + 1)
           + " of 5).";
}

} // namespace

RefusalText refusal_text(const Refusal& refusal)
{
    switch (refusal.kind) {
    case RefusalKind::not_root:
        return {"Requires root privileges.", ""};
    case RefusalKind::program_missing:
        return {"Error: " + refusal.subject + " is not installed (or not on PATH); install the pciutils package.",
                ""};
    case RefusalKind::node_path_not_a_file:
        return {std::string("Error: ") + host_node_path + " is not a regular file; the node id is not saved.", ""};
    case RefusalKind::no_node_id:
        return {"Please set current host node id. (0 or 1).", ""};
    case RefusalKind::devices_unlistable:
        return {std::string("Error: cannot list ") + pci_devices_directory + ": " + std::strerror(refusal.error),
                ""};
    case RefusalKind::no_accelerator:
        return {"No KA72 GPU found.", ""};
    case RefusalKind::wrong_topology:
        return {"Wrong topo, Please check your env!",
                refusal.misplaced ? misplacement_text(*refusal.misplaced) : ""};
    case RefusalKind::no_region:
        return {"Error: no 32G memory region found for " + refusal.subject
                    + " (unassigned, or lspci cannot read it); nothing configured.",
                ""};
    case RefusalKind::unknown_ping_action:
        return {"--ping-p2p: required Text(eg：p2p-read or p2p-write or reset-data or read-data)", ""};
    case RefusalKind::driver_not_loaded:
        return {"Please load KA720 driver firstly.", ""};
    case RefusalKind::watch_interval_invalid:
        return {"Error: KA720_WATCH_INTERVAL is \"" + refusal.subject
                    + "\"; it must be a number of seconds from 0.1 to 60 (1 when unset).",
                ""};
    case RefusalKind::repair_setting_invalid:
        return {"Error: KA720_REPAIR is \"" + refusal.subject + "\"; it must be yes or no (yes when unset).", ""};
    }
    return {};
}

void print_refusal(const Refusal& refusal)
{
    const RefusalText text = refusal_text(refusal);
    lines::output_line(text.message);
    if (!text.detail.empty())
        lines::output_line(text.detail);
}

void notice_refusal(const Refusal& refusal)
{
    const RefusalText text = refusal_text(refusal);
    lines::notice(text.message, event::refused, lines::priority_error);
    if (!text.detail.empty())
        lines::notice(text.detail, event::refused, lines::priority_error);
}
