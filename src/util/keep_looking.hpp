#pragma once

#include <chrono>
#include <functional>

// A process that keeps watch (the daemon) must go on looking while it waits
// for something else: a command that takes its time, a driver write that
// hangs until its deadline, the configuration lock another run holds. Those
// waits call look_if_due() and wait no longer than until_next_look() at a
// time, so that a look is never later than one interval plus the look's own
// time. In any other process, nothing is due and the waits are unchanged.

// `look` from now on, every `interval`, beginning one interval from now.
void keep_looking(std::function<void()> look, std::chrono::milliseconds interval);

// Runs the look when it is due (never within itself), and sets the next.
void look_if_due();

// How long a wait may last before the next look is due; `longest` when
// nothing keeps looking.
std::chrono::milliseconds until_next_look(std::chrono::milliseconds longest);
