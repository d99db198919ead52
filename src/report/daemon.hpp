#pragma once

// What the daemon says of itself: its set-up, its passes, and the status
// line systemctl shows.

#include <cstddef>
#include <string>

// The daemon's set-up and its events' read.
void notice_inotify_not_made(int error);
void notice_dev_not_watched(int error);
void notice_events_not_watched(int error);
void notice_events_not_read(int error);

void print_configuring();
void notice_nothing_configured();

// What a daemon pass came to, for the service manager's status line.
struct PassResult {
    std::size_t boards_configured = 0;
    bool already_in_place = false; // at start: nothing written, nothing sent
    std::size_t failures = 0;
    std::string nothing_configured_because; // set when the pass configured nothing
    bool driver_not_answering = false;      // an access to the driver timed out
};
// systemd's STATUS= texts: "Configuring 2 boards", and after a pass (the
// one at start included), with the time it ended, "Watching 2 boards; last
// pass 14:02:11: 2 boards configured", or "...: configuration already in
// place on 2 boards; nothing written", or "...: 2 boards, 1 failure, see the
// journal", or "...: nothing configured (why)", with "; the driver did not
// answer within 10 s" after an access to the driver timed out.
std::string configuring_status_text(std::size_t boards);
std::string pass_status_text(std::size_t boards_held, const PassResult& result, const std::string& clock);
