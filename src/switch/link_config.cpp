#include "switch/link_config.hpp"

#include "pci/config_space.hpp"
#include "switch/register_program.hpp"
#include "switch/registers.hpp"
#include "switch/switch_window.hpp"
#include "util/text.hpp"

namespace {

constexpr int setpci_capacity = 64;

std::optional<NtPortFault> enable_nt_port(const std::string& port_bdf)
{
    const ShellResult read = run_shell(
        format_command("setpci -s %s COMMAND 2>/dev/null", port_bdf.c_str()), setpci_capacity);
    if (read.fault)
        return NtPortFault{port_bdf, NtPortFault::Kind::command, std::nullopt, read.fault};
    const std::optional<uint16_t> before = parse_command_register(read.output);
    // A write to a function that does not answer could land anywhere.
    if (before == command_not_answering)
        return NtPortFault{port_bdf, NtPortFault::Kind::not_answering, before, std::nullopt};
    if (memory_and_master_on(before))
        return std::nullopt;
    // Memory Space and Bus Master on; every other COMMAND bit as it was.
    const ShellResult write = run_shell(
        format_command("setpci -s %s COMMAND=0006:0006 2>/dev/null", port_bdf.c_str()), setpci_capacity);
    if (write.fault)
        return NtPortFault{port_bdf, NtPortFault::Kind::command, std::nullopt, write.fault};
    // setpci's exit status does not say whether a write reached the device:
    // only what the function holds now counts.
    const std::optional<uint16_t> after = read_command_register(port_bdf);
    if (memory_and_master_on(after))
        return std::nullopt;
    return NtPortFault{port_bdf, NtPortFault::Kind::not_enabled, after, std::nullopt};
}

} // namespace

std::optional<uint16_t> parse_command_register(const std::string& text)
{
    const std::optional<uint64_t> value = parse_hex(trim_end(text));
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

std::vector<NtPortFault> enable_swtich8725_port(const KA720_Board& board)
{
    std::vector<NtPortFault> faults;
    for (const std::string* port : {&board.port0_bdf, &board.port1_bdf}) {
        if (std::optional<NtPortFault> fault = enable_nt_port(*port))
            faults.push_back(std::move(*fault));
    }
    return faults;
}

RoutingResult routing_configuration(KA720_Board& board)
{
    RoutingResult result;
    const RegisterProgram program = register_program(board);
    {
        const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_write);
        result.window = window.fault();
        if (result.window)
            return result;
        result.answers = read_link_states(board, window, program);
        if (!result.answers)
            return result;
        for (const RegisterStore& store : program.stores)
            window.store32(store.offset, store.value);
    }
    // Read back through a window opened anew, so that what answers is the
    // switch itself and not a page or a buffer that the stores passed through.
    const MappedResource window = map_switch_window(board.switch_bdf, ResourceAccess::read_only);
    result.read_back = window.fault();
    if (!result.read_back)
        result.not_held = registers_not_held(window, program);
    return result;
}
