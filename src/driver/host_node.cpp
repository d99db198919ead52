#include "driver/host_node.hpp"

#include "pci/scan.hpp"

const std::string& node_command_target()
{
    // The id is sent once per host, to the first GPU in BDF order.
    return ka720_device_bdf_vector.front();
}

DriverCommandResult set_host_node_id(int id)
{
    return send_node(node_command_target(), id);
}

NodeReapply set_host_node_id(HeldNodeId held)
{
    NodeReapply reapply{std::nullopt, held.id, std::nullopt};
    if (!driver_loaded())
        return reapply;
    reapply.file = read_host_node_file(NodeTextSource::shell);
    if (reapply.file_holds_id())
        reapply.id = reapply.file->id;
    reapply.sent = send_node(node_command_target(), reapply.id);
    return reapply;
}
