#include "mods/highway_images.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "fsv/bar_list.h"
#include "fsv/utf.h"
#include "mods/hook_support.h"
#include "rex/cvar_var.h"

namespace fsvelvetine::highway {
namespace {

namespace fs = std::filesystem;

rex::cvar::Var<std::string> folder_setting(
    "fsvelvetine_highway_folder", "FSVelvetine",
    "The folder of the note highway's pictures (the launcher's gallery): PNG, JPEG, BMP or TGA, any size (stretched "
    "over the highway). Empty: none",
    "");
rex::cvar::Var<std::string> image_setting(
    "fsvelvetine_highway_image", "FSVelvetine",
    "The note highway's picture: a file of fsvelvetine_highway_folder, \"<random>\" for a random one at each song, or "
    "empty for the game's own",
    "");
rex::cvar::Var<std::string> random_from_setting(
    "fsvelvetine_highway_random_from", "FSVelvetine",
    "Where a random highway picture comes from: \"all\" the folder's, or \"favorites\" (fsvelvetine_highway_favorites; "
    "all when none of them is there)",
    "all");
rex::cvar::Var<std::string> favorites_setting(
    "fsvelvetine_highway_favorites", "FSVelvetine",
    "The favorite highway pictures, file names separated by | (a | within a name written \\|)", "");
rex::cvar::Var<std::string> dim_setting(
    "fsvelvetine_highway_dim", "FSVelvetine",
    "Bright highway pictures darkened toward black, for every picture: \"off\", \"auto\" (only as much as a picture is "
    "bright) or a brightness in percent (90-40)",
    "off");
rex::cvar::Var<std::string> image_dims_setting(
    "fsvelvetine_highway_image_dims", "FSVelvetine",
    "Pictures with a darkening of their own: name:value separated by | (value as fsvelvetine_highway_dim)", "");

constexpr uint64_t kHighwayTextures[14] = {
    0xB311F0858344B883ull, 0x47EB5BF24CF78FBEull, 0x62065606BEADBB22ull, 0xCFEAB1F5B37D5BD9ull,
    0xF82BAFB98E44ABC7ull, 0x3452F9C82296C39Cull, 0xCCF1FC7F01AC2C08ull, 0x22FE5CF3AC2E7F39ull,
    0xDE7B142C4655052Aull, 0x69A82E417E3A9BEBull, 0x7C1C42DCF5CF1AA2ull, 0xE1912705ABB6BB22ull,
    0xC27B0C8F71EA82C0ull, 0x28FDF66EEF08F381ull,
};
constexpr int64_t kSongStartGapNs = 3'000'000'000;

struct PictureState {
  std::mutex mutex;
  fs::path folder;
  std::vector<std::string> choices;
  std::vector<std::pair<std::string, std::string>> dims;
  std::string global_dim;
  std::atomic<bool> random{false};
  std::mt19937 engine{static_cast<uint32_t>(NowNs())};
  std::string current;
  std::string next;
  int64_t last_song_start = 0;
};

std::mutex state_creation;
std::unique_ptr<PictureState>& StateSlot() {
  static std::unique_ptr<PictureState> slot;
  return slot;
}
PictureState& State() {
  static std::atomic<PictureState*> created{nullptr};
  PictureState* s = created.load(std::memory_order_acquire);
  if (s) return *s;
  std::lock_guard lock(state_creation);
  auto& slot = StateSlot();
  if (!slot) slot = std::make_unique<PictureState>();
  created.store(slot.get(), std::memory_order_release);
  return *slot;
}

bool IsPictureName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = fsv::AsciiLower(std::string_view(name).substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tga";
}

fs::path Join(const fs::path& folder, const std::string& name) { return folder / fs::path(name); }

float DimForLocked(PictureState& st, const std::string& name) {
  const std::string lowered = fsv::AsciiLower(name);
  const std::string* value = &st.global_dim;
  for (const auto& [pic, v] : st.dims) {
    if (fsv::AsciiLower(pic) == lowered) {
      value = &v;
      break;
    }
  }
  return BrightnessOf(*value);
}

void ShowLocked(PictureState& st, const std::string& name) {
  st.current = name;
  const float brightness = DimForLocked(st, name);
  const fs::path path = Join(st.folder, name);
  const Services& services = CurrentServices();
  for (uint64_t hash : kHighwayTextures) services.set_texture_replacement(hash, path, brightness);
  if (brightness < 0.0f) {
    MODS_LOG_INFO("[mods] the highway's picture: {} ({})", name, "darkened automatically");
  } else if (brightness < 1.0f) {
    MODS_LOG_INFO("[mods] the highway's picture: {} ({})", name,
                  fmt::format("darkened to {:.0f} %", brightness * 100.0f));
  } else {
    MODS_LOG_INFO("[mods] the highway's picture: {} ({})", name, "as it is");
  }
}

std::string PickRandomLocked(PictureState& st, const std::string& excluded) {
  if (st.choices.empty()) return "";
  if (st.choices.size() == 1) return st.choices.front();
  std::uniform_int_distribution<size_t> pick(0, st.choices.size() - 1);
  for (int i = 0; i < 8; ++i) {
    const std::string& name = st.choices[pick(st.engine)];
    if (name != excluded) return name;
  }
  return st.choices.front() != excluded ? st.choices.front() : st.choices.back();
}

void PreloadNextLocked(PictureState& st) {
  st.next = PickRandomLocked(st, st.current);
  CurrentServices().preload_texture_replacement(Join(st.folder, st.next), DimForLocked(st, st.next));
}

void SetUpRandomLocked(PictureState& st, const std::string& folder_text) {
  std::vector<std::string> listed;
  std::error_code ec;
  for (fs::directory_iterator it(st.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;  // follows links; folders are not pictures
    std::string name = it->path().filename().string();
    if (IsPictureName(name)) listed.push_back(std::move(name));
  }
  std::sort(listed.begin(), listed.end());

  st.choices.clear();
  if (fsv::AsciiLower(*random_from_setting) == "favorites") {
    for (const std::string& favorite : fsv::SplitBarList(*favorites_setting)) {
      const std::string wanted = fsv::AsciiLower(favorite);
      for (const std::string& name : listed) {
        if (fsv::AsciiLower(name) == wanted) {
          st.choices.push_back(name);
          break;
        }
      }
    }
    if (st.choices.empty()) MODS_LOG_INFO("[mods] the highway's pictures: no favorite in the folder, any picture");
  }
  if (st.choices.empty()) st.choices = listed;
  if (st.choices.empty()) {
    MODS_LOG_WARN("[mods] the highway's pictures: none in {}", folder_text);
    return;
  }
  st.random.store(true, std::memory_order_release);
  MODS_LOG_INFO("[mods] the highway's picture: a random one of {} at each song", st.choices.size());
  ShowLocked(st, PickRandomLocked(st, ""));
  PreloadNextLocked(st);
}

}  // namespace

float BrightnessOf(const std::string& value) {
  if (value.empty() || value == "off") return 1.0f;
  if (value == "auto") return -1.0f;
  float v = static_cast<float>(std::atoi(value.c_str())) / 100.0f;
  if (v > 1.0f) return 1.0f;
  return std::max(v, 0.1f);
}

void Configure() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  const std::string image = *image_setting;
  const std::string folder_text = *folder_setting;
  if (image.empty() || folder_text.empty()) return;
  st.folder = fs::path(folder_text);
  st.global_dim = fsv::AsciiLower(*dim_setting);
  st.dims.clear();
  for (const std::string& piece : fsv::SplitBarList(*image_dims_setting)) {
    size_t colon = piece.rfind(':');
    if (colon == std::string::npos) continue;
    st.dims.emplace_back(piece.substr(0, colon), fsv::AsciiLower(std::string_view(piece).substr(colon + 1)));
  }
  std::error_code ec;
  if (!fs::is_directory(st.folder, ec)) {
    MODS_LOG_WARN("[mods] the highway's pictures: no folder {}", folder_text);
    return;
  }
  if (image == "<random>") {
    SetUpRandomLocked(st, folder_text);
    return;
  }
  const fs::path file = Join(st.folder, image);
  std::error_code file_ec;
  if (fs::exists(file, file_ec) && !fs::is_directory(file, file_ec)) {
    ShowLocked(st, image);
  } else {
    MODS_LOG_WARN("[mods] the highway's picture {} is not in {}", image, folder_text);
  }
}

bool RandomEnabled() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  return st.random.load(std::memory_order_relaxed);
}

void PickAtSongStart() {
  PictureState& st = State();
  if (!st.random.load(std::memory_order_acquire)) return;
  std::lock_guard lock(st.mutex);
  const int64_t now = NowNs();
  const int64_t since = now - st.last_song_start;
  st.last_song_start = now;
  if (since > kSongStartGapNs && !st.next.empty()) {
    ShowLocked(st, st.next);
    PreloadNextLocked(st);
  }
}

std::vector<std::string> ChoiceListForTesting() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  return st.choices;
}
std::string CurrentPictureForTesting() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  return st.current;
}
std::string NextPictureForTesting() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  return st.next;
}
float DimForTesting(const std::string& name) {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  return DimForLocked(st, name);
}
void ResetForTesting() {
  PictureState& st = State();
  std::lock_guard lock(st.mutex);
  st.folder.clear();
  st.choices.clear();
  st.dims.clear();
  st.global_dim.clear();
  st.random.store(false);
  st.current.clear();
  st.next.clear();
  st.last_song_start = 0;
}

}  // namespace fsvelvetine::highway
