#pragma once

#include "report/daemon.hpp"

#include <cstddef>

// What the daemon tells systemd (Type=notify): that it is ready, once its
// watch on /dev is in place, its boards are looked up and its configuration
// at start is done (with what that did), and what it is doing, for `systemctl status` (the texts are report's). Outside systemd
// (no NOTIFY_SOCKET) nothing is sent, so a daemon run by hand behaves as
// before.
void tell_ready(std::size_t boards, const PassResult& start);
void tell_configuring(std::size_t boards);
// The result of a pass, with the time it ended.
void tell_pass_done(std::size_t boards_held, const PassResult& result);
// The watch looked: systemd's watchdog (WatchdogSec=) is told the daemon is
// alive, at most every quarter of its time.
void tell_alive();
