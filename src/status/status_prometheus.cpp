/*
 * Renders a StatusModel as Prometheus text. status_prometheus calls Metrics::add once per metric,
 * in a fixed order, and each call appends a HELP line, a TYPE line and one line per sample. The
 * each_* helpers walk the boards, GPUs, ports or board functions and ask a lambda for a value;
 * when the lambda returns nothing, that part gets no sample. or_nan turns nothing into NaN
 * instead, so the series keeps a sample. Watch metrics come from the daemon's counts and appear
 * only for the parts the daemon holds.
 */
#include "status/status_prometheus.hpp"

#include "status/value_text.hpp"

#include <cstdio>
#include <sstream>
#include <utility>

namespace {

// Prometheus's text format: HELP and TYPE, then the samples of one metric.
class Metrics {
public:
    // The HELP and TYPE lines are written even when samples is empty, so every metric is declared
    // in each report whether or not any part has a value for it.
    void add(const char* name, const char* help, const std::vector<std::string>& samples,
             const char* type = "gauge")
    {
        out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
        for (const std::string& line : samples)
            out_ << name << line << "\n";
    }
    // Returns everything added so far, in the order of the add calls.
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// A sample without its metric's name: `{board="0",port="1"} 1`.
std::string sample(const Labels& labels, const std::string& value)
{
    // Builds the label set. The first label opens the brace and each later one is preceded by a
    // comma: labels board=0 and port=1 with value "1" give {board="0",port="1"} 1.
    std::string text;
    for (const Label& label : labels)
        text += (text.empty() ? "{" : ",") + label.name + "=\"" + label.value + "\"";
    // With no labels the result is a space and the value, so the line written by add reads
    // "ka720_boards 2". Otherwise the brace is closed before the space.
    return text + (labels.empty() ? " " : "} ") + value;
}

// A value that is not there to report (nothing) has no sample.
void add_sample(std::vector<std::string>& samples, const Labels& labels, const std::optional<std::string>& value)
{
    // Skips absent values, so a part whose value is unknown has no line at all for this metric.
    if (value)
        samples.push_back(sample(labels, *value));
}

// One sample with no labels, for metrics about the host as a whole.
std::vector<std::string> host_sample(const std::string& value)
{
    return {sample({}, value)};
}

// `value` gives each part's value, or nothing.
template <typename Value>
std::vector<std::string> each_board(const StatusModel& model, const Value& value)
{
    std::vector<std::string> samples;
    // The lambdas given here return either std::optional<std::string> or std::string. Both convert
    // to the optional that add_sample takes, and a plain string always yields a sample.
    for (const BoardModel& board : model.boards)
        add_sample(samples, board.labels, value(board));
    return samples;
}

template <typename Value>
std::vector<std::string> each_gpu(const StatusModel& model, const Value& value)
{
    std::vector<std::string> samples;
    for (const BoardModel& board : model.boards)
        for (const GpuModel& gpu : board.gpus)
            add_sample(samples, gpu.labels, value(gpu));
    return samples;
}

// `labels`: the port named by the GPU it serves, or by its own BDF.
template <typename Value>
std::vector<std::string> each_port(const StatusModel& model, Labels PortModel::*labels, const Value& value)
{
    std::vector<std::string> samples;
    // labels is a pointer to member, so one walker serves both the labels field and labels_by_bdf.
    // Ports are visited board by board, in the order each board lists them.
    for (const BoardModel& board : model.boards)
        for (const PortModel& port : board.ports)
            add_sample(samples, port.*labels, value(port));
    return samples;
}

template <typename Value>
std::vector<std::string> each_function(const StatusModel& model, const Value& value)
{
    std::vector<std::string> samples;
    for (const BoardModel& board : model.boards)
        for (const BoardFunction* function : board_functions(board))
            add_sample(samples, function->labels, value(*function));
    return samples;
}

// Every function's AER counters that the kernel gives.
std::vector<std::string> pcie_error_samples(const StatusModel& model)
{
    std::vector<std::string> samples;
    for (const BoardModel& board : model.boards) {
        for (const BoardFunction* function : board_functions(board)) {
            // Pointers to the three optional counters let one loop emit a sample per severity
            // without copying the counts.
            const std::pair<const char*, const std::optional<uint64_t>*> counts[] = {
                {"correctable", &function->errors.correctable},
                {"nonfatal", &function->errors.nonfatal},
                {"fatal", &function->errors.fatal}};
            for (const auto& [severity, count] : counts) {
                // Each severity gets a fresh copy of the function's labels, so the severity label
                // added for one does not carry into the next. A function yields up to three
                // samples, and a counter the kernel does not give yields none.
                Labels labels = function->labels;
                labels.push_back({"severity", severity});
                add_sample(samples, labels, number_text(*count));
            }
        }
    }
    return samples;
}

// The watch's counts of each board, or of each port, that the daemon holds:
// a board it does not hold has no sample, and none has one while no daemon
// watches. Every count is there from the daemon's start, at 0.
template <typename Value>
std::vector<std::string> each_watched_board(const StatusModel& model, const Value& value)
{
    // Here the watch's value is wrapped into an optional, so value returns a plain string and only
    // a board without watch data loses its sample.
    return each_board(model, [&](const BoardModel& board) {
        return board.watch ? std::optional<std::string>(value(*board.watch)) : std::nullopt;
    });
}

template <typename Value>
std::vector<std::string> each_watched_port(const StatusModel& model, const Value& value)
{
    // Unlike the board form, value itself returns an optional. A watched port can therefore still
    // have no sample, as with last_transition before any transition was seen.
    return each_port(model, &PortModel::labels, [&](const PortModel& port) {
        return port.watch ? value(*port.watch) : std::nullopt;
    });
}

// Seconds as Prometheus takes them: to the millisecond.
std::string seconds_text(double seconds)
{
    char text[40];
    // "%.3f" rounds to milliseconds: 12.3456 becomes "12.346".
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::vector<std::string> watch_sample(const StatusModel& model, double (*value)(const WatchModel&))
{
    // Without a daemon's watch the metric gets no sample, only its HELP and TYPE lines.
    return model.watch ? host_sample(seconds_text(value(*model.watch))) : std::vector<std::string>{};
}

std::string flag(bool value)
{
    // Booleans become gauges: true is "1" and false is "0".
    return value ? "1" : "0";
}

std::optional<std::string> flag(const std::optional<bool>& value)
{
    // An unknown boolean stays unknown, so the caller chooses between dropping the sample and
    // passing it through or_nan.
    return value ? std::optional(flag(*value)) : std::nullopt;
}

// A value that could not be read is NaN, so that its series never disappears.
std::string or_nan(const std::optional<std::string>& value)
{
    return value.value_or("NaN");
}

void add_watch_metrics(Metrics& metrics, const StatusModel& model)
{
    // This is the only watch metric that has a sample when no daemon watches: it reads 0 then,
    // while the ones below have none.
    metrics.add("ka720_daemon_watching", "Whether a daemon watches this host's links and switches.",
                host_sample(flag(model.watch.has_value())));
    metrics.add("ka720_daemon_start_time_seconds", "When the watching daemon started, in seconds since the epoch.",
                watch_sample(model, [](const WatchModel& watch) { return watch.started; }));
    metrics.add("ka720_daemon_watch_interval_seconds", "Seconds between two looks of the daemon's watch.",
                watch_sample(model, [](const WatchModel& watch) { return watch.interval_seconds; }));
    // Typed as counters. Their values start at 0 with the daemon, so a daemon restart shows up as
    // a counter reset.
    metrics.add("ka720_link_down_transitions_total",
                "Times the watch saw an NT port's link go down since the daemon started.",
                each_watched_port(model, [](const PortWatchModel& port) { return number_text(std::optional(port.down_transitions)); }),
                "counter");
    metrics.add("ka720_link_up_transitions_total",
                "Times the watch saw an NT port's link come back up since the daemon started.",
                each_watched_port(model, [](const PortWatchModel& port) { return number_text(std::optional(port.up_transitions)); }),
                "counter");
    metrics.add("ka720_link_down_seconds_total",
                "Seconds an NT port's link spent down since the daemon started, the current down period included.",
                each_watched_port(model, [](const PortWatchModel& port) { return std::optional(seconds_text(port.down_seconds)); }),
                "counter");
    metrics.add("ka720_link_last_transition_timestamp_seconds",
                "When the watch last saw an NT port's link go down or up, in seconds since the epoch.",
                each_watched_port(model, [](const PortWatchModel& port) {
                    // A port on which the watch has not yet seen a change has no last transition,
                    // and therefore no sample.
                    return port.last_transition ? std::optional(seconds_text(*port.last_transition)) : std::nullopt;
                }));
    metrics.add("ka720_configuration_repairs_total",
                "Times the watch put back a configuration a board's switch lost since the daemon started.",
                each_watched_board(model, [](const BoardWatchModel& board) { return std::to_string(board.repairs); }),
                "counter");
    // A gauge rather than a counter: it is a state of the board, 1 or 0.
    metrics.add("ka720_configuration_repair_limit_reached",
                "Whether a board's switch drifted again after three repairs within the hour and is left alone.",
                each_watched_board(model, [](const BoardWatchModel& board) { return flag(board.repair_limit_reached); }));
    metrics.add("ka720_configuration_drift_seen_total",
                "Times the watch found a board's switch had lost its configuration, repaired or not.",
                each_watched_board(model, [](const BoardWatchModel& board) { return std::to_string(board.drift_seen); }),
                "counter");
}

} // namespace

std::string status_prometheus(const StatusModel& model)
{
    // The order of the calls is the order of the output: host-wide metrics, then per GPU, per
    // port, per board and per board function, then the daemon's watch, build info and the report
    // time.
    Metrics metrics;
    metrics.add("ka720_boards", "KA720 boards found on this host.", host_sample(std::to_string(model.boards.size())));
    metrics.add("ka720_host_node_id_set", "Whether the host node file holds a valid node id.",
                host_sample(flag(model.host_node_id.has_value())));
    metrics.add("ka720_host_node_id", "This host's node id on the optical link (NaN when unset).",
                host_sample(or_nan(number_text(model.host_node_id))));
    metrics.add("ka720_driver_loaded", "Whether the accelerator's driver is loaded.",
                host_sample(flag(model.driver_loaded)));

    metrics.add("ka720_gpu_bound", "Whether a GPU is bound to the accelerator's driver.",
                each_gpu(model, [](const GpuModel& gpu) { return flag(gpu.bound); }));
    metrics.add("ka720_link_up", "Whether the optical link of an NT port is up.",
                each_port(model, &PortModel::labels, [](const PortModel& port) { return flag(port.link_up); }));
    // The speed is passed through as text from the model, and an unknown speed becomes NaN rather
    // than a missing line.
    metrics.add("ka720_link_speed_gts", "Current speed of an NT port's link in GT/s (NaN: unknown).",
                each_port(model, &PortModel::labels, [](const PortModel& port) { return or_nan(port.speed); }));
    metrics.add("ka720_link_width", "Negotiated width of an NT port's link in lanes (NaN: unknown).",
                each_port(model, &PortModel::labels,
                          [](const PortModel& port) { return or_nan(number_text(port.width)); }));
    metrics.add("ka720_link_max_speed_gts",
                "Most speed an NT port's link can train at in GT/s, from its Link Capabilities.",
                each_port(model, &PortModel::labels, [](const PortModel& port) { return port.max_speed; }));
    metrics.add("ka720_link_max_width", "Most lanes an NT port's link can train at, from its Link Capabilities.",
                each_port(model, &PortModel::labels,
                          [](const PortModel& port) { return number_text(port.max_width); }));
    metrics.add("ka720_switch_configured",
                "Whether a board's switch still holds every register the configuration stores.",
                each_board(model, [](const BoardModel& board) { return flag(board.configured); }));
    metrics.add("ka720_switch_responding",
                "Whether a board's switch answers (its link words do not read all ones; NaN: unreadable).",
                each_board(model, [](const BoardModel& board) { return or_nan(flag(board.responding)); }));
    metrics.add("ka720_switch_register_mismatches",
                "Registers of a board's switch that differ from the configuration (NaN: unknown).",
                each_board(model, [](const BoardModel& board) {
                    // The metric counts the differing registers rather than listing them. A board
                    // whose mismatches are unknown gives NaN, and one with none gives 0.
                    return or_nan(board.mismatches ? std::optional(std::to_string(board.mismatches->size()))
                                                   : std::nullopt);
                }));
    metrics.add("ka720_nt_port_enabled",
                "Whether an NT port decodes memory and masters the bus (COMMAND bits 1 and 2).",
                each_port(model, &PortModel::labels_by_bdf, [](const PortModel& port) { return flag(port.enabled); }));
    metrics.add("ka720_pcie_link_speed_gts", "Current speed of a board function's PCIe link to the host in GT/s.",
                each_function(model, [](const BoardFunction& function) { return function.link.speed; }));
    metrics.add("ka720_pcie_link_max_speed_gts",
                "Most speed a board function's PCIe link to the host can train at in GT/s.",
                each_function(model, [](const BoardFunction& function) { return function.link.max_speed; }));
    metrics.add("ka720_pcie_link_width", "Negotiated width of a board function's PCIe link to the host in lanes.",
                each_function(model, [](const BoardFunction& function) { return number_text(function.link.width); }));
    metrics.add("ka720_pcie_link_max_width", "Most lanes a board function's PCIe link to the host can train at.",
                each_function(model,
                              [](const BoardFunction& function) { return number_text(function.link.max_width); }));
    metrics.add("ka720_pcie_errors_total",
                "PCIe errors a board function reported since the kernel found it (its AER counters), by severity.",
                pcie_error_samples(model), "counter");
    add_watch_metrics(metrics, model);
    metrics.add("ka720_build_info", "The version of ka720-optical installed on this host, as a label.",
                {sample({{"version", KA720_VERSION}}, "1")});
    metrics.add("ka720_status_last_run_timestamp_seconds", "When this report was made, in seconds since the epoch.",
                host_sample(std::to_string(model.made_at)));
    return metrics.text();
}
