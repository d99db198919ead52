#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One accelerator board: two GPU functions, the upstream port of the board's
// PCIe switch and the switch's two non-transparent (NT) port functions.
// GPU n is reached from the peer host through NT port n.
struct KA720_Board {
    std::string gpu0_bdf;
    uint64_t gpu0_bar0 = 0;
    std::string gpu0_minor;
    std::string gpu1_bdf;
    uint64_t gpu1_bar0 = 0;
    std::string gpu1_minor;
    std::string switch_bdf;
    bool configured = false;
    std::string port0_bdf;
    uint64_t port0_bar2 = 0;
    bool port0_link_up = false;
    std::string port1_bdf;
    uint64_t port1_bar2 = 0;
    bool port1_link_up = false;
};

// Each board shows up as five functions in the PCI tree.
inline constexpr std::size_t functions_per_board = 5;

// What a function found by the scan is.
enum class FunctionRole { gpu, switch_upstream_port, nt_port };

// Each of a board's five functions, in BDF order: what it must be, and the
// fields of the record its BDF, its 32G region and (a GPU's) minor go to.
struct BoardSlot {
    FunctionRole role;
    std::string KA720_Board::*bdf;
    uint64_t KA720_Board::*region;   // null: none (the switch's upstream port)
    std::string KA720_Board::*minor; // null: not a GPU
};

inline constexpr BoardSlot board_layout[functions_per_board] = {
    {FunctionRole::gpu, &KA720_Board::gpu0_bdf, &KA720_Board::gpu0_bar0, &KA720_Board::gpu0_minor},
    {FunctionRole::gpu, &KA720_Board::gpu1_bdf, &KA720_Board::gpu1_bar0, &KA720_Board::gpu1_minor},
    {FunctionRole::switch_upstream_port, &KA720_Board::switch_bdf, nullptr, nullptr},
    {FunctionRole::nt_port, &KA720_Board::port0_bdf, &KA720_Board::port0_bar2, nullptr},
    {FunctionRole::nt_port, &KA720_Board::port1_bdf, &KA720_Board::port1_bar2, nullptr},
};
