/*
 * Decides once per process whether standard error is the journal's stream: JOURNAL_STREAM must
 * parse as device:inode and match standard error's fstat. The answer is cached afterwards.
 */
#include "common/journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

bool standard_error_is_journal()
{
    static const bool connected = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        uintmax_t device = 0;
        uintmax_t inode = 0;
        struct stat status {};
        return stream != nullptr
               && std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) == 2
               && ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device
               && status.st_ino == inode;
    }();
    return connected;
}
