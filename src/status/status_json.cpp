/*
 * Turns a StatusModel into the JSON text of the status report, and a refusal into a small error
 * object. Each part of the model has a helper that builds an ordered_json object, so keys come out
 * in the order written here. board_json gathers the GPU, port, link and error helpers, and
 * status_json wraps the boards with the host-wide fields and the schema number. Every missing or
 * empty reading becomes JSON null rather than being left out, so a consumer always finds the same
 * keys.
 */
#include "status/status_json.hpp"

#include "status/value_text.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace {

using Json = nlohmann::ordered_json;

// Being a string, an address keeps every digit even in readers that hold JSON numbers as doubles,
// which lose precision above 2^53.
std::string address_text(uint64_t address)
{
    return "0x" + hex(address);
}

Json address_or_null(const std::optional<uint64_t>& address)
{
    return address ? Json(address_text(*address)) : Json(nullptr);
}

// An empty string means there is no text: host_node_reason, for one, is empty whenever an id was
// found, and then writes null.
Json text_or_null(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

template <typename Value>
Json value_or_null(const std::optional<Value>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// A speed passes through speed_text before it is written; no speed gives null.
Json speed_or_null(const std::optional<std::string>& speed)
{
    return speed ? Json(speed_text(*speed)) : Json(nullptr);
}

// Each of the four values goes to null on its own, so a known current speed can sit beside an
// unknown maximum.
Json pcie_link_json(const PcieLink& link)
{
    return {{"speed", speed_or_null(link.speed)},
            {"width", value_or_null(link.width)},
            {"max_speed", speed_or_null(link.max_speed)},
            {"max_width", value_or_null(link.max_width)}};
}

Json pcie_errors_json(const AerCounters& errors)
{
    return {{"correctable", value_or_null(errors.correctable)},
            {"nonfatal", value_or_null(errors.nonfatal)},
            {"fatal", value_or_null(errors.fatal)}};
}

Json gpu_json(const GpuModel& gpu)
{
    return {{"bdf", gpu.function.bdf},
            {"bar0", address_or_null(gpu.bar0)},
            {"minor", value_or_null(gpu.minor)},
            {"bound", gpu.bound},
            {"pcie_link", pcie_link_json(gpu.function.link)},
            {"pcie_errors", pcie_errors_json(gpu.function.errors)}};
}

// No watch gives a null object, not zero counts, so "not watched" stays distinct from "watched and
// nothing counted".
Json port_watch_json(const std::optional<PortWatchModel>& watch)
{
    if (!watch)
        return nullptr;
    return {{"down_transitions", watch->down_transitions},
            {"up_transitions", watch->up_transitions},
            {"down_seconds", watch->down_seconds},
            {"last_transition", value_or_null(watch->last_transition)}};
}

Json board_watch_json(const std::optional<BoardWatchModel>& watch)
{
    if (!watch)
        return nullptr;
    return {{"repairs", watch->repairs},
            {"repair_limit_reached", watch->repair_limit_reached},
            {"drift_seen", watch->drift_seen}};
}

Json watch_json(const std::optional<WatchModel>& watch)
{
    if (!watch)
        return nullptr;
    return {{"started", watch->started}, {"interval_seconds", watch->interval_seconds}, {"repair", watch->repair}};
}

Json port_json(const PortModel& port)
{
    // A port's speed and width sit at this level, from its link word, and it has no pcie_link key,
    // because the model leaves its function's host link empty.
    return {{"bdf", port.function.bdf},
            {"bar2", address_or_null(port.bar2)},
            {"gpu_bdf", port.gpu_bdf},
            {"link_word", port.link_word ? Json(register_word_text(*port.link_word)) : Json(nullptr)},
            {"link_up", port.link_up},
            {"speed", speed_or_null(port.speed)},
            {"width", value_or_null(port.width)},
            {"max_speed", speed_or_null(port.max_speed)},
            {"max_width", value_or_null(port.max_width)},
            {"command", port.command ? Json("0x" + hex(*port.command, 4)) : Json(nullptr)},
            {"enabled", port.enabled},
            {"pcie_errors", pcie_errors_json(port.function.errors)},
            {"watch", port_watch_json(port.watch)}};
}

Json mismatches_json(const std::optional<std::vector<RegisterMismatch>>& mismatches)
{
    if (!mismatches)
        return nullptr;
    // The list starts as an array, so an empty comparison writes [] (compared, nothing differs),
    // while a comparison that could not be made writes null.
    Json list = Json::array();
    std::transform(mismatches->begin(), mismatches->end(), std::back_inserter(list),
                   [](const RegisterMismatch& mismatch) {
                       return Json{{"offset", address_text(mismatch.offset)},
                                   {"expected", register_word_text(mismatch.expected)},
                                   {"actual", register_word_text(mismatch.actual)}};
                   });
    return list;
}

// The GPUs and ports are always written as two-element arrays whose position n pairs GPU n with NT
// port n.
Json board_json(const BoardModel& board)
{
    return {{"index", board.index},
            {"switch_bdf", board.switch_function.bdf},
            {"switch_error", value_or_null(board.switch_error)},
            {"responding", value_or_null(board.responding)},
            {"configured", board.configured},
            {"mismatches", mismatches_json(board.mismatches)},
            {"switch_pcie_link", pcie_link_json(board.switch_function.link)},
            {"switch_pcie_errors", pcie_errors_json(board.switch_function.errors)},
            {"gpus", Json::array({gpu_json(board.gpus[0]), gpu_json(board.gpus[1])})},
            {"ports", Json::array({port_json(board.ports[0]), port_json(board.ports[1])})},
            {"watch", board_watch_json(board.watch)}};
}

} // namespace

std::string status_json(const StatusModel& model)
{
    Json boards = Json::array();
    // Boards keep the model's order, which matches each board's index field.
    std::transform(model.boards.begin(), model.boards.end(), std::back_inserter(boards), board_json);
    // ordered_json keeps insertion order, so schema_version is always the first key of the output.
    const Json json = {
        {"schema_version", status_schema_version},
        {"version", KA720_VERSION},
        {"host_node_id", value_or_null(model.host_node_id)},
        {"host_node_id_reason", text_or_null(model.host_node_reason)},
        {"driver_loaded", model.driver_loaded},
        {"all_links_up", model.all_links_up},
        {"all_configured", model.all_configured},
        {"boards", boards},
        {"watch", watch_json(model.watch)},
    };
    // Indented by two spaces, with a final newline so the output ends as a complete line.
    return json.dump(2) + "\n";
}

std::string error_json(const std::string& message, const std::string& detail)
{
    // The error object carries the schema number too, so a consumer can check it before looking
    // for either shape.
    const Json json = {{"schema_version", status_schema_version},
                       {"error", message},
                       {"detail", text_or_null(detail)}};
    // Compact on one line, unlike the indented status.
    return json.dump() + "\n";
}
