/*
 * Turns the scanned PCI functions into boards. find_boards runs the scan, refuses when the found
 * functions do not form whole boards, and then cuts them in order into groups of five, looking up
 * each memory region a board needs. A refusal at any step becomes one or two lines in FoundBoards,
 * and boards are filled in only when every step passed. refresh_gpu_minors asks again for a
 * board's two GPU minor numbers and leaves its addresses as they are.
 */
#include "boards.hpp"

#include "common/refusals.hpp"
#include "pci/lookups.hpp"
#include "pci/port_type.hpp"
#include "pci/scan.hpp"

namespace {

// Writes into address only when a region is found. The returned text is the refusal, so a present
// optional means failure.
std::optional<std::string> look_up_region(const std::string& bdf, uint64_t& address)
{
    const std::optional<uint64_t> found = get_bdf_base_address(bdf);
    if (!found)
        return "Error: no 32G memory region found for " + bdf
               + " (unassigned, or lspci cannot read it); nothing configured.";
    address = *found;
    return std::nullopt;
}

// Cuts the scanned functions into boards of five; the refusal names the first
// function whose region is missing.
std::optional<std::string> assemble_boards(std::vector<KA720_Board>& boards)
{
    ka720_device_bdf_vector.assign(ka720_device_bdf_set.begin(), ka720_device_bdf_set.end());
    const auto& bdfs = ka720_device_bdf_vector;
    // Each group of five has fixed positions: 0 and 1 are the GPUs, 2 is the switch, and 3 and 4
    // are the NT ports. A trailing partial group is never cut: with groups of five, 12 functions
    // give boards at 0 and 5 and stop.
    for (std::size_t first = 0; first + functions_per_board <= bdfs.size();
         first += functions_per_board) {
        KA720_Board board;
        board.gpu0_bdf = bdfs[first];
        if (auto missing = look_up_region(board.gpu0_bdf, board.gpu0_bar0))
            return missing;
        board.gpu0_minor = get_gpu_minor_id(board.gpu0_bdf);
        board.gpu1_bdf = bdfs[first + 1];
        if (auto missing = look_up_region(board.gpu1_bdf, board.gpu1_bar0))
            return missing;
        board.gpu1_minor = get_gpu_minor_id(board.gpu1_bdf);
        board.switch_bdf = bdfs[first + 2];
        board.port0_bdf = bdfs[first + 3];
        if (auto missing = look_up_region(board.port0_bdf, board.port0_bar2))
            return missing;
        board.port1_bdf = bdfs[first + 4];
        if (auto missing = look_up_region(board.port1_bdf, board.port1_bar2))
            return missing;
        boards.push_back(board);
    }
    return std::nullopt;
}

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
    std::vector<KA720_Board> boards;
    if (const std::optional<std::string> missing = assemble_boards(boards)) {
        found.refusal = {*missing};
        return found;
    }
    found.boards = std::move(boards);
    return found;
}

void refresh_gpu_minors(KA720_Board& board)
{
    board.gpu0_minor = get_gpu_minor_id(board.gpu0_bdf);
    board.gpu1_minor = get_gpu_minor_id(board.gpu1_bdf);
}
