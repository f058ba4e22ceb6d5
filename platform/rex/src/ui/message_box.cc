/*
 * Asks the player a question through SDL's message box and returns the answer. A handler, if one
 * is set, replaces the box entirely; otherwise the request is turned into SDL buttons whose ids
 * are the answer values themselves. When no button press comes back, the request's default answer
 * is returned.
 */
#include "rex/ui/message_box.h"

#include <SDL2/SDL.h>

#include <mutex>

#include "rex/logging.h"

namespace rex::ui {
namespace {
std::mutex g_handler_mutex;
MessageBoxHandler& Handler() {
  static auto* handler = new MessageBoxHandler();
  return *handler;
}

const char* AnswerName(MessageAnswer a) {
  switch (a) {
    case MessageAnswer::kOk: return "OK";
    case MessageAnswer::kYes: return "Yes";
    case MessageAnswer::kNo: return "No";
  }
  return "?";
}
}  // namespace

void SetMessageBoxHandlerForTesting(MessageBoxHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  Handler() = std::move(handler);
}

MessageAnswer ShowMessageBox(const MessageBoxRequest& request) {
  {
    // The handler is copied under the lock and called without it, so it may take its time or set
    // another handler.
    MessageBoxHandler handler;
    {
      std::lock_guard lock(g_handler_mutex);
      handler = Handler();
    }
    if (handler) return handler(request);
  }
  uint32_t flags = request.icon == MessageIcon::kError     ? SDL_MESSAGEBOX_ERROR
                   : request.icon == MessageIcon::kWarning ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
  SDL_MessageBoxButtonData buttons[2] = {};
  int count = 0;
  if (request.buttons == MessageButtons::kOk) {
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                  static_cast<int>(MessageAnswer::kOk), "OK"};
    count = 1;
  } else {
    // Return picks the default answer, while Escape always means No. With a default of No, the
    // second button therefore carries both flags.
    bool yes_default = request.default_answer == MessageAnswer::kYes;
    buttons[0] = {yes_default ? static_cast<uint32_t>(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) : 0u,
                  static_cast<int>(MessageAnswer::kYes), "Yes"};
    buttons[1] = {(yes_default ? 0u : static_cast<uint32_t>(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT)) |
                      SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                  static_cast<int>(MessageAnswer::kNo), "No"};
    count = 2;
  }
  SDL_MessageBoxData data = {};
  data.flags = flags;
  data.title = request.caption.c_str();
  data.message = request.text.c_str();
  data.numbuttons = count;
  data.buttons = buttons;
  int pressed = -1;
  // The button id converts straight back to a MessageAnswer. SDL reports -1 when the box closes
  // without a button, which is why a successful call still needs the check on pressed.
  if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed >= 0) return static_cast<MessageAnswer>(pressed);
  // No display (or no message box support): the player cannot answer, so the
  // default button stands; the text is in the log for whoever reads it.
  REX_LOG_INFO("core", "Message box not shown ({}): {}: {} [answered {}]", SDL_GetError(), request.caption,
               request.text, AnswerName(request.default_answer));
  return request.default_answer;
}

}  // namespace rex::ui
