#pragma once

// What a running process has taken so far, read from /proc, for the figures
// of the benchmarks and the soaks.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

// User and system time of the whole process, in clock ticks (utime and stime
// of /proc/<pid>/stat).
struct ProcessorTicks {
    long user = 0;
    long system = 0;
};

inline ProcessorTicks processor_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    ProcessorTicks ticks;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            ticks.user = std::stol(field);
        if (index == 15)
            ticks.system = std::stol(field);
    }
    return ticks;
}

inline long cpu_ticks(pid_t pid)
{
    const ProcessorTicks ticks = processor_ticks(pid);
    return ticks.user + ticks.system;
}

// Time its main thread spent on a processor, in nanoseconds
// (/proc/<pid>/schedstat): the same time as the ticks for a process of one
// thread, where a tick is 10 ms.
inline long long cpu_nanoseconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu = -1;
    schedstat >> on_cpu;
    return on_cpu;
}

// A field of /proc/<pid>/status ("VmHWM" gives "5360 kB"), or "?".
inline std::string status_field(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return line.substr(value);
        }
    }
    return "?";
}

} // namespace bench
