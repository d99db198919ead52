#pragma once

#include <optional>
#include <string>

// Refusals that both programs make before they look at any board.
struct Refusal {
    std::string message;
    std::string detail; // a second line that says more, or empty
};

// What is wrong with the functions the scan found, or nothing when they form
// whole boards of five with every function in its place.
std::optional<Refusal> found_functions_refusal();
