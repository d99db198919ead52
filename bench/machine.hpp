#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

namespace bench {

// The processor model and the cores online, for the heading of a figure:
// figures are judged beside others taken on the same machine.
inline std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown CPU";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

} // namespace bench
