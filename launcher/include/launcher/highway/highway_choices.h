// The highway's picture choices as the pages read them: the text of a
// stepped option, the label of the chosen picture, the darkening shown to
// the player, and the preview's parameters for a picture. The lists'
// operations are members of the options record (options.h). UI thread only.
#pragma once
#include <string>
#include <string_view>

#include "launcher/highway/highway_preview.h"
#include "launcher/options.h"
#include "launcher/strings.h"

namespace launcher {

class PictureFolder;

// The value stored for the random picture and for the game's own.
inline constexpr const char* kRandomPicture = "<random>";
// Recently chosen pictures kept.
inline constexpr size_t kRecentPicturesKept = 12;

// Whether a picture name can go into the options' lists (fsv/bar_list.h):
// every name but one ending in a backslash, which no picture's name does.
bool FitsPictureList(std::string_view name);
// The chosen step's text of a stepped option by its exact key (the index
// clamped into the steps); empty for a null or unknown key.
std::string SteppedOptionText(const Options& options, const char* key);
// "Original" for the game's own picture, "Random" for "<random>", else the
// stored name as it is.
std::string HighwayPictureLabel(const Options& options, const TextTable& texts);
// A darkening value as the player reads it: the off text for "" and "off",
// the automatic text for "auto", else the value and " %".
std::string DarkeningText(const char* off, const char* automatic, std::string_view value);
// The preview's parameters for a picture name (empty: the game's own).
PreviewParameters MakeHighwayLook(const Options& options, const PictureFolder* folder, std::string_view name);

}  // namespace launcher
