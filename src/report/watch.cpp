/*
 * Turns each event the daemon's watch sees into one text line and, through tell, a journal entry
 * with a message id, a priority and key–value fields. The anonymous helpers build the pieces.
 * port_text and lines::board_and_switch name what the event is about. registers_text, ports_text
 * and drift_text spell out a Drift for people, while port_fields and drift_fields give the same
 * facts in a fixed form for the journal. Each public report function picks a priority and joins
 * these pieces; notice_watch_record_not_written goes through lines::notice instead, since it
 * concerns no board.
 */
#include "report/watch.hpp"

#include "report/board_configuration.hpp"
#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "switch/registers.hpp"
#include "util/text.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Yields, for example, "board 0 port 1 (GPU g, NT port n)": the board index and port are numbers,
// and the GPU and NT port are the strings held in PortPlace.
std::string port_text(const PortPlace& place)
{
    return "board " + std::to_string(place.board.index) + " port " + std::to_string(place.port) + " (GPU "
           + place.gpu + ", NT port " + place.nt_port + ")";
}

// Width 8 is passed for the link word, so the field has the same width whatever the word's value.
lines::JournalFields port_fields(const PortPlace& place, uint32_t link_word)
{
    return {{"KA720_PORT", std::to_string(place.port)},
            {"KA720_GPU_ADDRESS", place.gpu},
            {"KA720_NT_PORT_ADDRESS", place.nt_port},
            {"KA720_LINK_WORD", "0x" + hex(link_word, 8)}};
}

// Uses one decimal place, so 12.34 becomes "12.3"; report_link_up puts this same text in both its
// line and its KA720_DOWN_SECONDS field, so the two always agree.
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// A watch's event: its line on standard output, and its journal entry.
void tell(const std::string& line, const char* message_id, int priority, const BoardPlace& place,
          const lines::JournalFields& fields = {})
{
    lines::output_line(line);
    lines::journal_only(line, message_id, priority, &place, fields);
}

// `stored` carries its own leading punctuation and "0x". With "holds" and ", not 0x", an entry
// reads "register 0x40 holds 0x00000001, not 0x00000002". Entries are joined by ", ", and an empty
// list gives an empty string.
std::string registers_text(const std::vector<RegisterMismatch>& registers, const char* held, const char* stored)
{
    std::string text;
    for (const RegisterMismatch& found : registers)
        text += (text.empty() ? "" : ", ") + std::string("register 0x") + hex(found.offset) + " " + held + " 0x"
                + hex(found.actual, 8) + stored + hex(found.expected, 8);
    return text;
}

// Each port gets the "NT port " prefix, and the state word is added once at the end, e.g. "NT port
// a, NT port b disabled"; with no ports the result stays empty, so no lone state word appears.
std::string ports_text(const std::vector<std::string>& ports, const char* state)
{
    std::string text;
    for (const std::string& port : ports)
        text += (text.empty() ? "NT port " : ", NT port ") + port;
    return text.empty() ? text : text + " " + state;
}

// "; " is inserted only when both parts are non-empty, so a drift of registers alone or of ports
// alone has no stray separator.
std::string drift_text(const Drift& drift, const char* held, const char* stored, const char* ports_state)
{
    const std::string registers = registers_text(drift.registers, held, stored);
    const std::string ports = ports_text(drift.disabled_ports, ports_state);
    return registers + (!registers.empty() && !ports.empty() ? "; " : "") + ports;
}

// Separates items with spaces, unlike drift_text; each register is offset:actual:expected, e.g.
// "0x40:0x00000001:0x00000002". Both fields are always present, empty when their list is.
lines::JournalFields drift_fields(const Drift& drift)
{
    std::string registers;
    for (const RegisterMismatch& found : drift.registers)
        registers += (registers.empty() ? "0x" : " 0x") + hex(found.offset) + ":0x" + hex(found.actual, 8) + ":0x"
                     + hex(found.expected, 8);
    std::string ports;
    for (const std::string& port : drift.disabled_ports)
        ports += (ports.empty() ? "" : " ") + port;
    return {{"KA720_REGISTERS", registers}, {"KA720_DISABLED_PORTS", ports}};
}

} // namespace

void report_link_down(const PortPlace& place, uint32_t link_word)
{
    tell(port_text(place) + ": link down (link word 0x" + hex(link_word, 8) + ")", event::link_down,
         lines::priority_warning, place.board, port_fields(place, link_word));
}

// The down duration is appended after the port's own fields, and the event is a notice, one level
// below link down.
void report_link_up(const PortPlace& place, uint32_t link_word, double down_seconds)
{
    lines::JournalFields fields = port_fields(place, link_word);
    fields.emplace_back("KA720_DOWN_SECONDS", seconds_text(down_seconds));
    tell(port_text(place) + ": link up after " + seconds_text(down_seconds) + " s down (link word 0x"
             + hex(link_word, 8) + ")",
         event::link_up, lines::priority_notice, place.board, fields);
}

void report_switch_not_watched(const BoardPlace& place, const std::optional<ResourceFault>& window)
{
    // Both cases share one event id and the error priority and carry no extra fields; only the
    // text tells them apart. With a fault, the window itself could not be read; without one, the
    // switch read the not-answering word.
    if (window)
        tell(lines::board_and_switch(place) + ": register window cannot be read (" + resource_fault_text(*window)
                 + "); the watch leaves it alone",
             event::switch_not_answering, lines::priority_error, place);
    else
        tell(lines::board_and_switch(place) + " does not answer (link word " + hex(nt::not_answering_word)
                 + "); the watch stores nothing into it",
             event::switch_not_answering, lines::priority_error, place);
}

void report_switch_answers_again(const BoardPlace& place)
{
    tell(lines::board_and_switch(place) + " answers again", event::switch_answers_again, lines::priority_notice, place);
}

void report_drift_not_repaired(const BoardPlace& place, const Drift& drift)
{
    tell(lines::board_and_switch(place) + ": configuration drifted (" + drift_text(drift, "holds", ", not 0x", "disabled")
             + "); not repaired, since KA720_REPAIR=no",
         event::drift_not_repaired, lines::priority_warning, place, drift_fields(drift));
}

void report_configuration_repaired(const BoardPlace& place, const Drift& drift)
{
    tell(lines::board_and_switch(place) + ": configuration repaired: "
             + drift_text(drift, "held", ", stored 0x", "enabled again"),
         event::configuration_repaired, lines::priority_warning, place, drift_fields(drift));
}

void report_repair_limit_reached(const BoardPlace& place, std::size_t repairs)
{
    // This is an error, while a single repair is only a warning. `repairs` is the count the caller
    // kept for the hour.
    tell(lines::board_and_switch(place) + ": configuration drifted again after " + std::to_string(repairs)
             + " repairs within the hour; left alone until the hour has passed: look at the hardware (a reset, "
               "a retrain, a power event on the board)",
         event::repair_limit_reached, lines::priority_error, place);
}

void notice_watch_record_not_written(const std::string& path, int error)
{
    // `error` is an errno value, made readable by std::strerror.
    lines::notice("The watch's record " + path + " cannot be written (" + std::strerror(error)
                      + "); the status program shows no watch until it can.",
                  event::failure, lines::priority_warning);
}
