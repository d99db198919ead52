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
            record.device_nodes.push_back({text_of(node, "name"), text_of(node, "identity")});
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

std::optional<DeliveryRecord> read_delivery_record()
{
    // Only a regular file of root's, read without following a link: the
    // record decides whether the driver is told things again.
    const int opened = ::open(delivery_record_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return std::nullopt;
    const UniqueFd file(opened);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0
        || static_cast<std::size_t>(status.st_size) > longest_record)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    std::optional<DeliveryRecord> record = parse_delivery_record(text);
    const std::string boot = this_boot();
    if (!record || boot.empty() || record->boot != boot)
        return std::nullopt;
    return record;
}

bool write_delivery_record(const std::vector<DeliveredCommand>& commands)
{
    const DeliveryRecord record{this_boot(), driver_device_nodes(), commands};
    const std::string text = delivery_record_text(record);
    const std::string temporary = std::string(delivery_record_path) + ".new";
    const int opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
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
        return false;
    }
    return true;
}

void forget_delivery_record()
{
    ::unlink(delivery_record_path);
}
