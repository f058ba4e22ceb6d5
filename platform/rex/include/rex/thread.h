// Thread naming and sleeping. Linux keeps 15 bytes of a thread's name; the
// full name is kept here so logs and tests see what the program named the
// thread.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace rex::thread {
void set_current_thread_name(std::string_view name);
// The full name given to the calling thread, or "" when it has none.
std::string current_thread_name();

// Sleeps the calling thread until `duration` has passed on the monotonic
// clock. The deadline is fixed when the call starts and the wait is for that
// absolute time, so signals that interrupt it do not shorten it and repeated
// waits do not add up rounding. It never ends early; it may end late by the
// system's timer slack (tens of microseconds). Zero or negative returns at
// once.
void PreciseSleep(std::chrono::microseconds duration);
}  // namespace rex::thread
