/*
 * Reads, parses and writes this host's node id file. node_path classifies what stands at the path.
 * read_node_file_at reads only a regular file, through the shell or directly, and hands the text
 * to parse_host_node_text, the one parser for both ways. save_host_node_id writes through the
 * shell and then judges success only by reading the file back.
 */
#include "driver/host_node_file.hpp"

#include "pci/sysfs_file.hpp"
#include "util/shell_runner.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

#include <string>

namespace {

// The bound on the text collected from the file, the same for both ways of reading.
constexpr int node_file_capacity = 64;

enum class NodePath { missing, regular_file, other };

NodePath node_path(const char* path = host_node_path)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts as a regular file and a
    // dangling link counts as missing.
    if (::stat(path, &status) != 0)
        return NodePath::missing;
    return S_ISREG(status.st_mode) ? NodePath::regular_file : NodePath::other;
}

} // namespace

std::optional<int> parse_host_node_text(std::string_view text)
{
    // Only the first line counts, trimmed of blanks: " 1 \n0" gives 1, while "01" and "1 1" give
    // none.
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
        // A missing or non-regular path never starts a shell and is never opened.
        return {NodeFileState::missing, 0, std::nullopt};
    case NodePath::other:
        return {NodeFileState::invalid, 0, std::nullopt};
    case NodePath::regular_file:
        break;
    }
    // Both ways keep the same text of the same file, and one function
    // decides: the two programs never disagree on a node id.
    ShellResult read;
    if (source == NodeTextSource::shell)
        read = run_shell(format_command("cat %s", path.c_str()), node_file_capacity);
    else
        read.output = read_file_as_collected(path, node_file_capacity);
    // A fault is kept only with an invalid reading: a cat that faulted but still collected "0" or
    // "1" counts as valid.
    const std::optional<int> id = parse_host_node_text(read.output);
    if (!id)
        return {NodeFileState::invalid, 0, read.fault};
    return {NodeFileState::valid, *id, std::nullopt};
}

NodeFileReading read_host_node_file(NodeTextSource source)
{
    return read_node_file_at(host_node_path, source);
}

bool node_path_is_not_a_file()
{
    return node_path() == NodePath::other;
}

NodeSave save_host_node_id(int id)
{
    const std::string command
        = node_path() != NodePath::missing
              ? format_command("echo %d > %s", id, host_node_path)
              : format_command("mkdir -p %s && echo %d > %s", host_node_directory, id, host_node_path);
    const ShellResult written = run_shell(command, node_file_capacity);
    // The shell's word is not enough: only what the file holds now counts.
    const NodeFileReading saved = read_host_node_file(NodeTextSource::direct);
    return {saved.state == NodeFileState::valid && saved.id == id, written.fault};
}
