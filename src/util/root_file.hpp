#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Why a file that only root is to write is not believed: what it says
// decides what is written to a device, or what an operator is shown.
enum class FileDoubt {
    not_a_regular_file, // a symbolic link among them: it is never followed
    not_owned_by_root,
    writable_by_others,
    too_large,
    unreadable,
};

struct RootFileReading {
    bool missing = false;
    std::optional<FileDoubt> doubt;
    int error = 0; // with unreadable
    std::string text;
    std::chrono::system_clock::time_point modified;
};

// Reads a small file that only root may have written: a regular file, not
// reached through a symbolic link, owned by root, that no one else may
// write, of at most `limit` bytes. Opened without blocking, so that a FIFO
// in its place is never waited on.
RootFileReading read_root_file(const char* path, std::size_t limit);

// Replaces the file at `path` with `text` (mode 0644) through a rename, so
// that a reader finds the old text or the new one whole; what stands in the
// temporary's place ("<path>.new") is removed first, never written through.
// False, with errno, when it could not be done: then nothing new is there.
bool replace_root_file(const char* path, std::string_view text);
