#pragma once

// Where what the programs say goes, and what it adds up to. Every text lives
// in the header of its area (refusals, the one-shot run's output, a board's
// configuration, the driver's commands, the node id, the daemon, the lock and
// the signals, the process itself); each is written through one of three
// kinds of line:
// - output: the reports asked for, and the tool's historic messages, on
//   standard output;
// - a failure: something the run was asked to do and could not; one line on
//   standard error, and the run ends with status 1;
// - a notice: a refusal that ends the run by itself, a wait, a change the
//   daemon follows, an interruption; one line on standard error.
// Where the tool's standard error is the journal (a service), failures and
// notices are sent as structured entries instead, with the events that only
// the journal records (a board configured, the node id sent). Outside
// programs' own messages (lspci's, the shell's) reach standard error as they
// come.

#include "report/journal.hpp"

#include <cstddef>
#include <optional>
#include <string>

// The board a line is about: its index in BDF order and its switch's BDF.
struct BoardPlace {
    std::size_t index;
    std::string switch_bdf;
};

// This host's node id, once known, for every journal entry that follows.
void set_reported_node_id(std::optional<int> id);

// Failures and notices go through `sender` instead of standard error from
// now on, with the events only the journal records (the tool sets this when
// its standard error is the journal's stream).
void send_failures_and_notices_to(JournalSender sender);

// How many failures this process has reported.
std::size_t failures_reported();
inline bool any_failure_reported()
{
    return failures_reported() > 0;
}
