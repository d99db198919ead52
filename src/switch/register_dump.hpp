#pragma once

#include "switch/registers.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

// What the register dump shows: the eighteen registers that the configuration
// reads and writes, in the dump's order, grouped under the switch's own
// labels ("maxplyload" for the device-control words, "AT" for an address
// translation base, "LUT" for a requester-ID look-up table entry).
namespace nt {

struct DumpLine {
    const char* group; // the label of the group this line opens; null: it continues the one before
    uint32_t offset;
};

inline constexpr DumpLine dump_layout[] = {
    {"switch 8725 maxplyload", port1_vside + device_control},
    {nullptr, port1_lside + device_control},
    {nullptr, port0_vside + device_control},
    {nullptr, port0_lside + device_control},
    {"switch 8725 port link status", port0_lside + link_control_status},
    {nullptr, port1_lside + link_control_status},
    {"switch port0 V-side AT", port0_vside + at_base_low},
    {nullptr, port0_vside + at_base_high},
    {"switch port0 V-side LUT", port0_vside + vside_lut_entry},
    {"switch port0 L-side AT", port0_lside + at_base_low},
    {nullptr, port0_lside + at_base_high},
    {"switch port0 L-side LUT", port0_lside + lside_lut_entry},
    {"switch port1 V-side AT", port1_vside + at_base_low},
    {nullptr, port1_vside + at_base_high},
    {"switch port1 V-side LUT", port1_vside + vside_lut_entry},
    {"switch port1 L-side AT", port1_lside + at_base_low},
    {nullptr, port1_lside + at_base_high},
    {"switch port1 L-side LUT", port1_lside + lside_lut_entry},
};

// The dumped registers' offsets, in the dump's order.
inline std::vector<uint32_t> dumped_registers()
{
    std::vector<uint32_t> offsets(std::size(dump_layout));
    std::transform(std::begin(dump_layout), std::end(dump_layout), offsets.begin(),
                   [](const DumpLine& line) { return line.offset; });
    return offsets;
}

} // namespace nt
