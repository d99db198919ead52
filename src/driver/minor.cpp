/*
 * Reads a GPU's minor number from the driver's attribute, through the shell or directly, and
 * accepts it only as bare digits.
 */
#include "driver/minor.hpp"

#include "driver/driver_commands.hpp"
#include "driver/driver_paths.hpp"
#include "pci/sysfs_file.hpp"
#include "util/shell_runner.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace {

constexpr int minor_capacity = 64;

} // namespace

std::string checked_minor_text(std::string_view text)
{
    // Only the end is trimmed, so a leading blank fails the digit check: " 3\n" gives empty, while
    // "3 \n" gives "3".
    text = trim_end(text);
    const bool all_digits = std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    if (text.empty() || !all_digits)
        return {};
    return std::string(text);
}

CommandAnswer<std::string> get_gpu_minor_id(const std::string& bdf)
{
    // A driver whose reads hang would cost every GPU its own deadline.
    if (!driver_answering()) {
        note_minor_not_read(bdf);
        return {{}, std::nullopt};
    }
    const ShellResult cat = run_shell(
        format_command("cat %s%s/%s", driver_directory, bdf.c_str(), minor_attribute), minor_capacity);
    // Other faults leave the driver taken as answering and the minor not noted; the answer still
    // carries the fault and whatever digits were collected.
    if (cat.fault && cat.fault->timed_out()) {
        driver_did_not_answer();
        note_minor_not_read(bdf);
    }
    return {checked_minor_text(cat.output), cat.fault};
}

std::string read_gpu_minor(const std::string& bdf)
{
    return checked_minor_text(
        read_file_as_collected(driver_directory + bdf + "/" + minor_attribute, minor_capacity));
}
