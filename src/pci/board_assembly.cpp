/*
 * Turns a sorted list of board functions into board records by walking board_layout five functions
 * at a time, using the caller's lookups for regions and GPU minors; refresh_minors uses the same
 * table to read again only the minor fields.
 */
#include "pci/board_assembly.hpp"

BoardAssembly assemble_boards(const std::vector<std::string>& bdfs, const FunctionLookups& lookups)
{
    BoardAssembly assembly;
    // A trailing group of fewer than five functions is skipped, not assembled.
    for (std::size_t first = 0; first + functions_per_board <= bdfs.size();
         first += functions_per_board) {
        KA720_Board board;
        for (std::size_t position = 0; position < functions_per_board; ++position) {
            const BoardSlot& slot = board_layout[position];
            const std::string& bdf = bdfs[first + position];
            board.*slot.bdf = bdf;
            if (slot.region != nullptr) {
                const std::optional<uint64_t> region = lookups.region(bdf);
                if (!region) {
                    // The half-filled board is dropped here; only the boards pushed before it are
                    // returned.
                    assembly.without_region = bdf;
                    return assembly;
                }
                board.*slot.region = *region;
            }
            if (slot.minor != nullptr)
                board.*slot.minor = lookups.minor(bdf);
        }
        assembly.boards.push_back(board);
    }
    return assembly;
}

void refresh_minors(KA720_Board& board, const FunctionLookups& lookups)
{
    for (const BoardSlot& slot : board_layout) {
        if (slot.minor != nullptr)
            board.*slot.minor = lookups.minor(board.*slot.bdf);
    }
}
