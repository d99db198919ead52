#include "daemon/service_manager.hpp"

#include "util/shell_runner.hpp"

#include <systemd/sd-daemon.h>

#include <ctime>

namespace {

std::string boards_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " board" : " boards");
}

std::string clock_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[16] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void notify(const std::string& state)
{
    // Nothing to do without systemd, and nothing to report when it is gone.
    (void)sd_notify(0, state.c_str());
}

std::string pass_status_text(std::size_t boards_held, const PassResult& result,
                             const std::string& clock)
{
    std::string text = "Watching " + boards_text(boards_held) + "; last pass " + clock + ": ";
    if (!result.nothing_configured_because.empty())
        return text + "nothing configured (" + result.nothing_configured_because + ")";
    text += boards_text(result.boards_configured);
    if (result.failures == 0)
        return text + " configured";
    text += ", " + std::to_string(result.failures) + (result.failures == 1 ? " failure" : " failures")
            + ", see the journal";
    if (result.driver_not_answering)
        text += "; the driver did not answer within " + std::to_string(command_deadline.count()) + " s";
    return text;
}

} // namespace

void tell_ready(std::size_t boards)
{
    notify("READY=1\nSTATUS=Watching " + boards_text(boards) + "; no pass yet");
}

void tell_configuring(std::size_t boards)
{
    notify("STATUS=Configuring " + boards_text(boards));
}

void tell_pass_done(std::size_t boards_held, const PassResult& result)
{
    notify("STATUS=" + pass_status_text(boards_held, result, clock_now()));
}
