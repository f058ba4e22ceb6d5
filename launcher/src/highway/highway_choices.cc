// The highway picture choices of the options record.
#include "launcher/highway/highway_choices.h"

#include <algorithm>
#include <cstdlib>

#include "fsv/bar_list.h"
#include "launcher/highway/picture_folder.h"
#include "launcher/pages/settings_game_rows.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The steps hold percentages as text, so "85" gives 0.85. The fallback applies when the key is
// unknown or has no steps; a text that does not start with a number gives 0.
double StepValue(const Options& o, const char* key, double fallback) {
  const std::string text = SteppedOptionText(o, key);
  return text.empty() ? fallback : std::strtod(text.c_str(), nullptr) / 100.0;
}

}  // namespace

bool FitsPictureList(std::string_view name) { return fsv::FitsBarList(name); }

// The search ignores ASCII letter case, so toggling "Sky.png" removes a stored "sky.png" instead
// of adding a second entry.
void Options::ToggleFavoriteHighway(std::string_view name) {
  if (!FitsPictureList(name)) return;
  auto& list = fsvelvetine_highway_favorites;
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& f) { return SamePictureName(f, name); });
  if (it != list.end())
    list.erase(it);
  else
    list.emplace_back(name);
}

// An empty result means the picture has no darkening of its own; MakeHighwayLook then takes the
// general setting.
std::string Options::HighwayImageDim(std::string_view name) const {
  for (const auto& [n, dim] : fsvelvetine_highway_image_dims)
    if (SamePictureName(n, name)) return dim;
  return {};
}

// The old entry goes first in either case, so a name has at most one value afterwards and an empty
// value simply clears it.
void Options::SetHighwayImageDim(std::string_view name, std::string_view value) {
  if (!FitsPictureList(name)) return;
  auto& dims = fsvelvetine_highway_image_dims;
  dims.erase(std::remove_if(dims.begin(), dims.end(), [&](const auto& p) { return SamePictureName(p.first, name); }),
             dims.end());
  if (!value.empty()) dims.emplace_back(std::string(name), std::string(value));
}

void Options::AddRecentHighway(std::string_view name) {
  if (!FitsPictureList(name)) return;
  auto& recent = launcher_highway_recent;
  // Taking the name out before putting it in front moves a picture used again to the top instead
  // of listing it twice. The cut below then drops the oldest names.
  recent.erase(std::remove_if(recent.begin(), recent.end(), [&](const std::string& r) { return SamePictureName(r, name); }),
               recent.end());
  recent.insert(recent.begin(), std::string(name));
  if (recent.size() > kRecentPicturesKept) recent.resize(kRecentPicturesKept);
}

void Options::ResetHighway() {
  const StoredOptions defaults;
  // The folder goes back to default_highway_folder, while the fields below take the values of a
  // fresh StoredOptions.
  fsvelvetine_highway_folder = default_highway_folder;
  fsvelvetine_highway_image = defaults.fsvelvetine_highway_image;
  fsvelvetine_highway_random_from = defaults.fsvelvetine_highway_random_from;
  fsvelvetine_highway_dim = defaults.fsvelvetine_highway_dim;
  ResetGroups(*this, {7, 9});
}

// stepped_options runs parallel to SteppedOptions(), so the row's index finds the stored step. An
// unknown key or a row without steps gives an empty text.
std::string SteppedOptionText(const Options& options, const char* key) {
  if (!key) return {};
  const auto& rows = SteppedOptions();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::string_view(rows[i].key) != key) continue;
    const auto& steps = rows[i].choices;
    if (steps.empty()) return {};
    const int32_t last = static_cast<int32_t>(steps.size()) - 1;
    // A stored step outside the row's range takes the nearest end: with five steps, 9 reads the
    // last one and -1 the first.
    return steps[static_cast<size_t>(std::clamp(options.stepped_options[i], 0, last))];
  }
  return {};
}

std::string HighwayPictureLabel(const Options& options, const TextTable& texts) {
  const std::string& image = options.fsvelvetine_highway_image;
  if (image.empty()) return texts[text::kOriginal];
  if (image == kRandomPicture) return texts[text::kRandom];
  return image;
}

// "35" becomes "35 %". The labels are checked because a std::string must not be built from a null
// pointer.
std::string DarkeningText(const char* off, const char* automatic, std::string_view value) {
  if (value.empty() || value == "off") return off ? off : "";
  if (value == "auto") return automatic ? automatic : "";
  return std::string(value) + " %";
}

PreviewParameters MakeHighwayLook(const Options& o, const PictureFolder* folder, std::string_view name) {
  PreviewParameters p;
  p.scale = StepValue(o, "fsvelvetine_highway_scale", 1.0);
  p.length = StepValue(o, "fsvelvetine_highway_length", 1.0);
  p.perspective = StepValue(o, "fsvelvetine_highway_perspective", 1.0);
  const int keep = game::ToggleIndex("fsvelvetine_highway_keep_speed");
  // A negative index means there is no such toggle, and the speed is then not kept.
  p.keep_speed = keep >= 0 && o.game_toggles[static_cast<size_t>(keep)];
  p.opacity = static_cast<float>(StepValue(o, "fsvelvetine_highway_opacity", 1.0));
  p.dark = SteppedOptionText(o, "fsvelvetine_highway_style") == "dark";
  p.dim_factor = 1.0f;
  if (!name.empty() && folder) {
    const int i = folder->IndexOf(name);
    // A picture the folder does not list counts as brightness 0, which "auto" leaves undarkened.
    const float brightness = i >= 0 ? folder->entries()[static_cast<size_t>(i)].brightness : 0.0f;
    std::string darkening = o.HighwayImageDim(name);
    // The picture's own darkening goes before the general one.
    if (darkening.empty()) darkening = o.fsvelvetine_highway_dim;
    p.dim_factor = DarkeningFactor(darkening, brightness);
  }
  return p;
}

}  // namespace launcher
