#include "rex/thread.h"

#include <pthread.h>

namespace rex::thread {
namespace {
thread_local std::string t_name;
}
void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string cut = t_name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}
std::string current_thread_name() { return t_name; }
}  // namespace rex::thread
