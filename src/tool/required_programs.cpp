/*
 * Checks that lspci and setpci can be found as executables on the search path, and names the first
 * one that cannot.
 */
#include "tool/required_programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace {

// The search path the shell will use for the commands the tool runs.
std::string search_path()
{
    if (const char* path = std::getenv("PATH"))
        return path;
    // Without PATH, the system's default path is used. confstr's length counts the terminating
    // null, which the resize drops; a length of 0 leaves the path empty.
    const std::size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string path(length, '\0');
    confstr(_CS_PATH, path.data(), length);
    path.resize(length > 0 ? length - 1 : 0);
    return path;
}

bool on_search_path(const std::string& program)
{
    std::istringstream directories(search_path());
    for (std::string directory; std::getline(directories, directory, ':');) {
        // An empty entry stands for the current directory, as in the shell's search.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        struct stat status {};
        // Only a regular file the process may execute counts, so a directory with the program's
        // name does not.
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> missing_program()
{
    constexpr const char* required[] = {"lspci", "setpci"};
    const auto* missing = std::find_if(std::begin(required), std::end(required),
                                       [](const char* program) { return !on_search_path(program); });
    if (missing == std::end(required))
        return std::nullopt;
    return *missing;
}
