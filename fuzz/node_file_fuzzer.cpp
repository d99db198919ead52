// The node file read both ways, through the shell's cat as ka720-optical
// reads it and directly as the status program reads it: for every content
// the two must reach the same id, or both none.

#include "driver/host_node_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// One file, rewritten for each input; its name is safe for a command line.
const std::string& node_file()
{
    static const std::string path = [] {
        char name[] = "/tmp/ka720-node-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const int fd = ::open(node_file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    const NodeFileReading shell = read_node_file_at(node_file(), NodeTextSource::shell);
    const NodeFileReading direct = read_node_file_at(node_file(), NodeTextSource::direct);
    if (shell.state != direct.state
        || (shell.state == NodeFileState::valid && shell.id != direct.id))
        std::abort();
    return 0;
}
