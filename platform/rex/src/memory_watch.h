// The process-wide write-fault handler behind guest memory's write watching.
// One SIGSEGV handler serves every rex::memory::Memory that watches pages: it
// asks each of them whether the faulting address is one of its watched pages
// and, when none claims it, hands the signal on to the handler that was
// installed before it (the crash handler, or the default action).
#pragma once

namespace rex::memory {
class Memory;
}

namespace rex::memory::watch {

// Adds a memory to the handler's list (installing the handler the first
// time). False when the list is full.
bool Register(Memory* memory);
void Unregister(Memory* memory);
// Puts the handler back on top when another SIGSEGV handler was installed
// after it, keeping that one as the next in the chain.
void EnsureHandlerFirst();

}  // namespace rex::memory::watch
