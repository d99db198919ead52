#include "configure/boards.hpp"

#include "common/report.hpp"
#include "driver/minor.hpp"
#include "pci/board_assembly.hpp"
#include "pci/lookups.hpp"
#include "pci/port_type.hpp"
#include "pci/scan.hpp"

namespace {

// What a look-up through a command found; a command that could not be run to
// its end is said first.
template <typename T>
T told(CommandAnswer<T> answer)
{
    if (answer.fault)
        report_command_fault(*answer.fault);
    return std::move(answer.value);
}

// The tool finds regions and minors as the configuration relies on them:
// through lspci and the driver's files.
const FunctionLookups shell_lookups{
    [](const std::string& bdf) { return told(get_bdf_base_address(bdf)); },
    [](const std::string& bdf) { return told(get_gpu_minor_id(bdf)); },
};

} // namespace

FoundBoards find_boards()
{
    FoundBoards found;
    const std::optional<int> scan_error = init_pcie_kzdevice(
        [](const std::string& bdf) { return told(setpci_reports_upstream_port(bdf)); });
    found.refusal = found_functions_refusal(scan_error);
    if (found.refusal)
        return found;
    ka720_device_bdf_vector.assign(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    BoardAssembly assembly = assemble_boards(ka720_device_bdf_vector, shell_lookups);
    if (assembly.without_region) {
        found.refusal = Refusal{RefusalKind::no_region, *assembly.without_region};
        return found;
    }
    found.boards = std::move(assembly.boards);
    return found;
}

void refresh_gpu_minors(KA720_Board& board)
{
    refresh_minors(board, shell_lookups);
}
