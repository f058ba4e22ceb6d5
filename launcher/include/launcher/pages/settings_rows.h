// The rows of the Settings and Mods pages: the row record every sub-page
// fills, the list they are collected in, and the decisions the list makes
// (which choice a stored index shows, how a step moves it, which row keeps
// the focus). The rows live for one frame. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

struct SettingsRow {
  std::string id;
  std::string label;
  std::string summary;
  std::vector<std::string> choice_notes;
  std::string details;
  std::vector<std::string> choices;
  std::vector<std::string> choice_tags;
  std::vector<bool> tag_plain;
  int32_t selected = 0;
  bool locked = false;
  std::string value_text;
  std::string heading;
  bool indented = false;
  std::string note;
  bool toggle = false;
  int32_t icon = 0;
  std::vector<std::string> info_lines;
  std::function<void(int32_t)> on_choice;
  std::function<void()> on_press;

  // The selected index clamped to the choices (0 without choices).
  int32_t SelectedIndex() const;
  // What the value side shows: value_text while locked, else the selected choice.
  std::string ValueText() const;
  // A row that can change by stepping: unlocked, two choices or more.
  bool Steppable() const;
};

class SettingsRowList {
 public:
  // Appends a row; the pending heading (if any) goes to it and is cleared.
  void Add(SettingsRow row);
  std::string pending_heading;
  std::vector<SettingsRow> rows;
};

// Steps a row's choice by d (wrapping at both ends) from its stored index
// clamped first, then calls on_choice. Returns false (nothing changes) for a
// row that cannot step.
bool StepRow(SettingsRow& row, int d);

// The focused row clamped to 0 .. max(count - 1, 0).
int32_t ClampFocusedRow(int32_t focused, size_t count);

// The text "Reset %s" label: the title's first character in lower case
// when it is an ASCII capital and the language is not German.
std::string ResetLabel(const char* format, const std::string& title, int32_t language);

// The "More info" body: details, else the selected choice's note, else the summary.
std::string InfoBody(const SettingsRow& row);

}  // namespace launcher
