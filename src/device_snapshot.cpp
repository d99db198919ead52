/*
 * Records where each board function's 32G region lies, then checks later whether those functions
 * still exist and still lie there. take_device_snapshot keeps five places a board, in the order
 * GPU 0, GPU 1, switch, port 0, port 1. compare_with_devices walks that order and stops at the
 * first function gone from sysfs. Otherwise it tells every moved region before answering moved.
 */
#include "device_snapshot.hpp"

#include "common/failures.hpp"
#include "pci/resource_table.hpp"
#include "pci/sysfs_paths.hpp"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace {

bool still_there(const std::string& bdf)
{
    // Only the existence of the device's entry under the sysfs devices directory is checked.
    struct stat status {};
    return ::stat((pci_devices_directory + bdf).c_str(), &status) == 0;
}

std::string region_text(const std::optional<uint64_t>& region)
{
    // A function with no 32G region, such as the switch, is shown this way.
    if (!region)
        return "nowhere";
    // 24 bytes hold "0x", up to sixteen hex digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, *region);
    return text;
}

} // namespace

DeviceSnapshot take_device_snapshot(const std::vector<KA720_Board>& boards)
{
    DeviceSnapshot snapshot;
    for (const KA720_Board& board : boards) {
        for (const std::string* bdf : {&board.gpu0_bdf, &board.gpu1_bdf, &board.switch_bdf,
                                       &board.port0_bdf, &board.port1_bdf})
            snapshot.push_back({*bdf, read_32g_region(*bdf)}); // cppcheck-suppress useStlAlgorithm
    }
    return snapshot;
}

DeviceChange compare_with_devices(const DeviceSnapshot& before)
{
    DeviceChange change = DeviceChange::none;
    for (const FunctionPlace& place : before) {
        if (!still_there(place.bdf)) {
            report_failure(place.bdf, std::string("gone from ") + pci_devices_directory
                                          + "; nothing is configured in this pass");
            // Gone outranks moved: even after moved regions were told, the answer is gone at once,
            // and later functions are not looked at.
            return DeviceChange::gone;
        }
        const std::optional<uint64_t> now = read_32g_region(place.bdf);
        // Two nones compare equal, so a function without a region stays unchanged; a region that
        // appears or vanishes counts as moved.
        if (now != place.region) {
            std::fprintf(stderr, "%s: its 32G region moved from %s to %s; the boards are "
                                 "assembled again.\n",
                         place.bdf.c_str(), region_text(place.region).c_str(),
                         region_text(now).c_str());
            std::fflush(stderr);
            change = DeviceChange::moved;
        }
    }
    return change;
}
