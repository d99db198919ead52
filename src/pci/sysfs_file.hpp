#pragma once

#include <cstddef>
#include <string>

// Up to `limit` bytes from the start of a small file (sysfs attributes, the
// node file), read with plain system calls: the scan reads two files for every
// PCI function of the host, and the status program runs every few seconds.
// Only a regular file is read, opened without blocking, so that a FIFO or a
// directory put in a file's place is never waited on. Empty when the file
// cannot be opened or read.
std::string read_file_start(const std::string& path, std::size_t limit);

// The text the shell runner would keep of `cat path` with `capacity`, read
// directly: both ways of reading a file give the same text.
std::string read_file_as_collected(const std::string& path, int capacity);
