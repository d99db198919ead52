/*
 * Looks at a board's switch without writing to it, and stores back the registers found drifted.
 * inspect_switch reads the NT ports' COMMAND registers, maps the window read-only, reads the link
 * words and only then compares the stored registers. repair_drift stores through a read-write
 * mapping and reads back through a separate read-only one.
 */
#include "switch/switch_state.hpp"

#include "pci/config_space.hpp"
#include "switch/register_program.hpp"
#include "switch/switch_window.hpp"

#include <algorithm>

SwitchState inspect_switch(KA720_Board& board)
{
    SwitchState state;
    // Both ports need memory and bus mastering on. This is read from configuration space, so it is
    // known even when the window cannot be mapped.
    state.ports_enabled = memory_and_master_on(read_command_register(board.port0_bdf))
                          && memory_and_master_on(read_command_register(board.port1_bdf));
    const RegisterProgram program = register_program(board);
    const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_only);
    state.window = window.fault();
    if (state.window)
        return state;
    state.answers = read_link_states(board, window, program);
    // Registers are compared only when the switch answered. Otherwise not_held stays empty, and
    // answers being false keeps in_place false.
    if (state.answers)
        state.not_held = registers_not_held(window, program);
    return state;
}

DriftRepair repair_drift(const KA720_Board& board, const std::vector<RegisterMismatch>& drifted)
{
    DriftRepair repair;
    {
        const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_write);
        repair.window = window.fault();
        if (repair.window)
            return repair;
        for (const RegisterMismatch& register_drifted : drifted)
            window.store32(register_drifted.offset, register_drifted.expected);
    }
    // Read back through a window opened anew, as after a whole configuration.
    const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_only);
    repair.read_back = window.fault();
    if (repair.read_back)
        return repair;
    // A program of just the drifted registers and their expected values, so the read-back checks
    // those registers and no others.
    RegisterProgram stored{0, 0, std::vector<RegisterStore>(drifted.size())};
    std::transform(drifted.begin(), drifted.end(), stored.stores.begin(),
                   [](const RegisterMismatch& register_drifted) {
                       return RegisterStore{register_drifted.offset, register_drifted.expected};
                   });
    repair.not_held = registers_not_held(window, stored);
    return repair;
}
