/*
 * Backs the test helpers with library calls: a file read whole, a command run by popen with
 * standard error merged in, and a PATH probe through command -v.
 */
#include "test_support.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::pair<int, std::string> shell(const std::string& command)
{
    std::string output;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    // A failed pclose or a death by signal gives -1 in place of an exit status.
    return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool have(const std::string& program)
{
    return shell("command -v " + program + " >/dev/null").first == 0;
}

} // namespace bench
