// Thread naming. Linux keeps 15 bytes of a thread's name; the full name is
// kept here so logs and tests see what the program named the thread.
#pragma once
#include <string>
#include <string_view>

namespace rex::thread {
void set_current_thread_name(std::string_view name);
// The full name given to the calling thread, or "" when it has none.
std::string current_thread_name();
}  // namespace rex::thread
