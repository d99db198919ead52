#include "configure/boards.hpp"

#include "driver/minor.hpp"
#include "pci/board_assembly.hpp"
#include "pci/lookups.hpp"
#include "pci/port_type.hpp"
#include "pci/scan.hpp"
#include "report/channels.hpp"
#include "report/commands.hpp"
#include "report/refusals.hpp"

#include <algorithm>

namespace {

// The board a function of the assembled set belongs to: five functions a
// board, in BDF order, the switch's upstream port third.
std::optional<BoardPlace> place_of(const std::string& bdf)
{
    const auto found = std::find(ka720_device_bdf_vector.begin(), ka720_device_bdf_vector.end(), bdf);
    if (found == ka720_device_bdf_vector.end())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(found - ka720_device_bdf_vector.begin()) / functions_per_board;
    const std::size_t switch_position = index * functions_per_board + 2;
    if (switch_position >= ka720_device_bdf_vector.size())
        return std::nullopt;
    return BoardPlace{index, ka720_device_bdf_vector[switch_position]};
}

// What a look-up through a command found; a command that could not be run to
// its end is said first, with the board it was for when there is one.
template <typename T>
T told(CommandAnswer<T> answer, const std::string& bdf)
{
    if (answer.fault)
        report_command_fault(*answer.fault, place_of(bdf));
    return std::move(answer.value);
}

// The tool finds regions and minors as the configuration relies on them:
// through lspci and the driver's files.
const FunctionLookups shell_lookups{
    [](const std::string& bdf) { return told(get_bdf_base_address(bdf), bdf); },
    [](const std::string& bdf) { return told(get_gpu_minor_id(bdf), bdf); },
};

} // namespace

FoundBoards find_boards()
{
    FoundBoards found;
    const std::optional<int> scan_error = init_pcie_kzdevice(
        [](const std::string& bdf) { return told(setpci_reports_upstream_port(bdf), bdf); });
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
