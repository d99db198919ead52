#pragma once

#include "pci/resource_file.hpp"
#include "switch/register_program.hpp"

#include <cstdint>
#include <vector>

// A register that does not hold what the configuration stored there.
struct RegisterMismatch {
    uint32_t offset;
    uint32_t expected;
    uint32_t actual;

    bool operator==(const RegisterMismatch&) const = default;
};

// Every store of `program` compared with what the switch's window holds now,
// in the bits the hardware keeps: after a configuration, to know that each
// store arrived, and at any time, to know that the switch still holds them.
std::vector<RegisterMismatch> registers_not_held(const MappedResource& window,
                                                 const RegisterProgram& program);

// Whether the switch answers: a switch in reset or gone from the bus reads all
// ones, and a store into it could land anywhere.
bool switch_answers(uint32_t port0_link_word, uint32_t port1_link_word);

// Reads both link words through the window, records the links' states in the
// board, and says whether the switch answers.
bool read_link_states(KA720_Board& board, const MappedResource& window, const RegisterProgram& program);
