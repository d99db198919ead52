/*
 * Converts a WatchRecord to and from the JSON text kept at watch_record_path, and decides whether
 * that file is recent enough to believe. On the daemon's side, watch_record_text builds the text
 * from board_json and port_json, and write_watch_record writes it. On the reader's side,
 * current_watch_record checks the file first, then calls parse_watch_record, then compares the
 * boot id. Absent times and unknown link states are stored as JSON null, never as a missing key.
 */
#include "report/watch_record.hpp"

#include "util/boot.hpp"
#include "util/root_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace {

using Json = nlohmann::json;

// Writes null rather than leaving the key out, because the parser reads every key with at() and
// would reject the record.
Json optional_json(const std::optional<double>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// A value that is neither null nor a number throws a JSON type error, and parse_watch_record
// catches it like any other malformed input.
std::optional<double> optional_number(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return value.get<double>();
}

} // namespace

double PortCounts::down_seconds_until(double now) const
{
    // Adds the open down period only when there is one and `now` is after its start, so a clock
    // set back adds nothing instead of a negative time. Example: down_seconds 10 and down_since
    // 100 give 40 at now 130, and 10 at now 90.
    return down_seconds + (down_since && now > *down_since ? now - *down_since : 0);
}

namespace {

Json port_json(const PortCounts& port)
{
    return {{"port", port.port},
            {"gpu", port.gpu},
            {"nt_port", port.nt_port},
            {"link_up", port.link_up ? Json(*port.link_up) : Json(nullptr)},
            {"down_transitions", port.down_transitions},
            {"up_transitions", port.up_transitions},
            {"down_seconds", port.down_seconds},
            {"down_since", optional_json(port.down_since)},
            {"last_transition", optional_json(port.last_transition)}};
}

Json board_json(const BoardCounts& board)
{
    Json ports = Json::array();
    std::transform(board.ports.begin(), board.ports.end(), std::back_inserter(ports), port_json);
    return {{"board", board.board},
            {"switch", board.switch_bdf},
            {"responding", board.responding},
            {"repairs", board.repairs},
            {"repair_limit_reached", board.repair_limit_reached},
            {"drift_seen", board.drift_seen},
            {"ports", ports}};
}

} // namespace

std::string watch_record_text(const WatchRecord& record)
{
    Json boards = Json::array();
    std::transform(record.boards.begin(), record.boards.end(), std::back_inserter(boards), board_json);
    // The result is a single compact line with a trailing newline. Two keys differ from the member
    // names: "interval" holds interval_seconds, and each board's "switch" holds switch_bdf.
    return Json{{"boot", record.boot},
                {"written", record.written},
                {"started", record.started},
                {"interval", record.interval_seconds},
                {"repair", record.repair},
                {"boards", boards}}
               .dump()
           + "\n";
}

std::optional<WatchRecord> parse_watch_record(std::string_view text)
{
    // at() throws on a missing key and get() on a wrong type. Both derive from Json::exception, so
    // any such fault anywhere gives no record at all, never a partly filled one. Keys not read
    // here are ignored.
    try {
        const Json json = Json::parse(text);
        WatchRecord record;
        record.boot = json.at("boot").get<std::string>();
        record.written = json.at("written").get<double>();
        record.started = json.at("started").get<double>();
        record.interval_seconds = json.at("interval").get<double>();
        record.repair = json.at("repair").get<bool>();
        for (const Json& board : json.at("boards")) {
            BoardCounts counts;
            counts.board = board.at("board").get<std::size_t>();
            counts.switch_bdf = board.at("switch").get<std::string>();
            counts.responding = board.at("responding").get<bool>();
            counts.repairs = board.at("repairs").get<uint64_t>();
            counts.repair_limit_reached = board.at("repair_limit_reached").get<bool>();
            counts.drift_seen = board.at("drift_seen").get<uint64_t>();
            for (const Json& port : board.at("ports")) {
                PortCounts port_counts;
                port_counts.port = port.at("port").get<std::size_t>();
                port_counts.gpu = port.at("gpu").get<std::string>();
                port_counts.nt_port = port.at("nt_port").get<std::string>();
                // Only a JSON null leaves link_up as none; any other non-boolean value throws and
                // rejects the whole record.
                if (!port.at("link_up").is_null())
                    port_counts.link_up = port.at("link_up").get<bool>();
                port_counts.down_transitions = port.at("down_transitions").get<uint64_t>();
                port_counts.up_transitions = port.at("up_transitions").get<uint64_t>();
                port_counts.down_seconds = port.at("down_seconds").get<double>();
                port_counts.down_since = optional_number(port.at("down_since"));
                port_counts.last_transition = optional_number(port.at("last_transition"));
                counts.ports.push_back(std::move(port_counts));
            }
            record.boards.push_back(std::move(counts));
        }
        return record;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<WatchRecord> current_watch_record(std::chrono::system_clock::time_point now)
{
    // A record of 32 boards is a few tens of KiB.
    constexpr std::size_t limit = 1u << 20;
    constexpr auto oldest = std::chrono::minutes(3);
    const RootFileReading file = read_root_file(watch_record_path, limit);
    // Freshness is judged from the file's modification time before anything is parsed, so a stale
    // file is never parsed. A modification time later than `now` still passes this test.
    if (file.missing || file.doubt || now - file.modified > oldest)
        return std::nullopt;
    std::optional<WatchRecord> record = parse_watch_record(file.text);
    const std::string boot = this_boot();
    // If this_boot gives an empty id, every record is rejected, so a record is accepted only when
    // this boot is known and matches it.
    if (!record || boot.empty() || record->boot != boot)
        return std::nullopt;
    return record;
}

bool write_watch_record(const WatchRecord& record)
{
    return replace_root_file(watch_record_path, watch_record_text(record));
}
