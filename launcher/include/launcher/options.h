// The launcher's options record: what fsvelvetine_options.toml carries (the
// stored part) and the machine facts the pages need (the transient part).
// Built once at start-up by LoadOptions, then owned by the App; UI thread only.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

using Size = std::pair<int32_t, int32_t>;  // width, height

struct MonitorInfo {
  std::string name;
  bool primary = false;
  int32_t width = 0, height = 0;
  int32_t work_left = 0, work_top = 0, work_right = 0, work_bottom = 0;
  int32_t dpi = 96;
  std::vector<Size> modes;  // distinct 32-bit modes, largest first
  int32_t refresh = 60;
};

struct AdapterInfo {
  std::string name;  // at most 255 bytes, cut at a character boundary
  std::string id;    // "%04X:%04X" vendor:device
};

inline constexpr int kGameToggleCount = 7;
inline constexpr int kSteppedOptionCount = 6;
inline constexpr int kKeybindCount = 24;
inline constexpr double kAspect16x9 = 16.0 / 9.0;

struct GameToggleRow {
  const char* key;
  bool default_value;
  int group;
  const char* related_key;  // nullptr when none
};
struct SteppedOptionRow {
  const char* key;
  std::vector<const char*> choices;
  int default_index;
  int group;
  const char* suffix;  // nullptr when none
  bool quoted;
  const char* governed_by;  // nullptr when none
};
const std::array<GameToggleRow, kGameToggleCount>& GameToggleRows();
const std::array<SteppedOptionRow, kSteppedOptionCount>& SteppedOptions();

struct QualityRow {
  const char* text;
  double ratio;
};
const std::array<QualityRow, 6>& QualityTable();

struct GameLanguageRow {
  int32_t value;
  const char* name;
};
const std::array<GameLanguageRow, 5>& GameLanguages();

// The highway darkening values.
const std::array<const char*, 8>& HighwayDimValues();

// The stored part of the options record.
struct StoredOptions {
  int32_t monitor = 1;
  int32_t display_mode = 1;  // 0 exclusive, 1 borderless, 2 window
  int32_t launcher_window_width = 1280;
  int32_t launcher_window_height = 720;
  int32_t launcher_render_scale = 0;
  int32_t fsvelvetine_frame_rate = 60;
  bool launcher_any_frame_rate = false;
  int32_t anisotropic_override = 5;
  bool use_vulkan = false;
  bool vsync = true;
  bool native_x_renderer = true;
  int32_t native_x_renderer_antialiasing = 0;
  double aspect = 0.0;
  int32_t resolution_lines = 0;
  int32_t native_x_renderer_scaling = 0;
  int32_t launcher_upscaling_quality = 2;
  int32_t native_x_renderer_sharpness = 0;
  int32_t user_language = 1;
  std::array<bool, kGameToggleCount> game_toggles{};
  std::array<int32_t, kSteppedOptionCount> stepped_options{4, 0, 3, 0, 0, 0};
  bool audio_wasapi_exclusive = false;
  std::string audio_output_device;
  int32_t audio_channels = 0;
  int32_t audio_volume = 100;
  bool audio_mute_unfocused = false;
  std::string gpu_adapter;
  bool debug_hotkeys = false;
  std::string fsvelvetine_highway_folder;
  std::string default_highway_folder;
  std::string fsvelvetine_highway_image;
  bool fsvelvetine_highway_random_from = false;
  std::vector<std::string> fsvelvetine_highway_favorites;
  std::string fsvelvetine_highway_dim = "off";
  std::vector<std::pair<std::string, std::string>> fsvelvetine_highway_image_dims;
  std::vector<std::string> launcher_highway_recent;
  bool mnk_mode = false;
  bool mnk_mouse = false;
  float mnk_sensitivity = 1.0f;
  std::array<std::string, kKeybindCount> keybinds;
  std::string gamepad_remap;
  std::string gamepad_device_remap;
  std::string gamepad_whammy_calibration;
  std::string gamepad_tilt_calibration;
  int32_t launcher_language = 0;
  bool launcher_check_updates = true;
  bool launcher_beta_updates = false;
  int64_t launcher_last_update_check = 0;
  bool launcher_ui_fullscreen = true;
  bool launcher_ui_maximized = false;
  int32_t launcher_ui_width = 0;
  int32_t launcher_ui_height = 0;

  StoredOptions();  // the defaults (keybinds and toggles from their tables)
};

struct Options : StoredOptions {
  // Transient part: never stored.
  std::vector<MonitorInfo> monitors;  // primary first; never empty after loading
  std::vector<AdapterInfo> adapters;
  bool adapters_listed = true;  // false until the list is in (it is made after the first frame)
  std::vector<Size> window_sizes;  // largest first
  int32_t dpi = 96;
  bool vulkan_available = false;
  std::filesystem::path path;
  // What was wrong with the options file found at start-up, whose values
  // were then not used; empty when it was read or there was none. Such a
  // file stays as it is until an option changes: the first Write sets it
  // aside under a name of its own, and the writes the launcher makes of its
  // own accord (the window's state, the update check's time) wait.
  std::string damaged_file;

  // Takes the stored part of `stored`, leaving this record's transient part.
  void TakeStored(StoredOptions&& stored) { static_cast<StoredOptions&>(*this) = std::move(stored); }

  const MonitorInfo& ChosenMonitor() const;
  Size OutputSize() const;
  Size EffectiveRenderScale() const;
  void SnapFrameRate();
  void RefreshForMonitor();
  void ResetKeyboardAndMouse();
  // Every game toggle and stepped option of the listed groups to its table
  // default; nothing else changes.
  static void ResetGroups(Options& options, std::initializer_list<int> groups);
  bool IsFavoriteHighway(std::string_view name) const;
  // The highway pictures' lists (names compared without regard to ASCII
  // case). A name that no list can hold (FitsPictureList) is never added.
  // None of them saves.
  void ToggleFavoriteHighway(std::string_view name);
  std::string HighwayImageDim(std::string_view name) const;
  void SetHighwayImageDim(std::string_view name, std::string_view value);
  void AddRecentHighway(std::string_view name);
  // The Mods: Highway sub-page's reset: folder, picture, random source and
  // darkening, and the highway's shape and look; the lists stay.
  void ResetHighway();

  // Writes the whole file at `path` (temporary name, then moved over). A
  // damaged file found at start-up is first set aside, and kept there when
  // that fails (the write then fails too).
  bool Write();
  // The file's text as Write puts it on disk.
  std::string Serialize() const;
};

// The ordered key map of the options reader.
class KeyValues {
 public:
  std::map<std::string, std::string> values;

  bool Has(const std::string& key) const { return values.count(key) != 0; }
  const std::string& Raw(const std::string& key) const;
  int32_t GetInt(const std::string& key, int32_t def) const;
  bool GetBool(const std::string& key, bool def) const;
  double GetNumber(const std::string& key, double def) const;
  std::string GetString(const std::string& key) const;
};

// Reads one file into `map` (later keys replace earlier ones).
void ReadKeyValueFile(const std::filesystem::path& path, KeyValues& map);
// Reads the options file into `map` when it is whole TOML, as the main
// program reads it too. Returns what is wrong with a file that is there but
// cannot be used (nothing is then added); empty when it was read or is not
// there.
std::string ReadOptionsFile(const std::filesystem::path& path, KeyValues& map);
// Reads text as ReadKeyValueFile reads a file.
void ReadKeyValueText(std::string_view text, KeyValues& map);
StoredOptions ParseOptions(const KeyValues& map, int32_t dpi);
Options LoadOptions(const std::filesystem::path& launcher_folder);

std::string TrimSpaces(std::string_view text);
// The options' lists of names (fsv/bar_list.h).
std::string JoinBar(const std::vector<std::string>& items);
std::vector<std::string> SplitBar(std::string_view text);
int32_t DefaultGameLanguage();
// Seam: the primary language id of the user's UI language (0x07 German, ...).
void SetUserLanguageForTests(int primary_language);  // negative: real value
int UserPrimaryLanguage();

// Keybinds.
const std::array<const char*, kKeybindCount>& KeybindNames();
std::string KeybindDefault(int index);

// Displays and adapters.
std::vector<MonitorInfo> ListMonitors();
std::vector<AdapterInfo> ListAdapters();
std::vector<Size> WindowSizesFor(const MonitorInfo& monitor, Size current);

// Sizes.
Size InternalSize(Size output, double aspect, int32_t lines);
int32_t QualityLines(Size output, double aspect, int32_t quality);
std::vector<int32_t> QualityChoices(int32_t scaling_mode, Size output, double aspect);
int32_t ValidResolutionScale(int32_t scaling_mode, int32_t quality, Size output, double aspect);
std::vector<int32_t> InternalResolutionChoices(Size output, double aspect, int32_t current_lines);
Size AutoRenderScale(Size output);
double SharpnessValue(int32_t scaling_mode, int32_t step);

// Display choices.
double EffectiveAspect(Size size, double aspect);
bool SameAspect(double a, double b);
std::string AspectName(double x);
const std::vector<std::pair<int32_t, int32_t>>& FrameRateChoices();

}  // namespace launcher
