#include "report/daemon.hpp"

#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "util/shell_runner.hpp"

#include <cstring>

void notice_inotify_not_made(int error)
{
    lines::notice(std::string("Error initializing inotify: ") + std::strerror(error), event::refused,
                  lines::priority_error);
}

void notice_dev_not_watched(int error)
{
    lines::notice(std::string("Error adding watch to /dev directory: ") + std::strerror(error), event::refused,
                  lines::priority_error);
}

void notice_events_not_watched(int error)
{
    lines::notice(std::string("Error setting up the wait for inotify events: ") + std::strerror(error),
                  event::refused, lines::priority_error);
}

void notice_events_not_read(int error)
{
    lines::notice(std::string("Error reading inotify events: ")
                      + (error != 0 ? std::strerror(error) : "end of file"),
                  event::failure, lines::priority_error);
}

void print_configuring()
{
    lines::output_line("Configuring...");
}

void notice_nothing_configured()
{
    lines::notice("Nothing is configured in this pass.", event::board_set_changed);
}

std::string configuring_status_text(std::size_t boards)
{
    return "Configuring " + lines::count_of(boards, "board", "boards");
}

std::string pass_status_text(std::size_t boards_held, const PassResult& result, const std::string& clock)
{
    const std::string held = lines::count_of(boards_held, "board", "boards");
    std::string text = "Watching " + held + "; last pass " + clock + ": ";
    if (result.already_in_place)
        return text + "configuration already in place on " + held + "; nothing written";
    if (!result.nothing_configured_because.empty())
        return text + "nothing configured (" + result.nothing_configured_because + ")";
    text += lines::count_of(result.boards_configured, "board", "boards");
    if (result.failures == 0)
        return text + " configured";
    text += ", " + lines::count_of(result.failures, "failure", "failures") + ", see the journal";
    if (result.driver_not_answering)
        text += "; the driver did not answer within " + std::to_string(command_deadline.count()) + " s";
    return text;
}
