/*
 * Renders a StatusModel as terminal text. status_table writes the host node id, the driver state
 * and the watch line, then fills tables through the table template. Each table is described by a
 * constant array of Column entries, each giving a heading, a minimum width and a function that
 * makes one cell from a row. Rows for ports and board functions are collected first, as PortRow
 * and FunctionRow records that hold references into the model. Watch tables follow only when some
 * board has watch data.
 */
#include "status/status_table.hpp"

#include "status/value_text.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// A column of a table whose rows each show one `Subject`.
template <typename Subject>
struct Column {
    const char* heading;
    std::size_t width; // at least; as wide as its widest cell when that is wider
    std::string (*cell)(const Subject&);
};

// Every column two spaces from the one before, as wide as its widest cell,
// so that each row's columns start where the heading's do; the last one is
// not padded.
template <typename Subject, std::size_t count>
std::string table(const Column<Subject> (&columns)[count], const std::vector<Subject>& subjects)
{
    using Line = std::vector<std::string>;
    std::vector<Line> lines(1);
    std::transform(std::begin(columns), std::end(columns), std::back_inserter(lines.front()),
                   [](const Column<Subject>& column) { return column.heading; });
    std::transform(subjects.begin(), subjects.end(), std::back_inserter(lines), [&](const Subject& subject) {
        Line cells;
        std::transform(std::begin(columns), std::end(columns), std::back_inserter(cells),
                       [&](const Column<Subject>& column) { return column.cell(subject); });
        return cells;
    });
    // Each width starts at the column's minimum and grows to its widest cell. A "board" column
    // with minimum 5 and cells "0" and "1" stays 5, so "0" is followed by four spaces and then the
    // two-space gap.
    std::size_t widths[count];
    for (std::size_t c = 0; c < count; ++c) {
        widths[c] = columns[c].width;
        for (const Line& cells : lines)
            widths[c] = std::max(widths[c], cells[c].size());
    }
    std::string text;
    for (const Line& cells : lines) {
        // The last column is written without padding or gap, which is why a minimum of 0 there
        // does no harm.
        for (std::size_t c = 0; c + 1 < count; ++c)
            text += cells[c] + std::string(widths[c] - cells[c].size(), ' ') + "  ";
        text += cells[count - 1] + "\n";
    }
    return text;
}

// What is not known is "-".
std::string known_or_dash(const std::optional<std::string>& text)
{
    return text.value_or("-");
}

std::string speed_cell(const std::optional<std::string>& speed)
{
    // An unknown speed shows "-", and a known one gets its unit through speed_text.
    return speed ? speed_text(*speed) : "-";
}

std::string width_cell(const std::optional<unsigned>& width)
{
    // A known width shows as a lane count with an x before it: 16 becomes "x16".
    if (!width)
        return "-";
    // Appended, not "x" + text: GCC 12 at -O3 warns of an overlap there that
    // cannot happen (-Wrestrict).
    std::string cell(1, 'x');
    cell += std::to_string(*width);
    return cell;
}

struct PortRow {
    // References into the model. Each row pairs a port with the GPU of the same index on its
    // board.
    const BoardModel& board;
    const PortModel& port;
    const GpuModel& gpu;
};

const Column<PortRow> port_columns[] = {
    {"board", 5, [](const PortRow& row) { return std::to_string(row.board.index); }},
    {"port", 4, [](const PortRow& row) { return std::to_string(row.port.index); }},
    {"gpu", 12, [](const PortRow& row) { return row.gpu.function.bdf; }},
    {"link", 5, [](const PortRow& row) { return std::string(row.port.link_up ? "up" : "down"); }},
    {"speed", 9, [](const PortRow& row) { return speed_cell(row.port.speed); }},
    {"width", 5, [](const PortRow& row) { return width_cell(row.port.width); }},
    {"max speed", 9, [](const PortRow& row) { return speed_cell(row.port.max_speed); }},
    {"max width", 9, [](const PortRow& row) { return width_cell(row.port.max_width); }},
    {"word", 10,
     [](const PortRow& row) { return row.port.link_word ? register_word_text(*row.port.link_word) : "-"; }},
    {"nt port", 8, [](const PortRow& row) { return std::string(row.port.enabled ? "enabled" : "disabled"); }},
    {"gpu driver", 0, [](const PortRow& row) { return std::string(row.gpu.bound ? "bound" : "not bound"); }},
};

// Whether the switch holds its configuration, or why that is not known.
std::string configuration_cell(const BoardModel& board)
{
    // The checks run in order, so the first known cause wins: a switch error hides a switch that
    // does not answer, and an unknown responding counts as not answering.
    if (board.switch_error)
        return "unknown (" + *board.switch_error + ")";
    if (!board.responding.value_or(false))
        return "not answering (a link word reads ffffffff)";
    if (!board.mismatches)
        return "unknown (a GPU's 32G region is unknown)";
    if (board.mismatches->empty())
        return "configured";
    // Exactly one mismatch gets the singular wording; three give "not configured (3 registers
    // differ)".
    if (board.mismatches->size() == 1)
        return "not configured (1 register differs)";
    return "not configured (" + std::to_string(board.mismatches->size()) + " registers differ)";
}

const Column<BoardModel> switch_columns[] = {
    {"board", 5, [](const BoardModel& board) { return std::to_string(board.index); }},
    {"switch", 12, [](const BoardModel& board) { return board.switch_function.bdf; }},
    {"configuration", 0, configuration_cell},
};

struct FunctionRow {
    const BoardModel& board;
    const BoardFunction& function;
};

const Column<FunctionRow> function_columns[] = {
    {"board", 5, [](const FunctionRow& row) { return std::to_string(row.board.index); }},
    {"function", 12, [](const FunctionRow& row) { return row.function.bdf; }},
    {"role", 8, [](const FunctionRow& row) { return row.function.role; }},
    {"speed", 9, [](const FunctionRow& row) { return speed_cell(row.function.link.speed); }},
    {"width", 5, [](const FunctionRow& row) { return width_cell(row.function.link.width); }},
    {"max speed", 9, [](const FunctionRow& row) { return speed_cell(row.function.link.max_speed); }},
    {"max width", 9, [](const FunctionRow& row) { return width_cell(row.function.link.max_width); }},
    {"correctable", 11,
     [](const FunctionRow& row) { return known_or_dash(number_text(row.function.errors.correctable)); }},
    {"nonfatal", 8, [](const FunctionRow& row) { return known_or_dash(number_text(row.function.errors.nonfatal)); }},
    {"fatal", 0, [](const FunctionRow& row) { return known_or_dash(number_text(row.function.errors.fatal)); }},
};

// The daemon's watch, when one is watching: how often it looks and whether
// it repairs, then what it counted of each port and each switch.
std::string watch_line(const StatusModel& model)
{
    if (!model.watch)
        return "watch: none (no daemon is watching)\n";
    char line[96];
    // %g drops trailing zeros, so an interval of 5.0 prints "every 5 s".
    std::snprintf(line, sizeof line, "watch: every %g s, %s\n", model.watch->interval_seconds,
                  model.watch->repair ? "repairing" : "not repairing (KA720_REPAIR=no)");
    return line;
}

std::string duration_cell(double seconds)
{
    char text[32];
    // One decimal with the unit: 12.34 becomes "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

const Column<PortRow> port_watch_columns[] = {
    {"board", 5, [](const PortRow& row) { return std::to_string(row.board.index); }},
    {"port", 4, [](const PortRow& row) { return std::to_string(row.port.index); }},
    {"downs", 5, [](const PortRow& row) { return std::to_string(row.port.watch->down_transitions); }},
    {"ups", 3, [](const PortRow& row) { return std::to_string(row.port.watch->up_transitions); }},
    {"time down", 0, [](const PortRow& row) { return duration_cell(row.port.watch->down_seconds); }},
};

const Column<BoardModel> switch_watch_columns[] = {
    {"board", 5, [](const BoardModel& board) { return std::to_string(board.index); }},
    {"drifts", 6, [](const BoardModel& board) { return std::to_string(board.watch->drift_seen); }},
    {"repairs", 7, [](const BoardModel& board) { return std::to_string(board.watch->repairs); }},
    {"repair limit", 0,
     [](const BoardModel& board) { return std::string(board.watch->repair_limit_reached ? "reached" : "-"); }},
};

std::string watch_tables(const std::vector<PortRow>& ports, const StatusModel& model)
{
    std::vector<PortRow> watched_ports;
    // Keeps only the ports and boards that have watch data. watched_boards holds copies of the
    // boards, while the port rows hold references.
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(watched_ports),
                 [](const PortRow& row) { return row.port.watch.has_value(); });
    std::vector<BoardModel> watched_boards;
    std::copy_if(model.boards.begin(), model.boards.end(), std::back_inserter(watched_boards),
                 [](const BoardModel& board) { return board.watch.has_value(); });
    // With no watched board there are no watch tables at all. When some board is watched both
    // tables are printed, and the port table may show its headings only.
    if (watched_boards.empty())
        return "";
    return table(port_watch_columns, watched_ports) + table(switch_watch_columns, watched_boards);
}

} // namespace

std::string status_table(const StatusModel& model)
{
    std::vector<PortRow> ports;
    std::vector<FunctionRow> functions;
    for (const BoardModel& board : model.boards) {
        // Each board contributes exactly two port rows, pairing port n with GPU n. ports and gpus
        // are indexed without a size check, so every board must have at least two of each.
        for (int n = 0; n < 2; ++n)
            ports.push_back({board, board.ports[n], board.gpus[n]});
        const auto of_board = board_functions(board);
        std::transform(of_board.begin(), of_board.end(), std::back_inserter(functions),
                       [&](const BoardFunction* function) { return FunctionRow{board, *function}; });
    }
    // Prints the host node id or, when it is unset, the reason the model gives. Then come the
    // driver line, the watch line, and the port, switch, function and watch tables, in that order.
    return "host node id: "
           + (model.host_node_id ? std::to_string(*model.host_node_id) : "none (" + model.host_node_reason + ")")
           + "\ndriver: " + (model.driver_loaded ? "loaded" : "not loaded") + "\n" + watch_line(model)
           + table(port_columns, ports) + table(switch_columns, model.boards) + table(function_columns, functions)
           + watch_tables(ports, model);
}
