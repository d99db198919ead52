#include "configure/delivery_record.hpp"

#include "util/boot.hpp"
#include "util/root_file.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace {

using Json = nlohmann::json;

// A record is a few hundred bytes a board; anything far larger is not one.
constexpr std::size_t longest_record = 1 << 20;

std::string text_of(const Json& object, const char* key)
{
    return object.at(key).get<std::string>();
}

// Records written before a node's identity left out its change time held it
// as a fourth field: what they tell of the node holds all the same.
std::string without_change_time(std::string identity)
{
    const std::size_t fields = static_cast<std::size_t>(std::count(identity.begin(), identity.end(), ':'));
    if (fields == 3)
        identity.erase(identity.rfind(':'));
    return identity;
}

} // namespace

std::string delivery_record_text(const DeliveryRecord& record)
{
    Json nodes = Json::array();
    std::transform(record.device_nodes.begin(), record.device_nodes.end(), std::back_inserter(nodes),
                   [](const DeviceNode& node) { return Json{{"name", node.name}, {"identity", node.identity}}; });
    Json commands = Json::array();
    std::transform(record.commands.begin(), record.commands.end(), std::back_inserter(commands),
                   [](const DeliveredCommand& command) { return Json{{"gpu", command.gpu}, {"line", command.line}}; });
    return Json{{"boot", record.boot}, {"device_nodes", nodes}, {"commands", commands}}.dump() + "\n";
}

std::optional<DeliveryRecord> parse_delivery_record(std::string_view text)
{
    try {
        const Json json = Json::parse(text);
        DeliveryRecord record;
        record.boot = text_of(json, "boot");
        for (const Json& node : json.at("device_nodes"))
            record.device_nodes.push_back({text_of(node, "name"), without_change_time(text_of(node, "identity"))});
        for (const Json& command : json.at("commands"))
            record.commands.push_back({text_of(command, "gpu"), text_of(command, "line")});
        return record;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

RecordReading read_delivery_record()
{
    RecordReading reading;
    const RootFileReading file = read_root_file(delivery_record_path, longest_record);
    if (file.doubt) {
        reading.doubt = RecordDoubt{file.doubt, file.error};
        return reading;
    }
    if (file.missing)
        return reading;
    std::optional<DeliveryRecord> record = parse_delivery_record(file.text);
    if (!record) {
        reading.doubt = RecordDoubt{std::nullopt, 0};
        return reading;
    }
    // A record of another boot is a stale one, not a doubtful one: after a
    // boot the driver holds nothing.
    const std::string boot = this_boot();
    if (!boot.empty() && record->boot == boot)
        reading.record = std::move(record);
    return reading;
}

Recorded write_delivery_record(const std::vector<DeliveredCommand>& commands,
                               const std::vector<DeviceNode>& nodes_before)
{
    const DeliveryRecord record{this_boot(), driver_device_nodes(), commands};
    if (record.device_nodes != nodes_before) {
        forget_delivery_record();
        return Recorded::nodes_changed;
    }
    // A record half written is no record: the next start sends again.
    if (!replace_root_file(delivery_record_path, delivery_record_text(record))) {
        const int error = errno;
        forget_delivery_record();
        errno = error;
        return Recorded::not_written;
    }
    return Recorded::yes;
}

void forget_delivery_record()
{
    ::unlink(delivery_record_path);
}
