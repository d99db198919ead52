// One daemon keeping watch over 10 boards every tenth of a second for ten
// thousand looks on the test bench, as it does for months: a link of a board
// goes down and comes back every ten looks (each port of each board in
// turn), and every 500 looks a board loses a register of its configuration,
// which the daemon puts back (two a board, under its limit of three an
// hour). Its looks are counted from what it tells systemd's watchdog at each
// one. It ends with status 1 when a transition was not counted exactly (each
// is held until the record shows it, or for 10 s), a repair was not made,
// descriptors, threads or children moved from what they were after the
// first 100 looks, or VmRSS or VmHWM grew by more than 256 KiB from then.
// Needs root.

#include "daemon_soak.hpp"
#include "machine.hpp"
#include "watched_host.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using bench::FakeHost;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int boards = 10;
constexpr int looks_per_flap = 10;
constexpr int looks_per_repair = 500;
constexpr int warm_up_looks = 100;
constexpr int sample_every = 100;  // looks
constexpr int shown_every = 1000;  // looks, in the table
constexpr long growth_limit_kib = 256;
constexpr auto shown_within = 10s; // a change not in the record by then was missed

std::string today()
{
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

// The looks of the daemon, counted from its WATCHDOG=1 messages.
class LookCounter {
public:
    explicit LookCounter(const FakeHost& host)
        : socket_(bench::notify_socket(host)), reader_([this] {
              while (!stop_) {
                  if (socket_.next(100ms) == "WATCHDOG=1")
                      ++looks_;
              }
          })
    {
    }
    ~LookCounter()
    {
        stop_ = true;
        reader_.join();
    }
    LookCounter(const LookCounter&) = delete;
    LookCounter& operator=(const LookCounter&) = delete;

    int looks() const { return looks_; }

    // Waits until the daemon has looked `count` times in all.
    void wait_for(int count) const
    {
        if (!bench::wait_until([&] { return looks_ >= count; }, 60s + (count - looks_) * 1s, 5ms))
            throw std::runtime_error("the daemon stopped looking after " + std::to_string(looks_.load()) + " looks");
    }

private:
    bench::NotifySocket socket_;
    std::atomic<int> looks_{0};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The daemon between two looks: a look's WATCHDOG=1 has just come, and the
// socket it was sent through may not be closed yet.
bench::ResourceSample quiet_sample(const bench::RunningTool& daemon, const LookCounter& counter)
{
    std::this_thread::sleep_for(50ms);
    return bench::take_sample(daemon, counter.looks());
}

struct PortTally {
    uint64_t down = 0;
    uint64_t up = 0;
};

struct Soak {
    std::vector<std::array<PortTally, 2>> made = std::vector<std::array<PortTally, 2>>(boards);
    std::vector<uint64_t> repairs_made = std::vector<uint64_t>(boards);
    std::size_t changes = 0; // window openings for writing that are ours, not the daemon's
    std::vector<std::string> miscounted;
    double slowest_shown = 0; // seconds from a change to the record showing it
    double slowest_repair = 0;
};

// Waits for the record to show `reached`, then checks that it shows `exact`.
template <typename Reached, typename Exact>
void expect_in_record(const FakeHost& host, Soak& soak, const std::string& what, Reached reached, Exact exact)
{
    const auto changed = Clock::now();
    std::optional<WatchRecord> record;
    const bool shown = bench::wait_until(
        [&] {
            record = bench::recorded_watch(host);
            return record && reached(*record);
        },
        shown_within, 5ms);
    soak.slowest_shown = std::max(soak.slowest_shown, std::chrono::duration<double>(Clock::now() - changed).count());
    if (!shown || !exact(*record))
        soak.miscounted.push_back(what + (shown ? ": counted more than once" : ": not in the record within 10 s"));
}

void flap(FakeHost& host, Soak& soak, int number)
{
    const std::size_t board = static_cast<std::size_t>(number % boards);
    const std::size_t port = static_cast<std::size_t>(number / boards % 2);
    const std::string& switch_bdf = host.boards()[board].switch_port;
    PortTally& made = soak.made[board][port];
    const auto counted = [board, port](const WatchRecord& record) { return record.boards[board].ports[port]; };
    const std::string what = "flap " + std::to_string(number + 1) + " (board " + std::to_string(board) + " port "
                             + std::to_string(port) + ")";

    host.set_switch_word(switch_bdf, bench::nt_link_words[port].offset, 0);
    ++soak.changes;
    ++made.down;
    expect_in_record(
        host, soak, what + " down", [&](const WatchRecord& record) { return counted(record).down_transitions >= made.down; },
        [&](const WatchRecord& record) { return counted(record).down_transitions == made.down; });
    host.set_switch_word(switch_bdf, bench::nt_link_words[port].offset, bench::nt_link_words[port].up);
    ++soak.changes;
    ++made.up;
    expect_in_record(
        host, soak, what + " up", [&](const WatchRecord& record) { return counted(record).up_transitions >= made.up; },
        [&](const WatchRecord& record) { return counted(record).up_transitions == made.up; });
}

void lose_a_register(FakeHost& host, Soak& soak, std::size_t board)
{
    const std::string& switch_bdf = host.boards()[board].switch_port;
    const uint32_t held = host.switch_word(switch_bdf, bench::configured_register);
    const auto cleared = Clock::now();
    host.set_switch_word(switch_bdf, bench::configured_register, 0);
    ++soak.changes;
    const uint64_t repairs = ++soak.repairs_made[board];
    const std::string what = "repair " + std::to_string(repairs) + " of board " + std::to_string(board);
    if (!bench::wait_until([&] { return host.switch_word(switch_bdf, bench::configured_register) == held; },
                           shown_within, 5ms))
        soak.miscounted.push_back(what + ": the register was not put back within 10 s");
    soak.slowest_repair = std::max(soak.slowest_repair, std::chrono::duration<double>(Clock::now() - cleared).count());
    expect_in_record(
        host, soak, what, [&](const WatchRecord& record) { return record.boards[board].repairs >= repairs; },
        [&](const WatchRecord& record) { return record.boards[board].repairs == repairs; });
    // The board's windows go to the driver again under the lock; then it is over.
    bench::wait_until([&] { return host.configuration_lock_free(); }, shown_within);
}

// Whatever the final record shows that the soak did not make.
void compare_final_record(const WatchRecord& record, Soak& soak)
{
    for (std::size_t board = 0; board < static_cast<std::size_t>(boards); ++board) {
        const BoardCounts& counts = record.boards[board];
        for (std::size_t port = 0; port < 2; ++port) {
            const PortCounts& shown = counts.ports[port];
            const PortTally& made = soak.made[board][port];
            if (shown.down_transitions != made.down || shown.up_transitions != made.up)
                soak.miscounted.push_back("board " + std::to_string(board) + " port " + std::to_string(port) + ": "
                                          + std::to_string(made.down) + " flaps made, the record shows "
                                          + std::to_string(shown.down_transitions) + " down and "
                                          + std::to_string(shown.up_transitions) + " up");
        }
        if (counts.repairs != soak.repairs_made[board] || counts.drift_seen != soak.repairs_made[board])
            soak.miscounted.push_back("board " + std::to_string(board) + ": " + std::to_string(soak.repairs_made[board])
                                      + " registers lost, the record shows " + std::to_string(counts.drift_seen)
                                      + " drifts and " + std::to_string(counts.repairs) + " repairs");
    }
}

} // namespace

// ka720-watch-soak [LOOKS]: 10000 looks unless given, a flap every 10 and a
// register lost every 500 (at most three a board).
int main(int argc, char** argv)
{
    try {
        const int looks_wanted = argc > 1 ? std::stoi(argv[1]) : 10000;
        const int flaps = looks_wanted / looks_per_flap;
        const int repairs = std::min(looks_wanted / looks_per_repair, 3 * boards);
        const int flaps_per_repair = repairs > 0 ? flaps / repairs : 0;

        FakeHost host;
        bench::add_watched_boards(host, boards);
        const LookCounter counter(host);
        // A watchdog whose quarter is shorter than the interval: every look tells it.
        auto daemon = bench::start_watching_daemon(
            host, {"KA720_WATCH_INTERVAL=0.1", "NOTIFY_SOCKET=" + bench::notify_socket(host), "WATCHDOG_USEC=200000"});
        const auto started = Clock::now();
        counter.wait_for(warm_up_looks);
        bench::SoakRecord record;
        record.samples.push_back(quiet_sample(*daemon, counter));
        const auto writes_before = host.driver().window_writes();
        const std::size_t commands_before = host.driver_commands().size();

        Soak soak;
        int repairs_done = 0;
        for (int number = 0; number < flaps; ++number) {
            if (flaps_per_repair > 0 && number % flaps_per_repair == 0 && repairs_done < repairs)
                lose_a_register(host, soak, static_cast<std::size_t>(repairs_done++ % boards));
            flap(host, soak, number);
            counter.wait_for(warm_up_looks + (number + 1) * looks_per_flap);
            if ((number + 1) * looks_per_flap % sample_every == 0)
                record.samples.push_back(quiet_sample(*daemon, counter));
        }
        // A few looks more, so that nothing changes in the record after it is read.
        counter.wait_for(counter.looks() + 5);
        const std::optional<WatchRecord> final_record = bench::recorded_watch(host);
        if (!final_record)
            throw std::runtime_error("no record of the watch at the end");
        compare_final_record(*final_record, soak);
        const auto writes_after = host.driver().window_writes();
        const std::size_t daemon_openings = writes_after.openings - writes_before.openings - soak.changes;
        const std::size_t commands_sent = host.driver_commands().size() - commands_before;
        const double duration = std::chrono::duration<double>(Clock::now() - started).count();
        const int looks = counter.looks();
        daemon->terminate(SIGTERM);

        const std::vector<std::string> unsteady = bench::unsteady_samples(record, "look");
        const bench::ResourceSample& baseline = record.samples.front();
        long rss_growth = 0;
        long hwm_growth = 0;
        for (const bench::ResourceSample& taken : record.samples) {
            rss_growth = std::max(rss_growth, taken.resident_kib - baseline.resident_kib);
            hwm_growth = std::max(hwm_growth, taken.peak_resident_kib - baseline.peak_resident_kib);
        }

        std::printf("## The daemon's watch: a soak\n\n");
        std::printf("Machine: %s; %s; %.0f s in all. One `ka720-optical --daemon` keeping watch over %d boards every "
                    "0.1 s:\n\n",
                    bench::machine().c_str(), today().c_str(), duration, boards);
        std::printf("- looks: %d, counted from the WATCHDOG=1 the daemon tells systemd at each (WATCHDOG_USEC=200000, "
                    "whose quarter is shorter than the interval);\n",
                    looks);
        std::printf("- flaps: %d, one every %d looks after the first %d, each port of each board in turn, each state "
                    "held until the record showed it (the slowest after %.0f ms);\n",
                    flaps, looks_per_flap, warm_up_looks, soak.slowest_shown * 1000.0);
        std::printf("- registers lost: %d, one every %d flaps, on each board in turn (%d a board at most), each put "
                    "back within %.0f ms at the slowest; meanwhile the daemon's openings of the switches' windows "
                    "for writing: %zu, its commands to the driver: %zu.\n\n",
                    repairs, flaps_per_repair, (repairs + boards - 1) / boards, soak.slowest_repair * 1000.0,
                    daemon_openings, commands_sent);
        std::printf("Taken every %d looks from look %d on, the first being the baseline; shown every %d:\n\n",
                    sample_every, baseline.events, shown_every);
        std::printf("| looks | descriptors | threads | children | VmRSS (KiB) | since the baseline | VmHWM (KiB) | "
                    "since the baseline |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        int next_shown = 0;
        for (const bench::ResourceSample& taken : record.samples) {
            if (&taken != &baseline && &taken != &record.samples.back() && taken.events < next_shown)
                continue;
            next_shown = (taken.events / shown_every + 1) * shown_every;
            std::printf("| %d | %zu | %zu | %zu | %ld | %+ld | %ld | %+ld |\n", taken.events, taken.descriptors.size(),
                        taken.threads, taken.children.size(), taken.resident_kib,
                        taken.resident_kib - baseline.resident_kib, taken.peak_resident_kib,
                        taken.peak_resident_kib - baseline.peak_resident_kib);
        }
        std::printf("\n");
        if (unsteady.empty())
            std::printf("Descriptors, threads and children as at the baseline at all %zu samples; no zombie.\n",
                        record.samples.size());
        else
            std::printf("Not as at the baseline at %zu of %zu samples, the first and the last:\n\n- %s\n- %s\n\n",
                        unsteady.size(), record.samples.size(), unsteady.front().c_str(), unsteady.back().c_str());
        std::printf("Memory: VmRSS grew by %ld KiB at most, VmHWM by %ld KiB (limit %ld KiB).\n", rss_growth,
                    hwm_growth, growth_limit_kib);
        if (soak.miscounted.empty())
            std::printf("Every transition and repair counted exactly: the record shows down transitions %d, up "
                        "transitions %d, repairs %d, as made.\n",
                        flaps, flaps, repairs);
        else
            std::printf("Not counted as made (%zu), the first and the last:\n\n- %s\n- %s\n",
                        soak.miscounted.size(), soak.miscounted.front().c_str(), soak.miscounted.back().c_str());
        const bool steady = unsteady.empty() && rss_growth <= growth_limit_kib && hwm_growth <= growth_limit_kib;
        return steady && soak.miscounted.empty() && looks >= looks_wanted ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ka720-watch-soak: %s\n", error.what());
        return 1;
    }
}
