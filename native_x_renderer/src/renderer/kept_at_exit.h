// Static storage for the renderer core's objects that its renderer thread
// uses. Such an object is made at static initialisation and destroyed at
// normal exit, unless a renderer thread was left running by then
// (CommandQueue::Stop detaches one that is still inside a command a second
// after it was asked to stop): then the object is kept, whole, until the
// process ends, so that the thread never runs into its destruction.
#pragma once
#include <new>

#include "renderer/command_queue.h"

namespace native_x_renderer {

template <typename T>
class KeptAtExit {
 public:
  KeptAtExit() { new (storage_) T(); }
  ~KeptAtExit() {
    if (!CommandQueue::AnyDetached()) get().~T();
  }
  KeptAtExit(const KeptAtExit&) = delete;
  KeptAtExit& operator=(const KeptAtExit&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace native_x_renderer
