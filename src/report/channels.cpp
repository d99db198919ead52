/*
 * Carries the three kinds of line. Output goes to stdout through stdio, while failures and notices
 * go through tell: to the journal sender when one is set, and to standard error otherwise. The
 * process-wide state is the failure count that failures_reported returns, the node id added to
 * journal entries, and the sender. Once a stop signal has been noted, failures and journal-only
 * events are dropped.
 */
#include "report/lines.hpp"

#include "util/shell_runner.hpp"
#include "util/standard_error.hpp"
#include "util/stop_signals.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

std::size_t failure_count = 0;
std::optional<int> reported_node_id;
JournalSender journal = nullptr;

// A line on standard error, or the journal's entry in its place.
void tell(const std::string& line, const char* message_id, int priority, const BoardPlace* place,
          const lines::JournalFields& fields = {})
{
    // A journal entry carries the node id and any extra fields, plus the board index and switch
    // BDF when a place is given; a sender that returns false sends the line to standard error
    // instead.
    if (journal != nullptr) {
        JournalEntry entry{message_id, priority, line, std::nullopt, "", reported_node_id, fields};
        if (place != nullptr) {
            entry.board = place->index;
            entry.pci_address = place->switch_bdf;
        }
        if (journal(entry))
            return;
    }
    // Never held past a deadline by a caller that stops reading it.
    write_standard_error(line + "\n", std::chrono::steady_clock::now() + command_deadline);
}

} // namespace

void set_reported_node_id(std::optional<int> id)
{
    reported_node_id = id;
}

void send_failures_and_notices_to(JournalSender sender)
{
    journal = sender;
}

std::size_t failures_reported()
{
    return failure_count;
}

namespace lines {

void output(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

void output_line(const std::string& line)
{
    std::puts(line.c_str());
}

void print(const char* format, ...) // NOLINT(cert-dcl50-cpp)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

void fail(const std::string& text, const char* message_id, const BoardPlace* place)
{
    // After a stop signal a failure is neither counted nor told, so it cannot turn the run's
    // status into 1.
    if (stop_requested())
        return;
    ++failure_count;
    tell("Error: " + text, message_id, priority_error, place);
}

void notice(const std::string& line, const char* message_id, int priority, const BoardPlace* place)
{
    tell(line, message_id, priority, place);
}

void journal_only(const std::string& line, const char* message_id, const BoardPlace* place)
{
    // The short form uses information priority and no extra fields.
    journal_only(line, message_id, priority_information, place, {});
}

void journal_only(const std::string& line, const char* message_id, int priority, const BoardPlace* place,
                  const JournalFields& fields)
{
    // With no journal sender these events are not written anywhere, standard error included.
    if (journal != nullptr && !stop_requested())
        tell(line, message_id, priority, place, fields);
}

std::string board_and_switch(const BoardPlace& place)
{
    return "board " + std::to_string(place.index) + " switch " + place.switch_bdf;
}

std::string count_of(std::size_t count, const char* one, const char* many)
{
    // count_of(1, "board", "boards") gives "1 board", and a count of 0 gives "0 boards".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace lines
