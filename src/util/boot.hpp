#pragma once

#include <string>

// The kernel's id of this boot, or "" when it cannot be read: what was
// recorded in another boot says nothing of this one.
std::string this_boot();
