#pragma once

#include "pci/board.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How a board function's 32G region and a GPU's minor are looked up: the tool
// asks lspci and the driver's files through the shell, the status program
// reads sysfs directly and spawns nothing.
struct FunctionLookups {
    std::function<std::optional<uint64_t>(const std::string& bdf)> region;
    std::function<std::string(const std::string& bdf)> minor;
};

struct BoardAssembly {
    std::vector<KA720_Board> boards;
    // The first function whose region was not found; the boards before it
    // are complete, no later one was looked up.
    std::optional<std::string> without_region;
};

// Cuts `bdfs` (in BDF order, a whole number of boards with every function in
// its place) into boards of five, filling each record by the layout table:
// for each function its BDF, then its region, then its minor.
BoardAssembly assemble_boards(const std::vector<std::string>& bdfs, const FunctionLookups& lookups);

// Reads each GPU's minor again (the driver may have been loaded since).
void refresh_minors(KA720_Board& board, const FunctionLookups& lookups);
