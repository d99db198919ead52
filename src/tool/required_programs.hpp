#pragma once

#include <optional>
#include <string>

// lspci or setpci when it is not on the search path, or nothing. Without
// them the scan cannot tell the switch's upstream port and no region address
// can be found, so nothing may be configured.
std::optional<std::string> missing_program();
