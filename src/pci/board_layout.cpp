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
    return "unknown";
}

std::string misplacement_text(const Misplacement& misplacement)
{
    return "Error: " + misplacement.bdf + " is " + role_description(misplacement.found)
           + " where " + role_description(misplacement.expected) + " must be (board "
           + std::to_string(misplacement.board) + ", function "
           + std::to_string(misplacement.position + 1) + " of 5).";
}
