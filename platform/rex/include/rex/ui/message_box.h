// Message boxes for the player: SDL's message box when a display is there;
// without one the message goes to the log and the default button counts as
// the answer, so a program started without a display still ends cleanly.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace rex::ui {

enum class MessageIcon { kInfo, kWarning, kError };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

struct MessageBoxRequest {
  std::string caption;
  std::string text;
  MessageIcon icon = MessageIcon::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
  // The button Enter presses (and the answer when no box can be shown).
  MessageAnswer default_answer = MessageAnswer::kOk;
};

MessageAnswer ShowMessageBox(const MessageBoxRequest& request);

// Tests script the answers: the handler sees every request instead of SDL.
// An empty handler restores the real boxes.
using MessageBoxHandler = std::function<MessageAnswer(const MessageBoxRequest&)>;
void SetMessageBoxHandlerForTesting(MessageBoxHandler handler);

}  // namespace rex::ui
