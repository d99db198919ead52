#include "switch/link_config.hpp"

#include "common/reporting.hpp"
#include "util/shell_runner.hpp"
#include "switch/register_program.hpp"
#include "switch/registers.hpp"
#include "switch/switch_window.hpp"
#include "util/text.hpp"

namespace {

constexpr int setpci_capacity = 64;

std::optional<uint16_t> read_command_register(const std::string& port_bdf)
{
    return parse_command_register(shell_output(
        format_command("setpci -s %s COMMAND 2>/dev/null", port_bdf.c_str()), setpci_capacity));
}

// setpci says nothing through its exit status when a write does not reach the
// device, so the register is read back.
bool enable_nt_port(const std::string& port_bdf)
{
    const std::optional<uint16_t> before = read_command_register(port_bdf);
    if (before == nt::not_answering) {
        // A write to a function that does not answer could land anywhere.
        report_failure(port_bdf, "does not answer (setpci reads COMMAND as ffff); not enabled");
        return false;
    }
    if (memory_and_master_on(before))
        return true;
    // Memory Space and Bus Master on; every other COMMAND bit as it was.
    shell_output(format_command("setpci -s %s COMMAND=0006:0006 2>/dev/null", port_bdf.c_str()),
                 setpci_capacity);
    const std::optional<uint16_t> after = read_command_register(port_bdf);
    if (memory_and_master_on(after))
        return true;
    report_failure(port_bdf, "memory space and bus mastering not enabled (setpci reads COMMAND as "
                                 + (after ? hex(*after, 4) : std::string("nothing")) + ")");
    return false;
}

} // namespace

bool memory_and_master_on(const std::optional<uint16_t>& command)
{
    constexpr uint16_t memory_and_master = 0x0006;
    return command && *command != nt::not_answering
           && (*command & memory_and_master) == memory_and_master;
}

std::optional<uint16_t> parse_command_register(const std::string& text)
{
    const std::optional<uint64_t> value = parse_hex(trim_end(text));
    if (!value || *value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

int enable_swtich8725_port(const KA720_Board& board)
{
    const bool port0 = enable_nt_port(board.port0_bdf);
    const bool port1 = enable_nt_port(board.port1_bdf);
    return port0 && port1 ? 1 : 0;
}

int routing_configuration(KA720_Board& board)
{
    const MappedResource window = open_switch_window(board.switch_bdf, "switch not programmed");
    if (window.status != ResourceStatus::mapped)
        return 0;
    const RegisterProgram program = register_program(board);
    const uint32_t port0_link = window.load32(program.port0_link_word);
    const uint32_t port1_link = window.load32(program.port1_link_word);
    board.port0_link_up = nt::link_is_up(port0_link);
    board.port1_link_up = nt::link_is_up(port1_link);
    for (const RegisterStore& store : program.stores)
        window.store32(store.offset, store.value);
    return 1;
}
