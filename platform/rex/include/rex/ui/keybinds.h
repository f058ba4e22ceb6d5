// Key binds: named actions that run when their key is pressed in a window of
// the program. Each bind is also a text setting of the same name holding the
// key's name, so players can move it in the configuration files.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace rex::ui {

// Registers the bind. `default_key` is a key name as SDL spells it ("F5").
// `repeat`: run again while the key is held. False when the name is taken.
bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool repeat);
void UnregisterBind(std::string_view name);

// Runs the actions bound to the key (called by the windows' input handling).
// Returns how many ran.
int DispatchKeyDown(std::string_view key_name, bool is_repeat);

}  // namespace rex::ui
