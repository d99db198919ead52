#pragma once

#include "report/journal.hpp"

// Sends an entry through libsystemd, which only the tool links: the status
// program, which runs every few seconds, does without its start-up cost.
bool send_to_journal(const JournalEntry& entry);
