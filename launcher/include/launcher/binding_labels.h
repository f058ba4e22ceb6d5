// Fixed, translated tables beside the UI texts: the binding label sets (what
// each game control of a keyboard, a guitar or a controller plays, as the
// Controls page lists them) and the 62 supplementary texts per language
// (game options, highway options, install texts). Chosen by the launcher's
// language id: 3 German, 4 French, 5 Spanish, 6 Italian, anything else
// English. Built once, read-only afterwards, any thread.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace launcher {

struct BindingLabel {
  int32_t input = 0;             // row of the 24-row keybind table
  const char* glyph = "";        // key-cap text; empty for the fret rows
  uint32_t colour = 0x2A2A30;    // 0xRRGGBB
  const char* label = "";
  const char* hint = nullptr;    // the controller input it stands for, or none
};

struct BindingLabelGroup {
  const char* title = "";
  std::vector<BindingLabel> labels;
};

using BindingLabelSet = std::array<BindingLabelGroup, 3>;

const BindingLabelSet& KeyboardBindingLabels(int32_t language);
const BindingLabelSet& GuitarBindingLabels(int32_t language);
const BindingLabelSet& ControllerBindingLabels(int32_t language);

inline constexpr int kExtraTextCount = 62;
using ExtraTextTable = std::array<const char*, kExtraTextCount>;

// Slots of the extra-text table.
namespace extra {
inline constexpr int kWelcomeTitle = 0;
inline constexpr int kWelcomeText = 1;
inline constexpr int kToggleLabel = 2;      // + 2 j, summary + 1
inline constexpr int kToggleDetails = 16;   // + j
inline constexpr int kSteppedLabel = 23;    // + 2 i, summary + 1
inline constexpr int kSteppedDetails = 35;  // + i
inline constexpr int kSteppedChoice = 41;   // + 2 i (+ 1 for the second choice)
inline constexpr int kReadyTitle = 53;
inline constexpr int kReadyText = 54;
inline constexpr int kReadyHint = 55;
inline constexpr int kExtractingTitle = 56;
inline constexpr int kExtractingText = 57;
inline constexpr int kStrumOnFretLabel = 58;
inline constexpr int kStrumOnFretHelp = 59;
}  // namespace extra

// Every slot holds a text; an empty one ("") has none, in every language alike.
const ExtraTextTable& ExtraTexts(int32_t language);

}  // namespace launcher
