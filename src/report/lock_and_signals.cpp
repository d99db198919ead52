#include "report/lock_and_signals.hpp"

#include "report/lines.hpp"
#include "report/message_ids.hpp"
#include "util/stop_signals.hpp"

#include <cstring>

void notice_lock_refused(const LockRefusal& refusal)
{
    using Kind = LockRefusal::Kind;
    const auto failed = [&](const char* what) {
        return std::string("cannot be ") + what + ": " + std::strerror(refusal.error);
    };
    std::string reason;
    switch (refusal.kind) {
    case Kind::not_made:
        reason = failed("made");
        break;
    case Kind::not_opened:
        reason = failed("opened");
        break;
    case Kind::not_examined:
        reason = failed("examined");
        break;
    case Kind::not_a_directory:
        reason = "is not a directory";
        break;
    case Kind::not_owned_by_root:
        reason = "is not owned by root";
        break;
    case Kind::writable_by_others:
        reason = "is writable by users other than root";
        break;
    case Kind::not_a_root_file:
        reason = "is not a regular file owned by root";
        break;
    case Kind::not_made_private:
        reason = failed("made private");
        break;
    case Kind::not_locked:
        reason = failed("locked");
        break;
    }
    lines::notice("Error: cannot take the configuration lock: " + refusal.path + " " + reason, event::refused,
                  lines::priority_error);
}

void notice_waiting_for_lock(std::optional<long> holder)
{
    lines::notice("Waiting for the configuration held by "
                      + (holder ? "process " + std::to_string(*holder) : std::string("another process")),
                  event::waiting);
}

void report_lock_holder_not_written(int error)
{
    lines::fail(std::string("cannot write this process's id into the configuration lock: ") + std::strerror(error),
                event::failure);
}

void notice_interruption(const char* signal, const std::vector<BoardPlace>& left, bool first_started,
                         bool node_id_sent, bool boards_known)
{
    std::string undone;
    for (const BoardPlace& place : left) {
        undone += (undone.empty() ? "boards left unconfigured: " : ", ") + std::to_string(place.index)
                  + " (switch " + place.switch_bdf + (&place == &left.front() && first_started ? ", partly)" : ")");
    }
    if (!boards_known)
        undone = "no board looked up yet";
    else if (undone.empty())
        undone = "every board configured";
    lines::notice(std::string("Interrupted by ") + signal + ": " + undone + "; node id "
                      + (node_id_sent ? "sent." : "not sent."),
                  event::interrupted, lines::priority_error);
}

void report_signal_setup(int signal, int error)
{
    lines::fail((signal != 0 ? std::string("cannot set the handling of ") + signal_name(signal)
                             : std::string("cannot make the pipe that a stop signal wakes waits with"))
                    + ": " + std::strerror(error),
                event::failure);
}
