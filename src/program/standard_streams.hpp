#pragma once

#include <string_view>

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null for any that
// is closed, so that no file opened later (the lock, a register window, the
// node file) can become standard output and receive the report. False when
// that cannot be done.
bool open_standard_descriptors();

// Flushes standard output and checks that everything written to it so far has
// arrived (the flush, and the close of a duplicate, which is where a network
// file system reports). The first time something has not, it is reported as a
// failure; output may be lost, but never silently.
void check_standard_output();

// Writes `text` to standard output past stdio, in one write where the system
// takes it so: a write that fails says why (a full disk), where stdio's
// chunks of a long text would leave only that some write failed. A failure is
// reported as check_standard_output reports one, and only once.
void write_standard_output(std::string_view text);
