/*
 * Turns the outcomes of configuring, checking, dumping and pinging a board into lines. The
 * historic messages go to standard output through lines::output_line and lines::print, and each
 * failure goes through lines::fail with the board's place, which counts it toward status 1.
 * resource_fault_text gives the short reason used in every failure about a register window or GPU
 * memory, and switch_window_fault pairs that reason with the matching historic line.
 * report_drift_repaired hands what still does not hold after a repair on to report_routing.
 */
#include "report/board_configuration.hpp"

#include "report/commands.hpp"
#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "switch/registers.hpp"
#include "util/text.hpp"

#include <cstring>

using lines::fail;

namespace {

const char* const mapping_failed = "Map device register failed!";

std::string failed_to_open(const std::string& what)
{
    return "Error: Failed to open " + what;
}

// Both a failed open and a file that is not regular get the historic "Failed to open" line; other
// faults get the mapping line.
bool could_not_open(const ResourceFault& fault)
{
    return fault.status == ResourceStatus::open_failed || fault.status == ResourceStatus::not_a_file;
}

// A switch window that cannot be used: the historic line on standard
// output, then the failure.
void switch_window_fault(const ResourceFault& fault, const char* purpose, const BoardPlace& place)
{
    // too_small gets its own line naming the switch and nt::window_size; any other status falls
    // through to the mapping line.
    if (could_not_open(fault))
        lines::output_line(failed_to_open(fault.path));
    else if (fault.status == ResourceStatus::too_small)
        lines::print("Error: register window of switch %s is %lld bytes, smaller than 0x%x; "
                     "the switch is not touched.\n",
                     place.switch_bdf.c_str(), fault.file_size, nt::window_size);
    else
        lines::output_line(mapping_failed);
    // The failure always follows the historic line, with `purpose` saying what was not done, as in
    // "<switch>: switch not programmed: cannot open <path>: <reason>".
    fail(place.switch_bdf + ": " + purpose + ": " + resource_fault_text(fault), event::board_failed, &place);
}

} // namespace

std::string resource_fault_text(const ResourceFault& fault)
{
    switch (fault.status) {
    // mapped is no fault, so its text is empty, as is the text for a value outside the enum.
    case ResourceStatus::mapped:
        break;
    case ResourceStatus::open_failed:
        return "cannot open " + fault.path + ": " + std::strerror(fault.error);
    case ResourceStatus::not_a_file:
        return fault.path + " is not a regular file";
    case ResourceStatus::too_small:
        // A file of 4096 bytes with a minimum of 65536 gives "<path> is 4096 bytes, smaller than
        // 65536".
        return fault.path + " is " + std::to_string(fault.file_size) + " bytes, smaller than "
               + std::to_string(fault.minimum_size);
    case ResourceStatus::map_failed:
        return "cannot map " + fault.path + ": " + std::strerror(fault.error);
    }
    return {};
}

void report_nt_port(const NtPortFault& fault, const BoardPlace& place)
{
    switch (fault.kind) {
    case NtPortFault::Kind::not_answering:
        // An NT port whose COMMAND register reads ffff through setpci is reported as not
        // answering.
        fail(fault.port_bdf + ": does not answer (setpci reads COMMAND as ffff); not enabled", event::board_failed,
             &place);
        break;
    case NtPortFault::Kind::not_enabled:
        fail(fault.port_bdf + ": memory space and bus mastering not enabled (its configuration space reads "
                 "COMMAND as "
                 + (fault.command_register ? hex(*fault.command_register, 4) : std::string("nothing"))
                 + " after setpci's write)",
             event::board_failed, &place);
        break;
    case NtPortFault::Kind::command:
        // The kind command relies on `fault.fault` being set; the fault goes through the shared
        // command report with this board's place.
        report_command_fault(*fault.fault, place);
        break;
    }
}

void report_routing(const RoutingResult& result, const BoardPlace& place)
{
    // Order of precedence: an unusable window ends the report, then a switch that does not answer;
    // only after both come the mismatches and the read-back failure, each adding a failure line.
    if (result.window) {
        switch_window_fault(*result.window, "switch not programmed", place);
        return;
    }
    if (!result.answers) {
        fail(lines::board_and_switch(place) + " does not answer (link word " + hex(nt::not_answering_word)
                 + "); nothing stored",
             event::switch_not_answering, &place);
        return;
    }
    // Each register that did not hold gives its own failure, with the stored and read values as 8
    // hex digits.
    for (const RegisterMismatch& mismatch : result.not_held)
        fail(lines::board_and_switch(place) + ": register 0x" + hex(mismatch.offset) + " stored 0x"
                 + hex(mismatch.expected, 8) + ", reads 0x" + hex(mismatch.actual, 8),
             event::board_failed, &place);
    if (result.read_back)
        fail(lines::board_and_switch(place) + ": stores not read back: " + resource_fault_text(*result.read_back),
             event::board_failed, &place);
}

void report_registers_not_dumped(const ResourceFault& fault, const BoardPlace& place)
{
    switch_window_fault(fault, "registers not dumped", place);
}

void report_no_minor(const std::string& gpu_bdf, const BoardPlace& place)
{
    lines::print("Error: GPU %s has no minor number from the driver; its peer window is not sent.\n",
                 gpu_bdf.c_str());
    fail(gpu_bdf + ": peer window not sent: no minor number from the driver", event::board_failed, &place);
}

void report_ping(const GpuPing& ping, const BoardPlace& place)
{
    if (ping.memory) {
        // A memory fault prints the historic line (a failed open names the GPU's BDF) and a
        // failure, and no word is shown.
        lines::output_line(could_not_open(*ping.memory) ? failed_to_open(ping.gpu_bdf) : mapping_failed);
        fail(ping.gpu_bdf + ": no ping: " + resource_fault_text(*ping.memory), event::board_failed, &place);
        return;
    }
    // A ping that did not reach the driver is said; the word is still
    // shown, as it is.
    if (ping.command)
        report_driver_command(*ping.command, place);
    lines::print("%s read mem 0x40000000: %x\n", ping.gpu_bdf.c_str(), ping.word);
}

void report_board_configured(const BoardPlace& place)
{
    // Journal only: with no journal sender set, a configured board produces no line at all.
    lines::journal_only("Board " + std::to_string(place.index) + " (switch " + place.switch_bdf + ") configured",
                        event::configured, &place);
}

void report_drift_repaired(const std::vector<RegisterMismatch>& drifted, const DriftRepair& repair,
                           const BoardPlace& place)
{
    if (repair.window) {
        switch_window_fault(*repair.window, "drift not repaired", place);
        return;
    }
    // Each drifted register is a warning notice, not a failure, showing the value found and the
    // value stored again.
    for (const RegisterMismatch& found : drifted)
        lines::notice(lines::board_and_switch(place) + ": register 0x" + hex(found.offset) + " held 0x"
                          + hex(found.actual, 8) + " (drift); stored 0x" + hex(found.expected, 8),
                      event::drift_repaired, lines::priority_warning, &place);
    // What still does not hold after the repair is reported as a routing result with a usable
    // window and an answering switch.
    report_routing({std::nullopt, true, repair.not_held, repair.read_back}, place);
}

void report_configuration_in_place(std::size_t boards)
{
    // Also journal only; count_of picks "board" for one and "boards" for any other count.
    lines::journal_only("Configuration already in place on " + lines::count_of(boards, "board", "boards")
                            + "; nothing written",
                        event::already_in_place, nullptr);
}
