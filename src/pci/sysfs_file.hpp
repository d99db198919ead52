#pragma once

#include <cstddef>
#include <string>

// Up to `limit` bytes from the start of a small file (sysfs attributes, the
// node file), read with plain system calls: the scan reads two files for every
// PCI function of the host, and the status program runs every few seconds.
// Empty when the file cannot be opened or read.
std::string read_file_start(const std::string& path, std::size_t limit);
