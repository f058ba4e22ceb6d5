// Alternate signal stacks for every thread. A thread that overflows its
// stack can run its SIGSEGV handler only on a stack of its own set aside in
// advance, and sigaltstack() is per thread: the crash handler's own call
// covers one thread. So every thread the process starts (ours, the C++
// library's, SDL's, the drivers') gets one here: pthread_create is wrapped
// and each new thread sets its stack up before it runs its function.
#include "os/crash_dump.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace os {
namespace {

// Room for the dump writer (backtrace, formatting) on top of the kernel's
// signal frame.
constexpr size_t kStackSize = 64 * 1024;

// The calling thread's stack, released when the thread ends. Released only
// while it is still the one in place: a sanitizer runtime may have taken it
// over (and freed it) already.
struct ThreadStack {
  void* mapping = nullptr;
  size_t mapping_size = 0;
  void* usable = nullptr;
  ~ThreadStack() {
    if (!mapping) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return;
    if ((current.ss_flags & SS_DISABLE) != 0 || current.ss_sp != usable) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) == 0) ::munmap(mapping, mapping_size);
  }
};
thread_local ThreadStack t_stack;

}  // namespace

namespace signal_stack_detail {

struct Start {
  void* (*function)(void*);
  void* argument;
};

void* StartWithStack(void* p) {
  const Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  EnsureAlternateSignalStack();
  return start.function(start.argument);
}

}  // namespace signal_stack_detail

bool EnsureAlternateSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) return true;  // one is in place
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A guard page below the stack: a handler that overflows it faults.
  const size_t size = kStackSize + page;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size);
    return false;
  }
  t_stack.mapping = mapping;
  t_stack.mapping_size = size;
  t_stack.usable = stack.ss_sp;
  return true;
}

}  // namespace os

// ThreadSanitizer must see every thread start through its own pthread_create;
// the next definition after ours bypasses it, and the threads it does not
// know crash in its first instrumented call. Its builds do without the
// alternate stacks (they run no crash tests).
#if !defined(__SANITIZE_THREAD__)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (!real) return EAGAIN;
  auto* start = new (std::nothrow) os::signal_stack_detail::Start{function, argument};
  if (!start) return real(thread, attributes, function, argument);
  const int result = real(thread, attributes, &os::signal_stack_detail::StartWithStack, start);
  if (result != 0) delete start;
  return result;
}
#endif
