// Message boxes through SDL. Tests script the answer instead of showing one.
// Any thread may call; SDL needs no window for a box without a parent.
#pragma once
#include <functional>
#include <string>

namespace os {

enum class MessageBoxKind { kError, kWarning, kInformation };

struct MessageBoxRecord {
  MessageBoxKind kind;
  std::string title;
  std::string text;
};

// Shows a box with one OK button and waits until it is closed. False when no
// box could be shown (no display).
bool ShowMessageBox(MessageBoxKind kind, const std::string& title, const std::string& text);

// Seam: while set, boxes go to the function instead of the screen; its answer
// is ShowMessageBox's.
void SetMessageBoxHandlerForTests(std::function<bool(const MessageBoxRecord&)> handler);

}  // namespace os
