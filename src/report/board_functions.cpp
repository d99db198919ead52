/*
 * Builds the one-line texts that a daemon uses when board functions appear, vanish, change role or
 * move their region, and sends them as notices ahead of the line saying that the boards are
 * assembled again. role_description gives each role's identifiers and is shared by the texts for
 * new and changed functions.
 */
#include "report/board_functions.hpp"

#include "pci/sysfs_paths.hpp"
#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "util/text.hpp"

#include <cstring>

const char* role_description(FunctionRole role)
{
    switch (role) {
    case FunctionRole::gpu:
        return "a GPU (2b7c:0029 or 2b7c:0021)";
    case FunctionRole::switch_upstream_port:
        return "the switch's upstream port (10b5:8725, port type 5)";
    case FunctionRole::nt_port:
        return "an NT port (10b5:87b0 or 10b5:87b1)";
    }
    // Reached only for a value outside the three roles.
    return "unknown";
}

std::string function_gone_text(const std::string& bdf)
{
    return bdf + ": gone from " + pci_devices_directory;
}

std::string function_new_text(const std::string& bdf, FunctionRole role)
{
    return bdf + ": new, " + role_description(role);
}

std::string function_role_changed_text(const std::string& bdf, FunctionRole role)
{
    return bdf + ": now " + role_description(role);
}

std::string function_region_moved_text(const std::string& bdf, std::optional<uint64_t> before,
                                       std::optional<uint64_t> now)
{
    // An absent address reads "nowhere", so a region that appears reads "from nowhere to 0x…".
    const auto region = [](const std::optional<uint64_t>& address) {
        return address ? "0x" + hex(*address) : std::string("nowhere");
    };
    return bdf + ": its 32G region moved from " + region(before) + " to " + region(now);
}

void notice_board_functions_changed(const std::vector<std::string>& changes, std::optional<int> unlistable)
{
    // Every change is a notice, not a failure, so these lines leave the run's status alone; the
    // closing line gives the errno text when the directory could not be listed.
    for (const std::string& change : changes)
        lines::notice(change, event::board_set_changed);
    if (unlistable)
        lines::notice(std::string("The board functions cannot be looked at (cannot list ") + pci_devices_directory
                          + ": " + std::strerror(*unlistable) + "); the boards are assembled again.",
                      event::board_set_changed);
    else
        lines::notice("The board functions have changed; the boards are assembled again.", event::board_set_changed);
}
