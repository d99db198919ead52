#pragma once

// What the daemon's watch says between its passes: each link's transitions,
// a switch that stops answering and answers again, a configuration drifted
// and put back (or left alone). Each is a line on standard output and, under
// systemd, a journal entry of its own kind with what it is about as fields.

#include "pci/resource_file.hpp"
#include "report/channels.hpp"
#include "switch/register_check.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One NT port's link: its board, its number on the board, the GPU it serves
// and the NT port's function.
struct PortPlace {
    BoardPlace board;
    std::size_t port;
    std::string gpu;
    std::string nt_port;
};

void report_link_down(const PortPlace& place, uint32_t link_word);
void report_link_up(const PortPlace& place, uint32_t link_word, double down_seconds);

// A switch that reads all ones (`window` none), or whose window cannot be
// read: the watch leaves it alone until it answers again.
void report_switch_not_watched(const BoardPlace& place, const std::optional<ResourceFault>& window);
void report_switch_answers_again(const BoardPlace& place);

// What a drifted configuration is: registers that no longer hold the
// program's values, and NT ports found disabled.
struct Drift {
    std::vector<RegisterMismatch> registers;
    std::vector<std::string> disabled_ports;

    bool empty() const { return registers.empty() && disabled_ports.empty(); }
};
// Seen with repairs off (KA720_REPAIR=no).
void report_drift_not_repaired(const BoardPlace& place, const Drift& drift);
// Put back: the registers stored (and read back) and the ports enabled
// again; what did not hold is a failure of its own.
void report_configuration_repaired(const BoardPlace& place, const Drift& drift);
// Drifted again after `repairs` repairs within the hour: left alone.
void report_repair_limit_reached(const BoardPlace& place, std::size_t repairs);

// The watch's record for the status program could not be written.
void notice_watch_record_not_written(const std::string& path, int error);
