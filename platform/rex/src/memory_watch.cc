#include "memory_watch.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rex/memory.h"

namespace rex::memory::watch {
namespace {

constexpr int kMaxMemories = 32;
// Each installation on top of a handler that came after ours adds one link.
constexpr int kMaxLinks = 8;

std::atomic<Memory*> g_memories[kMaxMemories];
std::mutex g_install_mutex;
struct sigaction g_next[kMaxLinks];  // what each of our installations replaced
std::atomic<int> g_links{0};
// How deep the current thread is in our own chain: a handler installed after
// ours calls its predecessor, which is ours again; that call goes one link on.
thread_local int t_depth = 0;

void Forward(int sig, siginfo_t* info, void* context, const struct sigaction& next) {
  if ((next.sa_flags & SA_SIGINFO) && next.sa_sigaction) {
    next.sa_sigaction(sig, info, context);
    return;
  }
  if (next.sa_handler == SIG_IGN) return;
  if (next.sa_handler != SIG_DFL && next.sa_handler) {
    next.sa_handler(sig);
    return;
  }
  // The default action: a fault ends the process when the instruction runs
  // again; a signal sent by a process is raised again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

void Handler(int sig, siginfo_t* info, void* context) {
  const int links = g_links.load(std::memory_order_acquire);
  const int depth = t_depth;
  if (depth == 0 && info && (info->si_code == SEGV_ACCERR)) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (auto& slot : g_memories) {
      Memory* memory = slot.load(std::memory_order_acquire);
      if (memory && memory->HandleWriteFault(address)) return;
    }
  }
  // Not ours: the handler our newest installation replaced, or, when that
  // handler called us back, the one before it.
  const int index = links - 1 - depth;
  if (index < 0) {
    struct sigaction dfl {};
    Forward(sig, info, context, dfl);
    return;
  }
  t_depth = depth + 1;
  Forward(sig, info, context, g_next[index]);
  t_depth = depth;
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == Handler;
}

void InstallLocked() {
  const int links = g_links.load(std::memory_order_relaxed);
  if (links >= kMaxLinks) return;
  struct sigaction ours {};
  ours.sa_sigaction = Handler;
  // SA_ONSTACK: on a thread with an alternate stack (the crash handler's) a
  // stack overflow still reaches the crash handler through us.
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  struct sigaction previous {};
  if (sigaction(SIGSEGV, &ours, &previous) != 0) return;
  g_next[links] = previous;
  g_links.store(links + 1, std::memory_order_release);
}

}  // namespace

bool Register(Memory* memory) {
  std::lock_guard lock(g_install_mutex);
  if (g_links.load(std::memory_order_relaxed) == 0) InstallLocked();
  for (auto& slot : g_memories) {
    Memory* expected = nullptr;
    if (slot.compare_exchange_strong(expected, memory)) return true;
  }
  return false;
}

void Unregister(Memory* memory) {
  for (auto& slot : g_memories) {
    Memory* expected = memory;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

void EnsureHandlerFirst() {
  struct sigaction current {};
  if (sigaction(SIGSEGV, nullptr, &current) != 0 || IsOurs(current)) return;
  std::lock_guard lock(g_install_mutex);
  if (sigaction(SIGSEGV, nullptr, &current) == 0 && !IsOurs(current)) InstallLocked();
}

}  // namespace rex::memory::watch
