#include "common/journal.hpp"

#include <sys/stat.h>
#include <sys/uio.h>
// Where each entry is sent from says nothing: the message and its kind do.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

bool send_to_journal(const JournalEntry& entry)
{
    std::vector<std::string> fields = {
        "MESSAGE=" + entry.message,
        "PRIORITY=" + std::to_string(entry.priority),
        std::string("MESSAGE_ID=") + entry.message_id,
        std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name,
    };
    if (entry.board)
        fields.push_back("KA720_BOARD=" + std::to_string(*entry.board));
    if (!entry.pci_address.empty())
        fields.push_back("KA720_PCI_ADDRESS=" + entry.pci_address);
    if (entry.node_id)
        fields.push_back("KA720_NODE_ID=" + std::to_string(*entry.node_id));
    std::vector<iovec> vectors;
    for (std::string& field : fields)
        vectors.push_back({field.data(), field.size()});
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) == 0;
}
