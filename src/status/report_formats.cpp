/*
 * Renders a HostStatus in three forms: indented JSON from status_json, Prometheus text exposition
 * from status_prometheus, and fixed-width tables from status_table; error_json gives a small JSON
 * object for a failure. The anonymous helpers share one convention for unknown values: JSON null,
 * a NaN or omitted sample, or "-" in a table cell. Whether a link is up, a port enabled or a board
 * configured always comes from the same calls, such as link_is_up, port_enabled and
 * board_configured. HostFunction lists a board's five host-side functions once, and both the
 * per-link metrics and the third table walk that list.
 */
#include "status/report_formats.hpp"

#include "report/board_configuration.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

// Unlike hex_word, it passes no width to hex; it is used for BAR addresses and register offsets.
std::string hex_address(uint64_t address)
{
    return "0x" + hex(address);
}

// A 32-bit register word, all eight digits.
std::string hex_word(uint32_t word)
{
    return "0x" + hex(word, 8);
}

// An unknown region becomes null in the JSON rather than 0.
Json address_or_null(const std::optional<uint64_t>& address)
{
    return address ? Json(hex_address(*address)) : Json(nullptr);
}

Json text_or_null(const std::string& text)
{
    // An empty text means "none": a GPU with no minor, or the node-id reason when the id is valid,
    // becomes null.
    return text.empty() ? Json(nullptr) : Json(text);
}

template <typename Value>
Json value_or_null(const std::optional<Value>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json speed_or_null(const std::optional<std::string>& speed)
{
    // Appends the unit to the speed text as read, so a JSON speed is a string ending in " GT/s",
    // while widths stay numbers.
    return speed ? Json(*speed + " GT/s") : Json(nullptr);
}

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

std::optional<std::string> max_speed_of(const PortStatus& port)
{
    // Maximum speed and width come from the NT port's Link Capabilities word read through the
    // switch window; when the window could not be read there is no word, and so no value.
    return port.link_capabilities ? capabilities_max_speed(*port.link_capabilities) : std::nullopt;
}

std::optional<unsigned> max_width_of(const PortStatus& port)
{
    return port.link_capabilities ? capabilities_max_width(*port.link_capabilities) : std::nullopt;
}

Json port_json(const PortStatus& port, const GpuStatus& gpu)
{
    // ordered_json keeps insertion order, and both branches below set the same four keys in the
    // same order. A port's object therefore has the same shape whether or not its link word was
    // read. Without the word, the link is reported down and its speed and width are null.
    Json json = {{"bdf", port.bdf}, {"bar2", address_or_null(port.bar2)}, {"gpu_bdf", gpu.bdf}};
    if (port.link_word) {
        json["link_word"] = hex_word(*port.link_word);
        json["link_up"] = link_is_up(port);
        json["speed"] = speed_or_null(link_speed(*port.link_word));
        json["width"] = value_or_null(link_width(*port.link_word));
    } else {
        json["link_word"] = nullptr;
        json["link_up"] = false;
        json["speed"] = nullptr;
        json["width"] = nullptr;
    }
    json["max_speed"] = speed_or_null(max_speed_of(port));
    json["max_width"] = value_or_null(max_width_of(port));
    // COMMAND is 16 bits, so it is written as four hex digits.
    json["command"] = port.command ? Json("0x" + hex(*port.command, 4)) : Json(nullptr);
    json["enabled"] = port_enabled(port);
    json["pcie_errors"] = pcie_errors_json(port.pcie_errors);
    return json;
}

Json mismatches_json(const BoardStatus& board)
{
    // null and [] mean different things: null means no comparison could be made, and an empty list
    // means every register held.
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

// `index` is the board's position in HostStatus::boards, the same number the metrics put in their
// board label. Entry n of gpus and entry n of ports are built in the same pass, since port n
// serves GPU n.
Json board_json(const BoardStatus& board, std::size_t index)
{
    Json gpus = Json::array();
    Json ports = Json::array();
    for (int n = 0; n < 2; ++n) {
        const GpuStatus& gpu = board.gpus[n];
        gpus.push_back({{"bdf", gpu.bdf},
                        {"bar0", address_or_null(gpu.bar0)},
                        {"minor", text_or_null(gpu.minor)},
                        {"bound", gpu.bound},
                        {"pcie_link", pcie_link_json(gpu.pcie_link)},
                        {"pcie_errors", pcie_errors_json(gpu.pcie_errors)}});
        ports.push_back(port_json(board.ports[n], gpu));
    }
    return {{"index", index},
            {"switch_bdf", board.switch_bdf},
            {"switch_error", board.switch_error ? Json(resource_fault_text(*board.switch_error)) : Json(nullptr)},
            {"responding", board.responding ? Json(*board.responding) : Json(nullptr)},
            {"configured", board_configured(board)},
            {"mismatches", mismatches_json(board)},
            {"switch_pcie_link", pcie_link_json(board.switch_pcie_link)},
            {"switch_pcie_errors", pcie_errors_json(board.switch_pcie_errors)},
            {"gpus", gpus},
            {"ports", ports}};
}

// Prometheus's text format: HELP and TYPE, then the samples of one metric.
class Metrics {
public:
    void add(const char* name, const char* help, const std::vector<std::string>& samples,
             const char* type = "gauge")
    {
        // HELP and TYPE are written even when `samples` is empty, so a metric with nothing to
        // report still appears, with no series. Each sample starts with its braces or a space, so
        // it is appended directly after the name.
        out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
        for (const std::string& line : samples)
            out_ << name << line << "\n";
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string sample(const std::string& labels, const std::string& value)
{
    // Without labels this gives " value", so the line becomes "ka720_boards 2"; with labels it
    // gives "{labels} value".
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
    // Starts with a comma because it is always appended after a board label.
    return ",port=\"" + std::to_string(port) + "\"";
}

// One sample per board, labelled by board and switch.
std::vector<std::string> per_board(const HostStatus& status,
                                   const std::function<std::string(const BoardStatus&)>& value)
{
    // Every board yields exactly one sample, because `value` must return a string; that is why the
    // per-board lambdas below write NaN for what is unknown.
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        samples.push_back(sample(board_label(b) + ",switch=\"" + board.switch_bdf + "\"", value(board)));
    }
    return samples;
}

// One sample per GPU, or per NT port labelled by the GPU it serves or by its
// own BDF; `value` gets the board and the GPU's (or port's) index, and gives
// nothing for a value that is not there to report.
enum class PortLabel { none, gpu, bdf };

// Yields up to two samples per board, one for each index n; when `value` returns nothing, only
// that one sample is left out. The label kinds give board and gpu for none, board, port and gpu
// for gpu, and board, port and the NT port's own BDF for bdf.
std::vector<std::string> per_function(
    const HostStatus& status, PortLabel label,
    const std::function<std::optional<std::string>(const BoardStatus&, int)>& value)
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
            if (const std::optional<std::string> found = value(board, n))
                samples.push_back(sample(labels, *found));
        }
    }
    return samples;
}

// A board's functions as the host sees them, in address order, each with the
// role that labels it alike on every host (board k's "gpu0" is its first GPU
// wherever it runs), so that the two hosts of a pair compare.
struct HostFunction {
    const char* role;
    const std::string* bdf;
    const PcieLink* link; // null: not read (an NT port's link is the optical one)
    const AerCounters* errors;
};

std::vector<HostFunction> host_functions(const BoardStatus& board)
{
    // The pointers point into `board`, so the list is valid only while that BoardStatus lives; the
    // callers use it inside a loop over status.boards. NT ports get no link, so per_host_link
    // skips them and the third table shows "-" for their link cells.
    return {{"gpu0", &board.gpus[0].bdf, &board.gpus[0].pcie_link, &board.gpus[0].pcie_errors},
            {"gpu1", &board.gpus[1].bdf, &board.gpus[1].pcie_link, &board.gpus[1].pcie_errors},
            {"switch", &board.switch_bdf, &board.switch_pcie_link, &board.switch_pcie_errors},
            {"nt_port0", &board.ports[0].bdf, nullptr, &board.ports[0].pcie_errors},
            {"nt_port1", &board.ports[1].bdf, nullptr, &board.ports[1].pcie_errors}};
}

std::string function_labels(std::size_t board, const HostFunction& function)
{
    return board_label(board) + ",role=\"" + function.role + "\",bdf=\"" + *function.bdf + "\"";
}

// One sample per link of a function to the host that has the value.
std::vector<std::string> per_host_link(const HostStatus& status,
                                       const std::function<std::optional<std::string>(const PcieLink&)>& value)
{
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        for (const HostFunction& function : host_functions(status.boards[b])) {
            const std::optional<std::string> found = function.link ? value(*function.link) : std::nullopt;
            if (found)
                samples.push_back(sample(function_labels(b, function), *found));
        }
    }
    return samples;
}

// Every function's AER counters that the kernel gives.
std::vector<std::string> pcie_error_samples(const HostStatus& status)
{
    std::vector<std::string> samples;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        for (const HostFunction& function : host_functions(status.boards[b])) {
            // A function gives at most three samples, fifteen per board; a counter the kernel does
            // not give is left out rather than set to NaN.
            const std::pair<const char*, const std::optional<uint64_t>*> counts[] = {
                {"correctable", &function.errors->correctable},
                {"nonfatal", &function.errors->nonfatal},
                {"fatal", &function.errors->fatal}};
            for (const auto& [severity, count] : counts) {
                if (*count)
                    samples.push_back(sample(function_labels(b, function) + ",severity=\"" + severity + "\"",
                                             std::to_string(**count)));
            }
        }
    }
    return samples;
}

template <typename Value>
std::optional<std::string> number_text(const std::optional<Value>& value)
{
    // std::to_string writes integer values as plain digits, with no unit or padding.
    return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

// The table's cells: "-" for what is not known.
std::string speed_cell(const std::optional<std::string>& speed)
{
    return speed ? *speed + " GT/s" : "-";
}

std::string width_cell(const std::optional<unsigned>& width)
{
    // A width of 16 becomes "x16"; an unknown width becomes "-".
    return width ? "x" + std::to_string(*width) : "-";
}

std::string count_cell(const std::optional<uint64_t>& count)
{
    return number_text(count).value_or("-");
}

} // namespace

std::string status_json(const HostStatus& status)
{
    Json boards = Json::array();
    for (std::size_t index = 0; index < status.boards.size(); ++index)
        boards.push_back(board_json(status.boards[index], index));
    // ordered_json writes these keys in the order listed here, with schema_version first.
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
    // Indented by two spaces and ended with a newline; error_json below writes compact output
    // instead.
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
    Metrics metrics;
    metrics.add("ka720_boards", "KA720 boards found on this host.",
               {sample("", std::to_string(status.boards.size()))});
    metrics.add("ka720_host_node_id_set", "Whether the host node file holds a valid node id.",
               {sample("", flag(status.host_node_id.has_value()))});
    // An unset id is NaN rather than a missing sample, so the series stays continuous while the
    // node file is absent or invalid.
    metrics.add("ka720_host_node_id", "This host's node id on the optical link (NaN when unset).",
               {sample("", status.host_node_id ? std::to_string(*status.host_node_id) : unknown)});
    metrics.add("ka720_driver_loaded", "Whether the accelerator's driver is loaded.",
               {sample("", flag(status.driver_loaded))});

    metrics.add("ka720_gpu_bound", "Whether a GPU is bound to the accelerator's driver.",
               per_function(status, PortLabel::none, [](const BoardStatus& board, int gpu) {
                   return flag(board.gpus[gpu].bound);
               }));
    metrics.add("ka720_link_up", "Whether the optical link of an NT port is up.",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   return flag(link_is_up(board.ports[port]));
               }));
    // These speed and width lambdas always return a string, so a port whose link word was not read
    // still gives a sample, as NaN. The maximum speed and width metrics below return optional text
    // and drop the sample instead.
    metrics.add("ka720_link_speed_gts", "Current speed of an NT port's link in GT/s (NaN: unknown).",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   const auto& word = board.ports[port].link_word;
                   const auto speed = word ? link_speed(*word) : std::nullopt;
                   return speed ? *speed : unknown;
               }));
    metrics.add("ka720_link_width", "Negotiated width of an NT port's link in lanes (NaN: unknown).",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   const auto& word = board.ports[port].link_word;
                   const auto width = word ? link_width(*word) : std::nullopt;
                   return width ? std::to_string(*width) : std::string(unknown);
               }));
    metrics.add("ka720_link_max_speed_gts",
               "Most speed an NT port's link can train at in GT/s, from its Link Capabilities.",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   return max_speed_of(board.ports[port]);
               }));
    metrics.add("ka720_link_max_width",
               "Most lanes an NT port's link can train at, from its Link Capabilities.",
               per_function(status, PortLabel::gpu, [](const BoardStatus& board, int port) {
                   return number_text(max_width_of(board.ports[port]));
               }));
    metrics.add("ka720_switch_configured",
               "Whether a board's switch still holds every register the configuration stores.",
               per_board(status, [](const BoardStatus& board) { return flag(board_configured(board)); }));
    metrics.add("ka720_switch_responding",
               "Whether a board's switch answers (its link words do not read all ones; NaN: unreadable).",
               per_board(status, [](const BoardStatus& board) {
                   return board.responding ? flag(*board.responding) : std::string(unknown);
               }));
    // A count of mismatched registers: 0 when every register held, and NaN when no comparison
    // could be made, so the two never look alike.
    metrics.add("ka720_switch_register_mismatches",
               "Registers of a board's switch that differ from the configuration (NaN: unknown).",
               per_board(status, [](const BoardStatus& board) {
                   return board.mismatches ? std::to_string(board.mismatches->size())
                                           : std::string(unknown);
               }));
    // Labelled by the NT port's own BDF, not the GPU's, because COMMAND is read from the port
    // function.
    metrics.add("ka720_nt_port_enabled",
               "Whether an NT port decodes memory and masters the bus (COMMAND bits 1 and 2).",
               per_function(status, PortLabel::bdf, [](const BoardStatus& board, int port) {
                   return flag(port_enabled(board.ports[port]));
               }));
    // NT ports have no host link in host_functions, so these four metrics cover only the GPUs and
    // the switch.
    metrics.add("ka720_pcie_link_speed_gts",
               "Current speed of a board function's PCIe link to the host in GT/s.",
               per_host_link(status, [](const PcieLink& link) { return link.speed; }));
    metrics.add("ka720_pcie_link_max_speed_gts",
               "Most speed a board function's PCIe link to the host can train at in GT/s.",
               per_host_link(status, [](const PcieLink& link) { return link.max_speed; }));
    metrics.add("ka720_pcie_link_width", "Negotiated width of a board function's PCIe link to the host in lanes.",
               per_host_link(status, [](const PcieLink& link) { return number_text(link.width); }));
    metrics.add("ka720_pcie_link_max_width", "Most lanes a board function's PCIe link to the host can train at.",
               per_host_link(status, [](const PcieLink& link) { return number_text(link.max_width); }));
    // The only metric typed "counter"; every other metric uses the default "gauge".
    metrics.add("ka720_pcie_errors_total",
               "PCIe errors a board function reported since the kernel found it (its AER counters), by severity.",
               pcie_error_samples(status), "counter");
    // The value is always 1, and the version is carried only in the label.
    metrics.add("ka720_build_info", "The version of ka720-optical installed on this host, as a label.",
               {sample("version=\"" + std::string(KA720_VERSION) + "\"", "1")});
    metrics.add("ka720_status_last_run_timestamp_seconds",
               "When this report was made, in seconds since the epoch.",
               {sample("", std::to_string(status.made_at))});
    return metrics.text();
}

std::string status_table(const HostStatus& status)
{
    std::ostringstream out;
    out << "host node id: "
        << (status.host_node_id ? std::to_string(*status.host_node_id)
                                : "none (" + status.host_node_reason + ")")
        << "\n"
        << "driver: " << (status.driver_loaded ? "loaded" : "not loaded") << "\n";
    // Each row is limited to 200 bytes. std::snprintf truncates a longer row rather than
    // overrunning the buffer, and the truncation also drops that row's newline.
    char line[200];
    std::snprintf(line, sizeof line, "%-5s  %-4s  %-12s  %-5s  %-9s  %-5s  %-9s  %-9s  %-10s  %-8s  %s\n",
                  "board", "port", "gpu", "link", "speed", "width", "max speed", "max width", "word", "nt port",
                  "gpu driver");
    out << line;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        const BoardStatus& board = status.boards[b];
        // Two rows per board: port p is shown beside GPU p, whose BDF and driver binding share the
        // row.
        for (int p = 0; p < 2; ++p) {
            const PortStatus& port = board.ports[p];
            const auto speed = port.link_word ? link_speed(*port.link_word) : std::nullopt;
            const auto width = port.link_word ? link_width(*port.link_word) : std::nullopt;
            std::snprintf(line, sizeof line,
                          "%-5zu  %-4d  %-12s  %-5s  %-9s  %-5s  %-9s  %-9s  %-10s  %-8s  %s\n", b, p,
                          board.gpus[p].bdf.c_str(), link_is_up(port) ? "up" : "down", speed_cell(speed).c_str(),
                          width_cell(width).c_str(), speed_cell(max_speed_of(port)).c_str(),
                          width_cell(max_width_of(port)).c_str(),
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
        // The order matters. mismatches is none also when the window is unreadable or the switch
        // does not answer, so once those two are ruled out, the only remaining reason for no
        // comparison is an unknown GPU region.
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
    std::snprintf(line, sizeof line, "%-5s  %-12s  %-8s  %-9s  %-5s  %-9s  %-9s  %-11s  %-8s  %s\n", "board",
                  "function", "role", "speed", "width", "max speed", "max width", "correctable", "nonfatal",
                  "fatal");
    out << line;
    for (std::size_t b = 0; b < status.boards.size(); ++b) {
        for (const HostFunction& function : host_functions(status.boards[b])) {
            // An NT port has no host link, so an empty PcieLink makes its link cells "-", while
            // its error counters are still shown.
            const PcieLink link = function.link ? *function.link : PcieLink{};
            const AerCounters& errors = *function.errors;
            std::snprintf(line, sizeof line, "%-5zu  %-12s  %-8s  %-9s  %-5s  %-9s  %-9s  %-11s  %-8s  %s\n", b,
                          function.bdf->c_str(), function.role, speed_cell(link.speed).c_str(),
                          width_cell(link.width).c_str(), speed_cell(link.max_speed).c_str(),
                          width_cell(link.max_width).c_str(), count_cell(errors.correctable).c_str(),
                          count_cell(errors.nonfatal).c_str(), count_cell(errors.fatal).c_str());
            out << line;
        }
    }
    return out.str();
}
