/*
 * Sends readiness, status and watchdog messages to systemd through sd_notify, and stamps each pass
 * status with the local wall-clock time.
 */
#include "daemon/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace {

std::string clock_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[16] = "";
    // When the time cannot be converted, the text stays empty and the status carries no time.
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void notify(const std::string& state)
{
    // Nothing to do without systemd, and nothing to report when it is gone.
    (void)sd_notify(0, state.c_str());
}

} // namespace

void tell_ready(std::size_t boards, const PassResult& start)
{
    // Readiness and the first status go in one message.
    notify("READY=1\nSTATUS=" + pass_status_text(boards, start, clock_now()));
}

void tell_configuring(std::size_t boards)
{
    notify("STATUS=" + configuring_status_text(boards));
}

void tell_pass_done(std::size_t boards_held, const PassResult& result)
{
    notify("STATUS=" + pass_status_text(boards_held, result, clock_now()));
}

void tell_alive()
{
    static uint64_t watchdog_usec = 0;
    // As statics, these are set at the first call, so the watchdog is asked about only once per
    // process.
    static const bool watched = sd_watchdog_enabled(0, &watchdog_usec) > 0;
    static std::chrono::steady_clock::time_point last{};
    if (!watched)
        return;
    const auto now = std::chrono::steady_clock::now();
    // With WatchdogSec=20s, watchdog_usec is 20000000, so pings are at least 5 s apart.
    if (now - last < std::chrono::microseconds(watchdog_usec / 4))
        return;
    last = now;
    notify("WATCHDOG=1");
}
