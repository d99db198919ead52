/*
 * Keeps one periodic look in file-wide state: keep_looking sets it up, and waits call look_if_due
 * and until_next_look.
 */
#include "util/keep_looking.hpp"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

std::function<void()> looker;
std::chrono::milliseconds every{0};
Clock::time_point next_look;
bool looking = false;

} // namespace

void keep_looking(std::function<void()> look, std::chrono::milliseconds interval)
{
    looker = std::move(look);
    every = interval;
    next_look = Clock::now() + interval;
}

void look_if_due()
{
    if (!looker || looking || Clock::now() < next_look)
        return;
    looking = true;
    looker();
    looking = false;
    // Steady, without a burst of looks to catch up after a long one.
    next_look += every;
    // With a 1000 ms interval and a 2500 ms look, next_look += 1000 is still in the past, so the
    // next look is set 1000 ms from now.
    if (const Clock::time_point now = Clock::now(); next_look <= now)
        next_look = now + every;
}

std::chrono::milliseconds until_next_look(std::chrono::milliseconds longest)
{
    if (!looker || looking)
        return longest;
    // Rounded up so that a wait never ends before the look is due; an overdue look gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_look - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), longest);
}
