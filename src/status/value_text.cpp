/*
 * Shared text forms of register words and speeds for both status formats.
 */
#include "status/value_text.hpp"

#include "util/text.hpp"

std::string register_word_text(uint32_t word)
{
    return "0x" + hex(word, 8);
}

std::string speed_text(const std::string& speed)
{
    return speed + " GT/s";
}
