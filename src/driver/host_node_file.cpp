#include "driver/host_node_file.hpp"

#include "common/reporting.hpp"
#include "util/shell_runner.hpp"
#include "pci/sysfs_file.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

#include <string>

namespace {

constexpr int node_file_capacity = 64;

enum class NodePath { missing, regular_file, other };

NodePath node_path(const char* path = host_node_path)
{
    struct stat status {};
    if (::stat(path, &status) != 0)
        return NodePath::missing;
    return S_ISREG(status.st_mode) ? NodePath::regular_file : NodePath::other;
}

} // namespace

std::optional<int> parse_host_node_text(std::string_view text)
{
    const std::string_view line = trim(text.substr(0, text.find('\n')));
    if (line == "0")
        return 0;
    if (line == "1")
        return 1;
    return std::nullopt;
}

NodeFileReading read_node_file_at(const std::string& path, NodeTextSource source)
{
    switch (node_path(path.c_str())) {
    case NodePath::missing:
        return {NodeFileState::missing, 0};
    case NodePath::other:
        return {NodeFileState::invalid, 0};
    case NodePath::regular_file:
        break;
    }
    // Both ways keep the same text of the same file, and one function
    // decides: the two programs never disagree on a node id.
    const std::string text
        = source == NodeTextSource::shell
              ? shell_output(format_command("cat %s", path.c_str()), node_file_capacity)
              : read_file_as_collected(path, node_file_capacity);
    const std::optional<int> id = parse_host_node_text(text);
    if (!id)
        return {NodeFileState::invalid, 0};
    return {NodeFileState::valid, *id};
}

NodeFileReading read_host_node_file(NodeTextSource source)
{
    return read_node_file_at(host_node_path, source);
}

bool node_path_is_not_a_file()
{
    return node_path() == NodePath::other;
}

void save_host_node_id(int id)
{
    const std::string command
        = node_path() != NodePath::missing
              ? format_command("echo %d > %s", id, host_node_path)
              : format_command("mkdir -p %s && echo %d > %s", host_node_directory, id, host_node_path);
    shell_output(command, node_file_capacity);
    // The shell's word is not enough: only what the file holds now counts.
    const NodeFileReading saved = read_host_node_file(NodeTextSource::direct);
    if (saved.state != NodeFileState::valid || saved.id != id)
        report_failure(host_node_path, "node id " + std::to_string(id)
                                           + " not saved; runs without --set-node will not find it");
}
