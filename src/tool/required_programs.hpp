#pragma once

#include <optional>
#include <string>

// Why the tool cannot work on this host because lspci or setpci is missing,
// or nothing. Without them the scan cannot tell the switch's upstream port and
// no region address can be found, so nothing may be configured.
std::optional<std::string> missing_program_refusal();
