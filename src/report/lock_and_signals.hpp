#pragma once

// What is said of the configuration lock, and of the stop signals and the
// handling of signals a run sets up.

#include "report/channels.hpp"

#include <optional>
#include <string>
#include <vector>

// Why the configuration lock could not be taken: what was wrong with its
// directory or its file, and the errno of a call that failed.
struct LockRefusal {
    enum class Kind {
        not_made,          // the directory could not be made
        not_opened,
        not_examined,
        not_a_directory,
        not_owned_by_root, // the directory
        writable_by_others,
        not_a_root_file,   // the lock file: not a regular file of root's
        not_made_private,
        not_locked,
    };
    std::string path;
    Kind kind;
    int error = 0;
};
void notice_lock_refused(const LockRefusal& refusal);
// `holder`: the process id the lock file names, when it names one.
void notice_waiting_for_lock(std::optional<long> holder);
// The lock file could not be made to name this process.
void report_lock_holder_not_written(int error);

// What a stop signal left undone: boards unconfigured, from `first_left`
// (partly when `first_started`), and whether the node id was sent.
void notice_interruption(const char* signal, const std::vector<BoardPlace>& left, bool first_started,
                         bool node_id_sent, bool boards_known);
// What the process needs of its signals could not be set: a disposition
// (`signal`), or the pipe through which a stop signal wakes a wait (0).
void report_signal_setup(int signal, int error);
