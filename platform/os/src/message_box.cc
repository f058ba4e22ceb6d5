/*
 * Shows a message box through SDL, or hands it to a handler if one is set; the mutex guards that
 * shared handler.
 */
#include "os/message_box.h"

#include <SDL2/SDL.h>

#include <mutex>

namespace os {
namespace {

std::mutex g_mutex;
std::function<bool(const MessageBoxRecord&)> g_handler;

}  // namespace

bool ShowMessageBox(MessageBoxKind kind, const std::string& title, const std::string& text) {
  std::function<bool(const MessageBoxRecord&)> handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  // Runs on a copy outside the lock, so the handler may itself set another one without deadlock.
  if (handler) return handler({kind, title, text});
  Uint32 flags = kind == MessageBoxKind::kError     ? SDL_MESSAGEBOX_ERROR
                 : kind == MessageBoxKind::kWarning ? SDL_MESSAGEBOX_WARNING
                                                    : SDL_MESSAGEBOX_INFORMATION;
  return SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), nullptr) == 0;
}

void SetMessageBoxHandlerForTests(std::function<bool(const MessageBoxRecord&)> handler) {
  std::lock_guard lock(g_mutex);
  // An empty function brings SDL back.
  g_handler = std::move(handler);
}

}  // namespace os
