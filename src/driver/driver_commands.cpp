/*
 * Builds the driver's command lines and writes them through the shell into a GPU's command
 * attribute, recording each outcome as a DriverCommandResult. Three namespace variables hold state
 * shared by every call until expect_driver_to_answer resets them: whether the driver is still
 * taken as answering, the commands kept unsent, and the GPUs whose minor was not read. One
 * timed-out write turns answering off. From then on send only queues results without running a
 * shell, and hold_back_pt_p2p_cfg queues a command that lacks its minor in the same way.
 */
#include "driver/driver_commands.hpp"

#include "driver/driver_paths.hpp"
#include "pci/sysfs_paths.hpp"
#include "util/stop_signals.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>

namespace {

// The commands print nothing: echo's output goes into the attribute.
constexpr int command_capacity = 100;

// Starts true, so calls made before any expect_driver_to_answer still send.
bool answering = true;
std::vector<DriverCommandResult> not_sent;
std::vector<std::string> minors_not_read;

// The shell's exit status says whether a command arrived: the redirection
// fails when the attribute cannot be opened, and echo fails when the driver
// refuses the write.
DriverCommandResult send(const std::string& gpu_bdf, const std::string& line, const std::string& attribute)
{
    using Delivery = DriverCommandResult::Delivery;
    DriverCommandResult result{gpu_bdf, line, attribute, Delivery::not_sent, std::nullopt};
    // After a timeout no shell is started: the result stays not_sent and is kept so it can be told
    // later in one line.
    if (!answering) {
        not_sent.push_back(result);
        return result;
    }
    const ShellResult shell
        = run_shell(format_command("echo %s > %s", line.c_str(), attribute.c_str()), command_capacity);
    // A fault takes precedence over the exit status.
    if (shell.fault) {
        result.delivery = Delivery::faulted;
        result.fault = shell.fault;
        // Only a timeout marks the driver as not answering; a shell that could not be started
        // leaves it answering.
        if (shell.fault->timed_out())
            driver_did_not_answer();
    } else if (shell.status == 0) {
        result.delivery = Delivery::delivered;
    } else {
        // A nonzero status after a stop request is told as stopped, not as the driver refusing.
        result.delivery = stop_requested() ? Delivery::stopped : Delivery::refused;
    }
    return result;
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

std::string pt_p2p_cfg_line(const std::string& minor, uint64_t window)
{
    // The window is written in hex without a 0x prefix: minor "3" and 0x3f0000000 give "pt_p2p_cfg
    // 3 3f0000000".
    return format_command("pt_p2p_cfg %s %" PRIx64, minor.c_str(), window);
}

std::string node_line(int id)
{
    return format_command("node %d", id);
}

DriverCommandResult send_pt_p2p_cfg(const std::string& gpu_bdf, const std::string& minor, uint64_t window)
{
    return send(gpu_bdf, pt_p2p_cfg_line(minor, window), through_driver(gpu_bdf));
}

DriverCommandResult send_node(const std::string& gpu_bdf, int id)
{
    return send(gpu_bdf, node_line(id), through_driver(gpu_bdf));
}

DriverCommandResult send_p2p_ping(const std::string& gpu_bdf, char direction, uint64_t window)
{
    // Unlike the other commands, this is written to the attribute under the PCI devices directory,
    // not under the driver's directory.
    return send(gpu_bdf, format_command("p2p_ping %c %" PRIx64, direction, window),
                pci_devices_directory + gpu_bdf + "/" + command_attribute);
}

void expect_driver_to_answer()
{
    answering = true;
    // Clearing both lists starts the new run or pass with nothing left over to tell.
    not_sent.clear();
    minors_not_read.clear();
}

void driver_did_not_answer()
{
    answering = false;
}

bool driver_answering()
{
    return answering;
}

const std::vector<DriverCommandResult>& driver_commands_not_sent()
{
    return not_sent;
}

void note_minor_not_read(const std::string& gpu_bdf)
{
    // Each GPU is kept only once, however often its minor is missed.
    if (!minor_not_read(gpu_bdf))
        minors_not_read.push_back(gpu_bdf);
}

bool minor_not_read(const std::string& gpu_bdf)
{
    return std::find(minors_not_read.begin(), minors_not_read.end(), gpu_bdf) != minors_not_read.end();
}

DriverCommandResult hold_back_pt_p2p_cfg(const std::string& gpu_bdf, uint64_t window)
{
    // No shell is run: the command is only queued, so the window that was held back can still be
    // told.
    DriverCommandResult result{gpu_bdf, format_command("pt_p2p_cfg <minor not read> %" PRIx64, window),
                               through_driver(gpu_bdf), DriverCommandResult::Delivery::not_sent, std::nullopt};
    not_sent.push_back(result);
    return result;
}
