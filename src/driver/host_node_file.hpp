#pragma once

#include "util/shell_runner.hpp"

#include <optional>
#include <string>
#include <string_view>

// This host's node id on the optical link (0 or 1), kept across runs.
inline constexpr const char* host_node_directory = "/usr/local/kz/etc";
inline constexpr const char* host_node_path = "/usr/local/kz/etc/kz_node";

// The id a node file's text, as the shell runner collects it with its bound
// of 64, holds: its first line, without the line end and surrounding blanks,
// must be exactly "0" or "1". A first line too long for the bound is not
// collected at all, so it holds no id, whatever it starts with.
std::optional<int> parse_host_node_text(std::string_view text);

enum class NodeFileState { missing, invalid, valid };

struct NodeFileReading {
    NodeFileState state;
    int id; // meaningful when valid
    std::optional<CommandFault> fault; // cat could not be run to its end (then invalid)
};

// How the file's text is read: through the shell's cat, as ka720-optical
// does, or directly, as the status program does (it spawns nothing). Both
// give the same reading for every content.
enum class NodeTextSource { shell, direct };

// Only a regular file is read: anything else (a FIFO, a directory, a device)
// counts as invalid, since reading it could block or yield nonsense.
NodeFileReading read_host_node_file(NodeTextSource source);

// The same for a node file at another path (a path safe for a command line).
NodeFileReading read_node_file_at(const std::string& path, NodeTextSource source);

// Something other than a regular file is in the node file's place; writing
// to it could block for ever (a FIFO) or go somewhere else entirely.
bool node_path_is_not_a_file();

// What saving the id came to: whether the file holds it when read back, and
// the fault of the shell that wrote it, if any.
struct NodeSave {
    bool saved;
    std::optional<CommandFault> fault;
};

// Writes the id and a line end, creating the directory chain when needed, and
// reads the file back: only what the file holds then counts.
NodeSave save_host_node_id(int id);
