/*
 * Turns a JournalEntry into journal fields and sends them all in one call.
 */
#include "tool/journal_sender.hpp"

#include <sys/uio.h>
// Where each entry is sent from says nothing: the message and its kind do.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

bool send_to_journal(const JournalEntry& entry)
{
    // The four fields every entry carries. The optional fields below are added only when they are
    // set.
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
    for (const auto& [name, value] : entry.fields) {
        std::string field = name;
        field += '=';
        field += value;
        fields.push_back(std::move(field));
    }
    // Each iovec points into a string held in fields, so fields must stay alive and unchanged
    // until the send returns. The lambda takes the strings non-const because iovec needs a
    // writable pointer.
    std::vector<iovec> vectors(fields.size());
    std::transform(fields.begin(), fields.end(), vectors.begin(),
                   [](std::string& field) { return iovec{field.data(), field.size()}; });
    // sd_journal_sendv returns 0 on success and a negative errno otherwise.
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) == 0;
}
