/*
 * Checks and packs the kernel's BDF names: is_bdf_text tests the exact shape, bdf_fields cuts the
 * pieces at fixed positions, and the packing functions build the switch's requester-ID values from
 * those pieces.
 */
#include "pci/bdf.hpp"

#include "util/text.hpp"

namespace {

bool is_lower_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A piece of a BDF text, which always holds hexadecimal digits only.
uint32_t string_to_uint32_t(std::string_view piece)
{
    // A piece that parse_hex rejects becomes 0 instead of failing.
    return static_cast<uint32_t>(parse_hex(piece).value_or(0));
}

} // namespace

bool is_bdf_text(std::string_view text)
{
    constexpr std::string_view shape = "xxxx:xx:xx.x";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'x' ? !is_lower_hex_digit(text[i]) : text[i] != shape[i])
            return false;
    }
    // The kernel never names a device above 0x1f or a function above 7.
    return text[8] <= '1' && text[11] <= '7';
}

BdfFields bdf_fields(std::string_view bdf)
{
    BdfFields fields{};
    // The fixed offsets follow "dddd:bb:dd.f"; for example "0000:3b:1f.7" gives domain 0, bus
    // 0x3b, device 0x1f and function 7.
    fields.domain = string_to_uint32_t(bdf.substr(0, 4));
    fields.bus = string_to_uint32_t(bdf.substr(5, 2));
    fields.device = string_to_uint32_t(bdf.substr(8, 2));
    fields.function = string_to_uint32_t(bdf.substr(11, 1));
    return fields;
}

uint32_t bdf_string_to_uint32_t(const std::string& bdf)
{
    const BdfFields fields = bdf_fields(bdf);
    // For example "0000:3b:01.0" packs to 0x3b00 | 0x20 | 0 = 0x3b20.
    return fields.domain << 16 | fields.bus << 8 | fields.device << 5 | fields.function;
}

uint32_t get_bdf_tranlation(const std::string& bdf)
{
    // Masking with 0xFFFF drops the domain, >>3<<3 clears the three low bits and | 1 sets bit 0.
    // For "0000:3b:01.2": 0x3b22 becomes 0x3b20, then 0x3b21.
    return ((bdf_string_to_uint32_t(bdf) & 0xFFFF) >> 3 << 3) | 1;
}

uint32_t get_low_32bits(uint64_t value)
{
    return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

uint32_t get_high_32bits(uint64_t value)
{
    return static_cast<uint32_t>(value >> 32);
}
