#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The journal as systemd's services see it: when standard error is the
// stream systemd connected to the journal, what the tool tells the operator
// goes there as structured entries instead, so that a fleet's log pipeline
// can sort them by kind, board and switch. Anywhere else nothing changes.

// Whether standard error is the journal's stream: systemd names that stream's
// device and inode in JOURNAL_STREAM, which a shell or a pipe in between
// would not keep.
bool standard_error_is_journal();

// One entry. Each kind of event has a stable MESSAGE_ID (explained in the
// catalog), and the entry carries the board, its switch's PCI address and
// this host's node id when they are known.
struct JournalEntry {
    const char* message_id; // 32 hexadecimal digits
    int priority;           // syslog's: 3 error, 5 notice, 6 information
    std::string message;
    std::optional<std::size_t> board;
    std::string pci_address;
    std::optional<int> node_id;
    // What else the kind of event names, as KA720_* fields ("KA720_PORT", "1").
    std::vector<std::pair<std::string, std::string>> fields = {};
};

// What sends an entry: false when it was not taken (the journal's socket gone,
// say), and the line goes to standard error after all.
using JournalSender = bool (*)(const JournalEntry& entry);
