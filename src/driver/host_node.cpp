#include "driver/host_node.hpp"

#include "common/reporting.hpp"
#include "driver/driver_commands.hpp"
#include "driver/host_node_file.hpp"
#include "pci/scan.hpp"
#include "util/stop_signals.hpp"

#include <cstdio>

namespace {

// The id is sent once per host, to the first GPU in BDF order.
const std::string& node_command_target()
{
    return ka720_device_bdf_vector.front();
}

} // namespace

void set_host_node_id(int id)
{
    send_node(node_command_target(), id);
    // A command cut short by a stop signal may not have arrived.
    if (stop_requested())
        return;
    std::printf("Host Node ID: %d\n", id);
}

void set_host_node_id()
{
    const NodeFileReading node_file = read_host_node_file(NodeTextSource::shell);
    if (node_file.state == NodeFileState::invalid) {
        report_failure(host_node_path, "does not hold 0 or 1; node id not sent to the driver");
        return;
    }
    if (!driver_loaded())
        return;
    send_node(node_command_target(), node_file.state == NodeFileState::valid ? node_file.id : 0);
}
