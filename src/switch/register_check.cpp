/*
 * Checks a switch's window against a RegisterProgram. read_link_states records both link states
 * and says whether the switch answers, and registers_not_held compares each store with what the
 * switch holds now.
 */
#include "switch/register_check.hpp"

#include "switch/registers.hpp"

std::vector<RegisterMismatch> registers_not_held(const MappedResource& window,
                                                 const RegisterProgram& program)
{
    std::vector<RegisterMismatch> mismatches;
    for (const RegisterStore& store : program.stores) {
        const uint32_t actual = window.load32(store.offset);
        const uint32_t held = nt::held_bits(store.offset);
        // Only the bits that nt::held_bits marks are compared, so bits outside that mask never
        // count as a mismatch.
        if ((actual & held) != (store.value & held))
            mismatches.push_back({store.offset, store.value, actual});
    }
    return mismatches;
}

bool switch_answers(uint32_t port0_link_word, uint32_t port1_link_word)
{
    return port0_link_word != nt::not_answering_word && port1_link_word != nt::not_answering_word;
}

bool read_link_states(KA720_Board& board, const MappedResource& window, const RegisterProgram& program)
{
    const uint32_t port0_link = window.load32(program.port0_link_word);
    const uint32_t port1_link = window.load32(program.port1_link_word);
    // The link flags are written before the answer check, so they are set even when the switch
    // reads all ones.
    board.port0_link_up = nt::link_is_up(port0_link);
    board.port1_link_up = nt::link_is_up(port1_link);
    return switch_answers(port0_link, port1_link);
}
