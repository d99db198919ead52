#include "status/report_formats.hpp"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

std::string hex(const char* format, uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string hex_address(uint64_t address)
{
    return hex("0x%" PRIx64, address);
}

std::string hex_word(uint32_t word)
{
    return hex("0x%08" PRIx64, word);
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
    json["command"] = port.command ? Json(hex("0x%04" PRIx64, *port.command)) : Json(nullptr);
    json["enabled"] = port_enabled(port);
    return json;
}

Json mismatches_json(const BoardStatus& board)
{
    if (!board.mismatches)
        return nullptr;
    Json list = Json::array();
    for (const RegisterMismatch& mismatch : *board.mismatches)
        list.push_back({{"offset", hex("0x%" PRIx64, mismatch.offset)},
                        {"expected", hex_word(mismatch.expected)},
                        {"actual", hex_word(mismatch.actual)}});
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
            {"switch_error", text_or_null(board.switch_error)},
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
        for (const std::string& sample : samples)
            out_ << name << sample << "\n";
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

// One sample per NT port, labelled by board, port and the GPU it serves.
std::vector<std::string> per_port(const HostStatus& status,
                                  const std::function<std::string(const PortStatus&)>& value)
{
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        for (int p = 0; p < 2; ++p) {
            const std::string labels = "board=\"" + std::to_string(b) + "\",port=\""
                                       + std::to_string(p) + "\",gpu=\""
                                       + status.boards[b].gpus[p].bdf + "\"";
            samples.push_back(sample(labels, value(status.boards[b].ports[p])));
        }
    }
    return samples;
}

std::string board_labels(std::size_t index, const BoardStatus& board)
{
    return "board=\"" + std::to_string(index) + "\",switch=\"" + board.switch_bdf + "\"";
}

} // namespace

std::string status_json(const HostStatus& status)
{
    Json boards = Json::array();
    for (std::size_t index = 0; index < status.boards.size(); ++index)
        boards.push_back(board_json(status.boards[index], index));
    const Json json = {
        {"schema_version", status_schema_version},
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

    std::vector<std::string> bound;
    std::vector<std::string> configured;
    std::vector<std::string> mismatches;
    std::vector<std::string> enabled;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        for (const GpuStatus& gpu : board.gpus)
            bound.push_back(sample("board=\"" + std::to_string(b) + "\",gpu=\"" + gpu.bdf + "\"",
                                   flag(gpu.bound)));
        configured.push_back(sample(board_labels(b, board), flag(board_configured(board))));
        mismatches.push_back(sample(board_labels(b, board),
                                    board.mismatches ? std::to_string(board.mismatches->size())
                                                     : unknown));
        for (int p = 0; p < 2; ++p)
            enabled.push_back(sample("board=\"" + std::to_string(b) + "\",port=\""
                                         + std::to_string(p) + "\",bdf=\"" + board.ports[p].bdf
                                         + "\"",
                                     flag(port_enabled(board.ports[p]))));
    }
    gauges.add("ka720_gpu_bound", "Whether a GPU is bound to the accelerator's driver.", bound);
    gauges.add("ka720_link_up", "Whether the optical link of an NT port is up.",
               per_port(status, [](const PortStatus& port) { return flag(link_is_up(port)); }));
    gauges.add("ka720_link_speed_gts", "Current speed of an NT port's link in GT/s (NaN: unknown).",
               per_port(status, [](const PortStatus& port) -> std::string {
                   const auto speed = port.link_word ? link_speed(*port.link_word) : std::nullopt;
                   return speed ? *speed : unknown;
               }));
    gauges.add("ka720_link_width", "Negotiated width of an NT port's link in lanes (NaN: unknown).",
               per_port(status, [](const PortStatus& port) -> std::string {
                   return port.link_word ? std::to_string(link_width(*port.link_word)) : unknown;
               }));
    gauges.add("ka720_switch_configured",
               "Whether a board's switch still holds every register the configuration stores.",
               configured);
    gauges.add("ka720_switch_register_mismatches",
               "Registers of a board's switch that differ from the configuration (NaN: unknown).",
               mismatches);
    gauges.add("ka720_nt_port_enabled",
               "Whether an NT port decodes memory and masters the bus (COMMAND bits 1 and 2).",
               enabled);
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
        if (!board.switch_error.empty())
            state = "unknown (" + board.switch_error + ")";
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
