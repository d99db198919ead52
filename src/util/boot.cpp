/*
 * Reads the kernel's id of this boot.
 */
#include "util/boot.hpp"

#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

std::string this_boot()
{
    const UniqueFd file(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char text[64];
    // A single read of at most 64 bytes is made. A failed open or read, or an empty file, gives
    // the empty string; trailing newlines are stripped.
    const ssize_t got = file.valid() ? ::read(file.get(), text, sizeof text) : -1;
    std::string boot = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    while (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    return boot;
}
