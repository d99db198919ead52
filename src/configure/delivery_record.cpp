#include "configure/delivery_record.hpp"

#include "pci/sysfs_file.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

std::string this_boot()
{
    std::string boot = read_file_as_collected("/proc/sys/kernel/random/boot_id", 64);
    while (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    return boot;
}

RecordReading read_delivery_record()
{
    using Kind = RecordDoubt::Kind;
    RecordReading reading;
    // Read without following a link.
    const int opened = ::open(delivery_record_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ELOOP)
            reading.doubt = RecordDoubt{Kind::not_a_regular_file};
        else if (errno != ENOENT)
            reading.doubt = RecordDoubt{Kind::unreadable, errno};
        return reading;
    }
    const UniqueFd file(opened);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        reading.doubt = RecordDoubt{Kind::unreadable, errno};
        return reading;
    }
    if (!S_ISREG(status.st_mode))
        reading.doubt = RecordDoubt{Kind::not_a_regular_file};
    else if (status.st_uid != 0)
        reading.doubt = RecordDoubt{Kind::not_owned_by_root};
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reading.doubt = RecordDoubt{Kind::writable_by_others};
    else if (static_cast<std::size_t>(status.st_size) > longest_record)
        reading.doubt = RecordDoubt{Kind::too_large};
    if (reading.doubt)
        return reading;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            reading.doubt = RecordDoubt{Kind::unreadable, got < 0 ? errno : EIO};
            return reading;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::optional<DeliveryRecord> record = parse_delivery_record(text);
    if (!record) {
        reading.doubt = RecordDoubt{Kind::not_a_record};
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
    const std::string text = delivery_record_text(record);
    const std::string temporary = std::string(delivery_record_path) + ".new";
    // A file left in the temporary's place is never written through: it may
    // be someone else's.
    ::unlink(temporary.c_str());
    const int opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = opened >= 0;
    if (written) {
        const UniqueFd file(opened);
        written = ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // A record half written is no record: the next start sends again.
    if (!written || ::rename(temporary.c_str(), delivery_record_path) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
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
