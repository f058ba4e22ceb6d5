// Starting and watching the main program (and, after an update, the new
// launcher) as a child process in a job that ends with the launcher, plus the
// small command-line and environment helpers of the entry. UI thread only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/process.h"

struct SDL_Window;

namespace launcher {

class GameProcess {
 public:
  // Starts `program` with the arguments text (appended unchanged: it begins
  // with a blank when not empty), suspended in a job, then resumes it. On
  // failure shows "CreateProcess: <errno>" and returns false.
  bool Start(const std::filesystem::path& program, const std::string& arguments);
  bool running();
  // Exit code once ended (0 when it cannot be read).
  uint32_t ExitCode();
  // Waits up to timeout_ms (negative: no limit); true when it has ended.
  bool Wait(int timeout_ms);
  void Close();
  uint32_t id() const { return process_.id(); }
  bool valid() const { return process_.valid(); }
  bool has_job() const { return process_.has_job(); }

 private:
  os::Process process_;
};

// The launcher's own arguments (from the command line text) without those
// that begin with one of `prefixes`, each kept one after a blank.
std::string LauncherArguments(const std::vector<std::string>& prefixes);
std::string LauncherArgumentsOf(const std::string& command_line,
                                const std::vector<std::string>& prefixes);
// The command line after the program name, keeping its leading blank.
std::string ArgumentsText(const std::string& command_line);
// A gamepad button or stick direction that navigates is held (the triggers,
// stick clicks and the right stick do not count). Needs a Dear ImGui frame.
bool ControllerHeld();
// True only when the variable's value is exactly "1".
bool EnvironmentFlag(const char* name);
// The value of `option` in the command line ("--launcher_update_url=" ...).
std::string CommandLineValue(const std::string& command_line, const std::string& option);

// A visible, unowned, non-utility top-level window of process `pid` is on
// the screen (X11). False without a display.
bool FindVisibleWindow(uint32_t pid);

// Gives the launcher's window the keyboard back after the game: raised (a
// window manager activates what is raised), and where no window manager
// runs, given the input focus by the launcher itself: the game's window
// held it and took it along when it went, and nobody else gives it back.
void TakeBackInputFocus(SDL_Window* window);
// Whether the window has the input focus, as the X server says it now
// (SDL's flag follows only once SDL has read the focus event); SDL's own
// answer off X11.
bool HasInputFocus(SDL_Window* window);

}  // namespace launcher
