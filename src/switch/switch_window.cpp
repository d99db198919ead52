#include "switch/switch_window.hpp"

#include "common/messages.hpp"
#include "common/reporting.hpp"
#include "pci/sysfs_paths.hpp"
#include "switch/registers.hpp"

#include <cstdio>

std::string switch_window_path(const std::string& switch_bdf)
{
    return pci_devices_directory + switch_bdf + "/resource0";
}

MappedResource open_switch_window(const std::string& switch_bdf, const char* purpose)
{
    const std::string path = switch_window_path(switch_bdf);
    MappedResource window = map_resource(path, nt::window_size, 0, ResourceAccess::read_write);
    switch (window.status) {
    case ResourceStatus::mapped:
        return window;
    case ResourceStatus::open_failed:
    case ResourceStatus::not_a_file:
        std::puts(message::failed_to_open(path).c_str());
        break;
    case ResourceStatus::too_small:
        std::printf("Error: register window of switch %s is %lld bytes, smaller than 0x%x; "
                    "the switch is not touched.\n",
                    switch_bdf.c_str(), window.file_size, nt::window_size);
        break;
    case ResourceStatus::map_failed:
        std::puts(message::mapping_failed);
        break;
    }
    report_failure(switch_bdf, std::string(purpose) + ": " + resource_failure(window, path));
    return window;
}
