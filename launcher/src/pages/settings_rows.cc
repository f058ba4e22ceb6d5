// Row decisions of the Settings and Mods pages.
#include "launcher/pages/settings_rows.h"

#include <algorithm>

#include "launcher/strings.h"

namespace launcher {

int32_t SettingsRow::SelectedIndex() const {
  // Without this return the upper bound below would be -1, under the lower bound, which std::clamp
  // does not allow.
  if (choices.empty()) return 0;
  return std::clamp<int32_t>(selected, 0, static_cast<int32_t>(choices.size()) - 1);
}

std::string SettingsRow::ValueText() const {
  if (locked) return value_text;
  if (choices.empty()) return value_text;
  return choices[static_cast<size_t>(SelectedIndex())];
}

bool SettingsRow::Steppable() const { return !locked && choices.size() >= 2; }

void SettingsRowList::Add(SettingsRow row) {
  if (!pending_heading.empty()) {
    row.heading = std::move(pending_heading);
    // A moved-from string has no guaranteed content, so the clear is what keeps this heading off
    // the next row.
    pending_heading.clear();
  }
  rows.push_back(std::move(row));
}

bool StepRow(SettingsRow& row, int d) {
  if (!row.Steppable()) return false;
  // A stored index outside the list steps from the choice it shows, so the
  // clamp comes before the wrap; the modulo then always sees 0 .. n-1.
  const int32_t n = static_cast<int32_t>(row.choices.size());
  const int32_t from = row.SelectedIndex();
  // With three choices, stepping by -1 from 0 gives -1 % 3 = -1, and adding n makes it 2, the last
  // choice.
  row.selected = ((from + d) % n + n) % n;
  if (row.on_choice) row.on_choice(row.selected);
  return true;
}

int32_t ClampFocusedRow(int32_t focused, size_t count) {
  const int32_t last = count == 0 ? 0 : static_cast<int32_t>(count) - 1;
  return std::clamp<int32_t>(focused, 0, last);
}

std::string ResetLabel(const char* format, const std::string& title, int32_t language) {
  std::string t = title;
  // Just a leading ASCII capital is lowered, so an accented first letter in UTF-8 stays as it is.
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z' && language != kLanguageGerman)
    t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return FormatText(format, 96, t.c_str());
}

std::string InfoBody(const SettingsRow& row) {
  if (!row.details.empty()) return row.details;
  if (!row.choice_notes.empty()) {
    // Choices beyond the last note share it: with two notes, index 3 shows note 1.
    const size_t i = std::min<size_t>(static_cast<size_t>(row.SelectedIndex()), row.choice_notes.size() - 1);
    return row.choice_notes[i];
  }
  return row.summary;
}

}  // namespace launcher
