/*
 * Starts a program suspended inside a job, resumes it, and then answers for its state and exit
 * code through one process object that a new start closes and reuses. Around that sit text helpers
 * that cut the program name off a command line, drop arguments by prefix or read one option's
 * value. The prefix filter works on what the cutter leaves, and LauncherArguments feeds it the
 * command line of the running process. Two small checks read an environment flag and the held
 * gamepad inputs.
 */
#include "launcher/game_process.h"

#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "launcher/log.h"

namespace launcher {

bool GameProcess::Start(const std::filesystem::path& program, const std::string& arguments) {
  process_.Close();
  os::ProcessStartOptions options;
  options.suspended = true;
  options.in_job = true;
  options.working_folder = program.parent_path();
  int err = 0;
  // Start and Resume share one failure path: a process that was created but could not be resumed
  // is closed as well, and the box shows the error number.
  if (!process_.Start(program, os::SplitCommandLine(arguments), options, &err) ||
      !process_.Resume(&err)) {
    process_.Close();
    ShowErrorBox("CreateProcess: " + std::to_string(err));
    return false;
  }
  return true;
}

bool GameProcess::running() { return process_.Running(); }

// A 0 can mean that the program ended with 0 or that no code could be read.
uint32_t GameProcess::ExitCode() {
  uint32_t code = 0;
  if (!process_.ExitCode(&code)) return 0;
  return code;
}

bool GameProcess::Wait(int timeout_ms) {
  return process_.Wait(timeout_ms) == os::WaitResult::kExited;
}

void GameProcess::Close() { process_.Close(); }

// The separator after the program stays in the result: `"a b.exe" -x` gives ` -x`. A quote that is
// not closed takes the whole line and leaves nothing.
std::string ArgumentsText(const std::string& line) {
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    i = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  return line.substr(i);
}

// Blanks inside quotes do not split an argument. The quotes stay part of it, so a prefix without a
// quote does not match a quoted argument. With the prefix `-x`, `a.exe -x1  "b c"` gives ` "b c"`:
// a single space goes before each argument kept.
std::string LauncherArgumentsOf(const std::string& command_line,
                                const std::vector<std::string>& prefixes) {
  const std::string rest = ArgumentsText(command_line);
  std::string out;
  std::string arg;
  bool quoted = false;
  auto flush = [&] {
    if (arg.empty()) return;
    bool drop = false;
    for (const std::string& p : prefixes)
      if (arg.compare(0, p.size(), p) == 0) drop = true;
    if (!drop) {
      out.push_back(' ');
      out += arg;
    }
    arg.clear();
  };
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      arg.push_back(c);
    } else if ((c == ' ' || c == '\t') && !quoted) {
      flush();
    } else {
      arg.push_back(c);
    }
  }
  flush();
  return out;
}

std::string LauncherArguments(const std::vector<std::string>& prefixes) {
  return LauncherArgumentsOf(os::CurrentCommandLine(), prefixes);
}

bool ControllerHeld() {
  // ImGui::GetIO needs a current context, so without one no input counts as held.
  if (!ImGui::GetCurrentContext()) return false;
  // Dear ImGui 1.86 reports the gamepad through its navigation inputs: the
  // pad, the four face buttons, the shoulders and the left stick.
  static const ImGuiNavInput kHeld[] = {
      ImGuiNavInput_DpadUp,     ImGuiNavInput_DpadDown, ImGuiNavInput_DpadLeft, ImGuiNavInput_DpadRight,
      ImGuiNavInput_Activate,   ImGuiNavInput_Cancel,   ImGuiNavInput_Menu,     ImGuiNavInput_Input,
      ImGuiNavInput_FocusPrev,  ImGuiNavInput_FocusNext, ImGuiNavInput_LStickUp, ImGuiNavInput_LStickDown,
      ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight};
  const ImGuiIO& io = ImGui::GetIO();
  for (ImGuiNavInput n : kHeld)
    if (io.NavInputs[n] > 0.0f) return true;
  return false;
}

bool EnvironmentFlag(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  const size_t len = std::strlen(v);
  return len >= 1 && len <= 63 && std::strcmp(v, "1") == 0;
}

// The option is found as plain text, so it has to bring its own separator: `--dir=` in `--dir="a
// b" -x` gives `a b`. An absent option and an empty value both give an empty text.
std::string CommandLineValue(const std::string& line, const std::string& option) {
  if (line.size() < option.size()) return {};
  const size_t at = line.find(option);
  if (at == std::string::npos) return {};
  size_t start = at + option.size();
  size_t end;
  if (start < line.size() && line[start] == '"') {
    ++start;
    end = line.find('"', start);
  } else {
    end = line.find(' ', start);
  }
  // Without a closing quote or a following space the value runs to the end of the line.
  if (end == std::string::npos) end = line.size();
  return line.substr(start, end - start);
}

}  // namespace launcher
