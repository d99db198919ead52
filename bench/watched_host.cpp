/*
 * Builds a fake host of boards that the simulated driver serves, starts the daemon and waits until
 * it is ready, and reads back the record its watch leaves under the host's root.
 * start_watching_daemon relies on recorded_watch to know that the first record exists.
 */
#include "watched_host.hpp"

#include <stdexcept>

namespace bench {

void add_watched_boards(FakeHost& host, int boards)
{
    for (int index = 0; index < boards; ++index) {
        BoardSpec board = board_spec(index);
        // Served windows let the driver count every opening that could store into a board.
        board.window_served = true;
        host.add_board(board);
    }
    host.set_node_file("0\n");
    host.create_in_dev("norvane0");
}

std::unique_ptr<RunningTool> start_watching_daemon(FakeHost& host, const std::vector<std::string>& environment,
                                                   const std::string& program)
{
    RunOptions options;
    options.program = program;
    if (!environment.empty()) {
        // The daemon gets its NAME=value settings through env run before it, so they reach only
        // the daemon.
        options.wrapper = {"/usr/bin/env"};
        options.wrapper.insert(options.wrapper.end(), environment.begin(), environment.end());
    }
    auto daemon = host.start({"--daemon"}, options);
    // The wait also ends if the daemon exits; running() then throws with its stderr.
    if (!wait_until([&] { return daemon->waiting_for_events() || !daemon->running(); }, 120s)
        || !daemon->running())
        throw std::runtime_error("the daemon did not start waiting for events\n" + daemon->err());
    // Only this build's tool is required to leave a record.
    if (program == KA720_TOOL && !wait_until([&] { return recorded_watch(host).has_value(); }, 20s))
        throw std::runtime_error("the daemon left no record of its watch");
    return daemon;
}

std::string watch_record_file(const FakeHost& host)
{
    return host.root() + watch_record_path;
}

std::optional<WatchRecord> recorded_watch(const FakeHost& host)
{
    return parse_watch_record(read_text(watch_record_file(host)));
}

} // namespace bench
