#pragma once

// What is said of the board functions as they come and go: a daemon follows
// them between its passes.

#include "pci/board.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a function is, with its identifiers: "a GPU (2b7c:0029 or 2b7c:0021)".
const char* role_description(FunctionRole role);

// One line for each kind of change of a board function.
std::string function_gone_text(const std::string& bdf);
std::string function_new_text(const std::string& bdf, FunctionRole role);
std::string function_role_changed_text(const std::string& bdf, FunctionRole role);
std::string function_region_moved_text(const std::string& bdf, std::optional<uint64_t> before,
                                       std::optional<uint64_t> now);

// The board functions have changed: one line each, then that the boards are
// assembled again. `unlistable`: the errno when they could not be looked at.
void notice_board_functions_changed(const std::vector<std::string>& changes, std::optional<int> unlistable);
