#include "status/report_formats.hpp"

#include "common/report.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

std::string hex_address(uint64_t address)
{
    return "0x" + hex(address);
}

// A 32-bit register word, all eight digits.
std::string hex_word(uint32_t word)
{
    return "0x" + hex(word, 8);
}

Json address_or_null(const std::optional<uint64_t>& address)
{
    return address ? Json(hex_address(*address)) : Json(nullptr);
}

Json text_or_null(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

Json port_json(const PortStatus& port, const GpuStatus& gpu)
{
    Json json = {{"bdf", port.bdf}, {"bar2", address_or_null(port.bar2)}, {"gpu_bdf", gpu.bdf}};
    if (port.link_word) {
        const std::optional<std::string> speed = link_speed(*port.link_word);
        json["link_word"] = hex_word(*port.link_word);
        json["link_up"] = link_is_up(port);
        json["speed"] = speed ? Json(*speed + " GT/s") : Json(nullptr);
        json["width"] = link_width(*port.link_word);
    } else {
        json["link_word"] = nullptr;
        json["link_up"] = false;
        json["speed"] = nullptr;
        json["width"] = nullptr;
    }
    json["command"] = port.command ? Json("0x" + hex(*port.command, 4)) : Json(nullptr);
    json["enabled"] = port_enabled(port);
    return json;
}

Json mismatches_json(const BoardStatus& board)
{
    if (!board.mismatches)
        return nullptr;
    Json list = Json::array();
    std::transform(board.mismatches->begin(), board.mismatches->end(), std::back_inserter(list),
                   [](const RegisterMismatch& mismatch) {
                       return Json{{"offset", hex_address(mismatch.offset)},
                                   {"expected", hex_word(mismatch.expected)},
                                   {"actual", hex_word(mismatch.actual)}};
                   });
    return list;
}

Json board_json(const BoardStatus& board, std::size_t index)
{
    Json gpus = Json::array();
    Json ports = Json::array();
    for (int n = 0; n < 2; ++n) {
        const GpuStatus& gpu = board.gpus[n];
        gpus.push_back({{"bdf", gpu.bdf},
                        {"bar0", address_or_null(gpu.bar0)},
                        {"minor", text_or_null(gpu.minor)},
                        {"bound", gpu.bound}});
        ports.push_back(port_json(board.ports[n], gpu));
    }
    return {{"index", index},
            {"switch_bdf", board.switch_bdf},
            {"switch_error", board.switch_error ? Json(resource_fault_text(*board.switch_error)) : Json(nullptr)},
            {"responding", board.responding ? Json(*board.responding) : Json(nullptr)},
            {"configured", board_configured(board)},
            {"mismatches", mismatches_json(board)},
            {"gpus", gpus},
            {"ports", ports}};
}

// Prometheus's text format: HELP and TYPE, then the samples of one gauge.
class Gauges {
public:
    void add(const char* name, const char* help, const std::vector<std::string>& samples)
    {
        out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " gauge\n";
        for (const std::string& line : samples)
            out_ << name << line << "\n";
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string sample(const std::string& labels, const std::string& value)
{
    return (labels.empty() ? "" : "{" + labels + "}") + " " + value;
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

// A value that could not be read is NaN, so that its series never disappears.
constexpr const char* unknown = "NaN";

std::string board_label(std::size_t board)
{
    return "board=\"" + std::to_string(board) + "\"";
}

std::string port_label(int port)
{
    return ",port=\"" + std::to_string(port) + "\"";
}

// One sample per board, labelled by board and switch.
std::vector<std::string> per_board(const HostStatus& status,
                                   const std::function<std::string(const BoardStatus&)>& value)
{
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        samples.push_back(sample(board_label(b) + ",switch=\"" + board.switch_bdf + "\"", value(board)));
    }
    return samples;
}

// One sample per GPU, or per NT port labelled by the GPU it serves or by its
// own BDF; `value` gets the board and the GPU's (or port's) index.
enum class PortLabel { none, gpu, bdf };

std::vector<std::string> per_function(const HostStatus& status, PortLabel label,
                                      const std::function<std::string(const BoardStatus&, int)>& value)
{
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        for (int n = 0; n < 2; ++n) {
            std::string labels = board_label(b);
            if (label == PortLabel::none)
                labels += ",gpu=\"" + board.gpus[n].bdf + "\"";
            else if (label == PortLabel::gpu)
                labels += port_label(n) + ",gpu=\"" + board.gpus[n].bdf + "\"";
            else
                labels += port_label(n) + ",bdf=\"" + board.ports[n].bdf + "\"";
            samples.push_back(sample(labels, value(board, n)));
        }
    }
    return samples;
}

} // namespace

std::string status_json(const HostStatus& status)
{
    Json boards = Json::array();
    for (std::size_t index = 0; index < status.boards.size(); ++index)
        boards.push_back(board_json(status.boards[index], index));
    const Json json = {
        {"schema_version", status_schema_version},
        {"version", KA720_VERSION},
        {"host_node_id", status.host_node_id ? Json(*status.host_node_id) : Json(nullptr)},
        {"host_node_id_reason", text_or_null(status.host_node_reason)},
        {"driver_loaded", status.driver_loaded},
        {"all_links_up", all_links_up(status)},
        {"all_configured", all_configured(status)},
        {"boards", boards},
    };
    return json.dump(2) + "\n";
}

std::string error_json(const std::string& message, const std::string& detail)
{
    const Json json = {{"schema_version", status_schema_version},
                       {"error", message},
                       {"detail", text_or_null(detail)}};
    return json.dump() + "\n";
}

std::string status_prometheus(const HostStatus& status)
{
    Gauges gauges;
    gauges.add("ka720_boards", "KA720 boards found on this host.",
               {sample("", std::to_string(status.boards.size()))});
    gauges.add("ka720_host_node_id_set", "Whether the host node file holds a valid node id.",
               {sample("", flag(status.host_node_id.has_value()))});
    gauges.add("ka720_host_node_id", "This host's node id on the optical link (NaN when unset).",
               {sample("", status.host_node_id ? std::to_string(*status.host_node_id) : unknown)});
    gauges.add("ka720_driver_loaded", "Whether the accelerator's driver is loaded.",
               {sample("", flag(status.driver_loaded))});

    gauges.add("ka720_gpu_bound", "Whether a GPU is bound to the accelerator's driver.",
               per_function(status, PortLabel::none, [](const BoardStatus& board, int gpu) {
                   return flag(board.gpus[gpu].bound);
               }));
    gauges.add("ka720_link_up", "Whether the optical link of an NT port is up.",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   return flag(link_is_up(board.ports[port]));
               }));
    gauges.add("ka720_link_speed_gts", "Current speed of an NT port's link in GT/s (NaN: unknown).",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   const auto& word = board.ports[port].link_word;
                   const auto speed = word ? link_speed(*word) : std::nullopt;
                   return speed ? *speed : unknown;
               }));
    gauges.add("ka720_link_width", "Negotiated width of an NT port's link in lanes (NaN: unknown).",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   const auto& word = board.ports[port].link_word;
                   return word ? std::to_string(link_width(*word)) : std::string(unknown);
               }));
    gauges.add("ka720_switch_configured",
               "Whether a board's switch still holds every register the configuration stores.",
               per_board(status, [](const BoardStatus& board) { return flag(board_configured(board)); }));
    gauges.add("ka720_switch_responding",
               "Whether a board's switch answers (its link words do not read all ones; NaN: unreadable).",
               per_board(status, [](const BoardStatus& board) {
                   return board.responding ? flag(*board.responding) : std::string(unknown);
               }));
    gauges.add("ka720_switch_register_mismatches",
               "Registers of a board's switch that differ from the configuration (NaN: unknown).",
               per_board(status, [](const BoardStatus& board) {
                   return board.mismatches ? std::to_string(board.mismatches->size())
                                           : std::string(unknown);
               }));
    gauges.add("ka720_nt_port_enabled",
               "Whether an NT port decodes memory and masters the bus (COMMAND bits 1 and 2).",
               per_function(status, PortLabel::bdf, [](const BoardStatus& board, int port) {
                   return flag(port_enabled(board.ports[port]));
               }));
    gauges.add("ka720_build_info", "The version of ka720-optical installed on this host, as a label.",
               {sample("version=\"" + std::string(KA720_VERSION) + "\"", "1")});
    gauges.add("ka720_status_last_run_timestamp_seconds",
               "When this report was made, in seconds since the epoch.",
               {sample("", std::to_string(status.made_at))});
    return gauges.text();
}

std::string status_table(const HostStatus& status)
{
    std::ostringstream out;
    out << "host node id: "
        << (status.host_node_id ? std::to_string(*status.host_node_id)
                                : "none (" + status.host_node_reason + ")")
        << "\n"
        << "driver: " << (status.driver_loaded ? "loaded" : "not loaded") << "\n";
    char line[200];
    std::snprintf(line, sizeof line, "%-5s  %-4s  %-12s  %-5s  %-9s  %-5s  %-10s  %-8s  %s\n",
                  "board", "port", "gpu", "link", "speed", "width", "word", "nt port", "gpu driver");
    out << line;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        for (int p = 0; p < 2; ++p) {
            const PortStatus& port = board.ports[p];
            const auto speed = port.link_word ? link_speed(*port.link_word) : std::nullopt;
            const std::string width = port.link_word ? "x" + std::to_string(link_width(*port.link_word)) : "-";
            std::snprintf(line, sizeof line,
                          "%-5zu  %-4d  %-12s  %-5s  %-9s  %-5s  %-10s  %-8s  %s\n", b, p,
                          board.gpus[p].bdf.c_str(), link_is_up(port) ? "up" : "down",
                          speed ? (*speed + " GT/s").c_str() : "-", width.c_str(),
                          port.link_word ? hex_word(*port.link_word).c_str() : "-",
                          port_enabled(port) ? "enabled" : "disabled",
                          board.gpus[p].bound ? "bound" : "not bound");
            out << line;
        }
    }
    out << "board  switch        configuration\n";
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        std::string state;
        if (board.switch_error)
            state = "unknown (" + resource_fault_text(*board.switch_error) + ")";
        else if (!switch_responding(board))
            state = "not answering (a link word reads ffffffff)";
        else if (!board.mismatches)
            state = "unknown (a GPU's 32G region is unknown)";
        else if (board.mismatches->empty())
            state = "configured";
        else if (board.mismatches->size() == 1)
            state = "not configured (1 register differs)";
        else
            state = "not configured (" + std::to_string(board.mismatches->size())
                    + " registers differ)";
        std::snprintf(line, sizeof line, "%-5zu  %-12s  %s\n", b, board.switch_bdf.c_str(),
                      state.c_str());
        out << line;
    }
    return out.str();
}
