#pragma once

#include <cstddef>
#include <string>

// What the daemon tells systemd (Type=notify): that it is ready, once its
// watch on /dev is in place and its boards are looked up, and what it is
// doing, for `systemctl status`. Outside systemd (no NOTIFY_SOCKET) nothing
// is sent, so a daemon run by hand behaves as before.
void tell_ready(std::size_t boards);
void tell_configuring(std::size_t boards);

// The result of a pass, with the time it ended.
struct PassResult {
    std::size_t boards_configured = 0;
    std::size_t failures = 0;
    std::string nothing_configured_because; // set when the pass configured nothing
    bool driver_not_answering = false;      // a write to the driver timed out
};
// "Watching 2 boards; last pass 14:02:11: 2 boards configured", or "...: 2
// boards, 1 failure, see the journal", or "...: nothing configured (why)",
// and "; the driver did not answer within 10 s" after a write to it timed out.
void tell_pass_done(std::size_t boards_held, const PassResult& result);
