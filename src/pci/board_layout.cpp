/*
 * Compares each sorted function's scanned role with the role board_layout gives its position, i
 * modulo five, and reports the first mismatch.
 */
#include "pci/board_layout.hpp"

std::optional<Misplacement> first_misplaced_function(
    const std::vector<std::string>& bdfs, const std::map<std::string, FunctionRole>& roles)
{
    for (std::size_t i = 0; i < bdfs.size(); ++i) {
        const FunctionRole expected = board_layout[i % functions_per_board].role;
        // The scan gives every function it takes a role.
        const FunctionRole found = roles.at(bdfs[i]);
        if (found != expected)
            return Misplacement{bdfs[i], i / functions_per_board, i % functions_per_board, found,
                                expected};
    }
    return std::nullopt;
}
