#pragma once

#include "driver/device_nodes.hpp"
#include "report/commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the driver was last known to hold. A run or daemon pass whose
// configuration commands (every peer window and the node id) all arrived
// records them, with the driver's device nodes as they were then, in the
// configuration lock's directory; one whose commands did not all arrive
// removes the record. At start, the daemon sends the driver's commands again
// only when the record does not show the driver holding them already.
inline constexpr const char* delivery_record_path = "/run/ka720-optical/delivered.json";

struct DeliveredCommand {
    std::string gpu;
    std::string line; // "pt_p2p_cfg 0 21000000000", "node 1"

    bool operator==(const DeliveredCommand&) const = default;
};

struct DeliveryRecord {
    std::string boot; // the kernel's boot id: a record is never trusted beyond its boot
    std::vector<DeviceNode> device_nodes;
    std::vector<DeliveredCommand> commands;

    bool operator==(const DeliveryRecord&) const = default;
};

// The record as its file holds it (JSON), and back; nothing for a text that
// is not a record of this form.
std::string delivery_record_text(const DeliveryRecord& record);
std::optional<DeliveryRecord> parse_delivery_record(std::string_view text);

// The record of this boot, if there is one to believe; when a file is there
// but is not believed, why: the record decides whether the driver is told
// things again, so only a regular file of root's that no one else may write
// counts.
struct RecordReading {
    std::optional<DeliveryRecord> record;
    std::optional<RecordDoubt> doubt;
};
RecordReading read_delivery_record();

// Records `commands` as delivered, with the driver's device nodes, when the
// nodes are still `nodes_before` (those there when the first command went):
// a driver loaded again meanwhile holds none of them. The caller holds the
// configuration lock. Otherwise no record is left, and the next start sends
// the commands again.
enum class Recorded { yes, nodes_changed, not_written };
Recorded write_delivery_record(const std::vector<DeliveredCommand>& commands,
                               const std::vector<DeviceNode>& nodes_before);
void forget_delivery_record();
