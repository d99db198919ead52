#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A PCI Express link's speed and width, from the capability's codes or from
// the texts the kernel shows in sysfs. Speeds are GT/s with one decimal, as
// the kernel writes them now: "2.5", "8.0", "16.0".

// The speed a Link Status or Link Capabilities speed code stands for (1: 2.5
// GT/s, ... 6: 64.0 GT/s); nothing for a reserved code.
std::optional<std::string> speed_of_code(unsigned code);

// The Link Capabilities register's Max Link Speed and Max Link Width: the
// most the port can do. Nothing when the word reads all ones (nothing
// answered the read) or zero (no capability there), or its field holds no
// valid value.
std::optional<std::string> capabilities_max_speed(uint32_t capabilities);
std::optional<unsigned> capabilities_max_width(uint32_t capabilities);

// A current_link_speed or max_link_speed attribute ("8.0 GT/s PCIe\n", or an
// older kernel's "8 GT/s\n" and "2.5 GT/s\n"); nothing for "Unknown" and
// "Unknown speed", which a function without a known speed shows, or any other
// text.
std::optional<std::string> sysfs_link_speed(std::string_view text);

// A current_link_width or max_link_width attribute: lanes ("16\n").
std::optional<unsigned> sysfs_link_width(std::string_view text);

// What a function's link to the host runs at and what the function can do;
// nothing where its attribute is missing or does not read as one.
struct PcieLink {
    std::optional<std::string> speed;
    std::optional<unsigned> width;
    std::optional<std::string> max_speed;
    std::optional<unsigned> max_width;
};

// The four attributes of function `bdf`, read relative to the PCI devices
// directory open as `devices` (one lookup fewer per file than from the root).
PcieLink read_pcie_link(int devices, const std::string& bdf);
