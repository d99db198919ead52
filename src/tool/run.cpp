#include "tool/run.hpp"

#include "configure/configuration_lock.hpp"
#include "configure/configure_board.hpp"
#include "driver/driver_commands.hpp"
#include "driver/host_node.hpp"
#include "driver/p2p_ping.hpp"
#include "program/exit_status.hpp"
#include "report/board_configuration.hpp"
#include "report/channels.hpp"
#include "report/lock_and_signals.hpp"
#include "report/node_id.hpp"
#include "report/refusals.hpp"
#include "report/run_output.hpp"
#include "switch/register_dump.hpp"
#include "switch/switch_window.hpp"
#include "tool/topology.hpp"
#include "util/stop_signals.hpp"

#include <variant>

namespace {

// The eighteen registers that the configuration reads and writes, as the
// switch holds them now.
void check_configuration(const KA720_Board& board, const BoardPlace& place)
{
    const std::variant<std::vector<uint32_t>, ResourceFault> read
        = read_switch_registers(board.switch_bdf, nt::dumped_registers());
    if (const ResourceFault* fault = std::get_if<ResourceFault>(&read))
        report_registers_not_dumped(*fault, place);
    else
        print_register_dump(std::get<std::vector<uint32_t>>(read));
}

// The action on both GPUs of the board, GPU 0 first; GPU 1 is not tried
// after GPU 0's memory could not be mapped.
void p2p_ping_test(const KA720_Board& board, const BoardPlace& place, const PingAction& action,
                   int host_node_id)
{
    for (const int gpu : {0, 1}) {
        const GpuPing ping = ping_gpu(board, gpu, action, host_node_id);
        report_ping(ping, place);
        if (ping.memory || stop_requested())
            return;
    }
}

} // namespace

int run_once(std::vector<KA720_Board>& boards, const Options& options, int host_node_id)
{
    // A bad action is refused before anything is touched, so that no host is
    // left half configured and without its node id.
    const PingAction* ping = nullptr;
    if (!options.p2p_ping.empty()) {
        ping = find_ping_action(options.p2p_ping);
        if (ping == nullptr) {
            print_refusal({RefusalKind::unknown_ping_action});
            return exit_status::refused;
        }
    }
    if (!driver_loaded()) {
        print_refusal({RefusalKind::driver_not_loaded});
        return exit_status::refused;
    }
    const std::optional<ConfigurationLock> lock = take_configuration_lock();
    if (!lock)
        return exit_status::refused;
    const ConfigurationUnderWay under_way;
    if (under_way.failed())
        report_signal_setup(0, under_way.error());
    const auto serve = [&](const KA720_Board& board, const BoardPlace& place) {
        if (options.info)
            print_board_info(board);
        if (options.print_reg && !stop_requested())
            check_configuration(board, place);
        if (ping != nullptr && !stop_requested())
            p2p_ping_test(board, place, *ping, host_node_id);
    };
    configure_boards(boards, {nullptr, serve, [&] {
                                  const DriverCommandResult sent = set_host_node_id(host_node_id);
                                  report_host_node_id(sent, host_node_id);
                                  return std::optional<DriverCommandResult>(sent);
                              }});
    // The interruption has been told; the caller ends by the signal.
    if (stop_requested())
        return exit_status::done;
    if (options.topo)
        show_link_status(boards);
    return LINK_STATUS ? exit_status::done : exit_status::link_down;
}
