#include "configure/boards.hpp"

#include "common/refusals.hpp"
#include "pci/board_assembly.hpp"
#include "driver/minor.hpp"
#include "pci/lookups.hpp"
#include "pci/port_type.hpp"
#include "pci/scan.hpp"

namespace {

// The tool finds regions and minors as the configuration relies on them:
// through lspci and the driver's files.
const FunctionLookups shell_lookups{get_bdf_base_address, get_gpu_minor_id};

} // namespace

FoundBoards find_boards()
{
    FoundBoards found;
    if (const std::optional<std::string> failure = init_pcie_kzdevice(setpci_reports_upstream_port)) {
        found.refusal = {*failure};
        return found;
    }
    if (const std::optional<Refusal> refusal = found_functions_refusal()) {
        found.refusal = {refusal->message};
        if (!refusal->detail.empty())
            found.refusal.push_back(refusal->detail);
        return found;
    }
    ka720_device_bdf_vector.assign(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    BoardAssembly assembly = assemble_boards(ka720_device_bdf_vector, shell_lookups);
    if (assembly.without_region) {
        found.refusal = {"Error: no 32G memory region found for " + *assembly.without_region
                         + " (unassigned, or lspci cannot read it); nothing configured."};
        return found;
    }
    found.boards = std::move(assembly.boards);
    return found;
}

void refresh_gpu_minors(KA720_Board& board)
{
    refresh_minors(board, shell_lookups);
}
