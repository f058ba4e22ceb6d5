// Opening a file, folder or address with the desktop's default program
// (xdg-open). The call does not wait for the program.
#pragma once
#include <functional>
#include <string>

namespace os {

// False when xdg-open could not be started or answered that the desktop
// could not open the target.
bool OpenWithShell(const std::string& target);

// Seam: while set, targets go to the function instead of xdg-open.
void SetShellHandlerForTests(std::function<bool(const std::string&)> handler);

}  // namespace os
