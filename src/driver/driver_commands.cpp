#include "driver/driver_commands.hpp"

#include "common/reporting.hpp"
#include "util/shell_runner.hpp"
#include "driver/driver_paths.hpp"
#include "pci/sysfs_paths.hpp"

#include <cinttypes>
#include <sys/stat.h>

namespace {

// The commands print nothing: echo's output goes into the attribute.
constexpr int command_capacity = 100;

// Writes one command line into an itr_debug attribute. The shell's exit status
// says whether it arrived: the redirection fails when the attribute cannot be
// opened, and echo fails when the driver refuses the write.
void send(const std::string& gpu_bdf, const std::string& line, const std::string& attribute)
{
    const ShellResult result
        = run_shell(format_command("echo %s > %s", line.c_str(), attribute.c_str()), command_capacity);
    if (result.status != 0)
        report_failure(gpu_bdf, "driver command \"" + line + "\" not delivered to " + attribute);
}

std::string through_driver(const std::string& gpu_bdf)
{
    return driver_directory + gpu_bdf + "/" + command_attribute;
}

} // namespace

bool driver_loaded()
{
    struct stat status {};
    return ::stat(driver_directory, &status) == 0 && S_ISDIR(status.st_mode);
}

void send_pt_p2p_cfg(const std::string& gpu_bdf, const std::string& minor, uint64_t window)
{
    send(gpu_bdf, format_command("pt_p2p_cfg %s %" PRIx64, minor.c_str(), window),
                through_driver(gpu_bdf));
}

void send_node(const std::string& gpu_bdf, int id)
{
    send(gpu_bdf, format_command("node %d", id), through_driver(gpu_bdf));
}

void send_p2p_ping(const std::string& gpu_bdf, char direction, uint64_t window)
{
    send(gpu_bdf, format_command("p2p_ping %c %" PRIx64, direction, window),
                pci_devices_directory + gpu_bdf + "/" + command_attribute);
}
