#pragma once

#include "util/unique_fd.hpp"

#include <cstddef>
#include <string>

// Up to `limit` bytes from the start of a small file (sysfs attributes, the
// node file), read with plain system calls: the scan reads two files for every
// PCI function of the host, and the status program runs every few seconds.
// Opened without blocking, so that a FIFO put in a file's place is never
// waited on. Empty when the file cannot be opened or read.
std::string read_file_start(const std::string& path, std::size_t limit);

// The same for a path relative to an open directory: the scan reads the
// identity files of every function of the host, and a lookup from the
// devices directory is shorter than one from the root.
std::string read_file_start_at(int directory, const std::string& path, std::size_t limit);

// A directory held open, without reading it, for the files read from it with
// read_file_start_at; invalid when it cannot be opened.
UniqueFd open_directory(const std::string& path);

// The same from a regular file only: what stands in a configuration space's
// place (a FIFO, a directory, a device) is not read at all. It costs one more
// system call, so the scan's many identity files do without.
std::string read_regular_file_start(const std::string& path, std::size_t limit);

// The text the shell runner would keep of `cat path` with `capacity`, read
// directly: both ways of reading a file give the same text.
std::string read_file_as_collected(const std::string& path, int capacity);
