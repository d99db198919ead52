#pragma once

#include "pci/board.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A function that sits where the board layout wants another kind.
struct Misplacement {
    std::string bdf;
    std::size_t board;    // which group of five
    std::size_t position; // 0 to 4 within it
    FunctionRole found;
    FunctionRole expected;
};

// The first function of `bdfs` (sorted, a whole number of boards) whose role
// is not the one its position in its group of five calls for. Without this
// test a host whose switch was not recognised could put an NT port where a GPU
// belongs, and register stores would land in GPU memory.
std::optional<Misplacement> first_misplaced_function(
    const std::vector<std::string>& bdfs, const std::map<std::string, FunctionRole>& roles);
