// fsvelvetine_options.toml: the reader's key map, its typed readings, the
// parse into the stored options, and the writer. The main program reads the
// same file as TOML, so every string the writer puts out is a valid TOML
// basic string.
#include <fcntl.h>  // AT_FDCWD
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fsv/bar_list.h"
#include "fsv/file_write.h"
#include "fsv/toml_write.h"
#include "fsv/utf.h"
#include "launcher/log.h"
#include "launcher/options.h"

namespace launcher {
namespace {

// Raw hands out a reference to this for a missing key, so it must outlive every caller.
const std::string kEmpty;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The number at the start of `text` (strtod rules, C locale); false when
// none can be read or it is not finite.
bool LeadingNumber(const std::string& text, double* value, size_t* used = nullptr) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  // 60fps gives 60 with used at 2; inf, nan and an overflowing 1e999 are refused. On false *value
  // is untouched, so callers set their fallback first.
  if (end == begin || !std::isfinite(v)) return false;
  *value = v;
  if (used) *used = static_cast<size_t>(end - begin);
  return true;
}

// Takes 1.50 but not 60fps. *value may have changed even when the answer is false, so it counts
// only after true.
bool CompleteNumber(const std::string& text, double* value) {
  size_t used = 0;
  return !text.empty() && LeadingNumber(text, value, &used) && used == text.size();
}

// The limits are tested before the cast, as casting a double outside the int32_t range is
// undefined in C++.
int32_t ClampToInt32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// v × num / den rounded to the nearest integer, in 64 bits and clamped, so a
// hand-edited size cannot overflow.
int32_t ScaleRounded(int32_t v, int32_t num, int32_t den) {
  // A 1280 wide window read at 144 dpi becomes 1280 × 144 / 96 = 1920 pixels; Serialize swaps the
  // two factors and gets 1280 back.
  if (den <= 0) den = 96;
  const double r = std::round(static_cast<double>(v) * num / den);
  return ClampToInt32(r);
}

// Why `text` is not a TOML document, with the line; empty when it is one.
std::string TomlError(std::string_view text) {
#if TOML_EXCEPTIONS
  // With TOML_EXCEPTIONS on, toml++ throws on a bad document; with it off, the result itself tests
  // false. Both ways give the same form of text.
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::string(e.description()) + " at line " + std::to_string(e.source().begin.line);
  }
  return {};
#else
  const toml::parse_result parsed = toml::parse(text);
  if (parsed) return {};
  return std::string(parsed.error().description()) + " at line " + std::to_string(parsed.error().source().begin.line);
#endif
}

// Moves a damaged options file to "<file>.damaged-<unix seconds>" (then
// "-2", "-3", …), never over another file. True when it is gone from its
// place (also when it had gone already).
bool SetDamagedFileAside(const std::filesystem::path& path) {
  const std::string base = path.string() + ".damaged-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the test for an existing name and the move one step, so a file made
    // in between cannot be overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      Log("options: the damaged %s was set aside as %s", path.c_str(), aside.c_str());
      return true;
    }
    if (errno == ENOENT) return true;
    // A taken name leads to the next suffix, up to -99; any other error ends the search.
    if (errno != EEXIST) break;
  }
  Log("options: the damaged %s could not be set aside (%s): it is not written over", path.c_str(),
      std::strerror(errno));
  return false;
}

}  // namespace

// ---- key map ----

std::string TrimSpaces(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Flattens the text into one map: b under [a] is stored as a_b, and a later line or a second file
// replaces an earlier value for the same key. Lines without = are skipped rather than reported.
void ReadKeyValueText(std::string_view text, KeyValues& map) {
  std::string section;
  bool first = true;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    // The last line may lack its newline; pos then lands past the end and the loop stops after
    // this line.
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (first) {
      // A UTF-8 byte order mark can stand only here; left in, it would become part of the first
      // key.
      first = false;
      if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
          static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
        line.erase(0, 3);
    }
    // Cut a comment: "#" outside quotes. Inside quotes a backslash escapes
    // the next character, so an escaped quote does not end the string.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted && c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == '#' && !quoted) {
        // From name = "a#b" # note this keeps name = "a#b" and a space, which the trim below
        // removes.
        line.resize(i);
        break;
      }
    }
    line = TrimSpaces(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = TrimSpaces(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimSpaces(std::string_view(line).substr(0, eq));
    std::string value = TrimSpaces(std::string_view(line).substr(eq + 1));
    // Takes the outer quotes off but leaves escapes for GetString. The size test keeps a lone
    // quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    map.values[section.empty() ? key : section + "_" + key] = std::move(value);
    if (nl == text.size()) break;
  }
}

// Has no TOML check, unlike ReadOptionsFile, so a file with a bad line still gives its readable
// ones. An unreadable file leaves the map as it was.
void ReadKeyValueFile(const std::filesystem::path& path, KeyValues& map) {
  std::string bytes, reason;
  if (!fsv::ReadFileWhole(path, bytes, fsv::kSettingsFileLimit, &reason)) {
    // A missing file is the first start; anything else is worth a line.
    if (reason != "not found") Log("options: %s not read: %s", path.c_str(), reason.c_str());
    return;
  }
  ReadKeyValueText(bytes, map);
}

// Gives the reason the file could not be used, or an empty string when it was read or is not
// there. The map is filled only after the whole text has parsed.
std::string ReadOptionsFile(const std::filesystem::path& path, KeyValues& map) {
  std::string bytes, reason;
  if (!fsv::ReadFileWhole(path, bytes, fsv::kSettingsFileLimit, &reason))
    return reason == "not found" ? std::string() : reason;
  // The main program takes the file as TOML and uses none of it when it does
  // not parse; the launcher does the same, so both start from the same
  // values and the file's remains are not taken for the player's choices.
  std::string error = TomlError(bytes);
  if (!error.empty()) return error;
  ReadKeyValueText(bytes, map);
  return {};
}

// The text as stored, escapes included. A missing key and an empty value look alike here, and the
// reference lasts only as long as the entry does.
const std::string& KeyValues::Raw(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? kEmpty : it->second;
}

// Reads the leading digits: 60fps gives 60, 1.9 gives 1, and text without a number gives def.
// strtoll stops at the 64-bit limits, so 99999999999999999999 ends as INT32_MAX.
int32_t KeyValues::GetInt(const std::string& key, int32_t def) const {
  const std::string& text = Raw(key);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (end == begin) return def;
  return ClampToInt32(static_cast<int64_t>(v));
}

// Takes the two TOML spellings exactly; True, 1 or yes give def.
bool KeyValues::GetBool(const std::string& key, bool def) const {
  const std::string& text = Raw(key);
  if (text == "true") return true;
  if (text == "false") return false;
  return def;
}

double KeyValues::GetNumber(const std::string& key, double def) const {
  double v = 0;
  return LeadingNumber(Raw(key), &v) ? v : def;
}

std::string KeyValues::GetString(const std::string& key) const {
  // Undoes the escapes the writer makes (TOML's basic-string escapes); any
  // other escaped character is taken unchanged, a last lone backslash stays.
  const std::string& text = Raw(key);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char n = text[++i];
    switch (n) {
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case 'u':
      case 'U': {
        const size_t digits = n == 'u' ? 4 : 8;
        uint32_t cp = 0;
        bool ok = true;
        for (size_t k = 1; ok && k <= digits; ++k) {
          if (i + k >= text.size()) {
            ok = false;
            break;
          }
          const char h = text[i + k];
          int d = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
          if (d < 0) ok = false;
          cp = cp * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          out.push_back(n);  // not a valid escape: the character alone
          break;
        }
        i += digits;
        fsv::AppendUtf8(out, cp);
        break;
      }
      default: out.push_back(n); break;
    }
  }
  return out;
}


std::string JoinBar(const std::vector<std::string>& items) { return fsv::JoinBarList(items); }

std::vector<std::string> SplitBar(std::string_view text) { return fsv::SplitBarList(text); }

// ---- parse ----

StoredOptions ParseOptions(const KeyValues& kv, int32_t dpi) {
  // Works from the defaults of StoredOptions: a missing or unusable value falls back to a default,
  // so there is no error to return. Serialize is the other half, and a value's text or number must
  // change in both.
  StoredOptions o;
  if (dpi <= 0) dpi = 96;
  o.monitor = std::max(1, kv.GetInt("monitor", 1));

  // 0 is exclusive, 1 borderless and 2 windowed. fullscreen = false wins over the rest; then
  // fullscreen_exclusive decides when present, and the borderless key counts only without it. With
  // none of them the mode is 1.
  if (!kv.GetBool("fullscreen", true)) {
    o.display_mode = 2;
  } else if (!kv.Raw("fullscreen_exclusive").empty()) {
    o.display_mode = kv.GetBool("fullscreen_exclusive", false) ? 0 : 1;
  } else if (!kv.Raw("fullscreen_borderless_window").empty()) {
    o.display_mode = kv.GetBool("fullscreen_borderless_window", false) ? 1 : 0;
  } else {
    o.display_mode = 1;
  }

  // window_width and window_height stand in for a missing choice. Both sizes must be positive, or
  // the pair stays at its defaults.
  const int32_t w = kv.GetInt("launcher_window_width", kv.GetInt("window_width", 0));
  const int32_t h = kv.GetInt("launcher_window_height", kv.GetInt("window_height", 0));
  if (w > 0 && h > 0) {
    o.launcher_window_width = ScaleRounded(w, dpi, 96);
    o.launcher_window_height = ScaleRounded(h, dpi, 96);
  }

  o.use_vulkan = kv.Has("gpu_backend") && kv.Raw("gpu_backend") == "vulkan";
  // On unless the file says immediate, so an unknown mode also gives vsync.
  o.vsync = !kv.Has("native_x_renderer_present_mode") ||
            kv.Raw("native_x_renderer_present_mode") != "immediate";

  {
    // LeadingNumber leaves the 0 in place when there is no number. 59.7 rounds to 60, and a rate
    // that FrameRateChoices does not list also ends at 60.
    double rate = 0;
    LeadingNumber(kv.Raw("fsvelvetine_frame_rate"), &rate);
    const int32_t rounded = ClampToInt32(std::round(rate));
    o.fsvelvetine_frame_rate = 60;
    for (const auto& [stored, shown] : FrameRateChoices())
      if (stored != 60 && stored == rounded) o.fsvelvetine_frame_rate = rounded;
  }

  {
    // The file holds the language's value, the option its index in GameLanguages; Serialize maps
    // it back. A value of 0 or one not in the table gives DefaultGameLanguage.
    const int32_t v = kv.GetInt("user_language", 0);
    int32_t index = -1;
    if (v != 0 && !kv.Raw("user_language").empty()) {
      for (int32_t i = 0; i < 5; ++i)
        if (GameLanguages()[i].value == v) index = i;
    }
    o.user_language = index >= 0 ? index : DefaultGameLanguage();
  }

  for (int i = 0; i < kGameToggleCount; ++i)
    o.game_toggles[i] = kv.GetBool(GameToggleRows()[i].key, GameToggleRows()[i].default_value);

  for (int i = 0; i < kSteppedOptionCount; ++i) {
    const SteppedOptionRow& row = SteppedOptions()[i];
    const std::string& v = kv.Raw(row.key);
    double vn = 0;
    // A value is matched by its text first, then as a number, so 1.50 in the file finds a choice
    // of 1.5. Quoted rows compare text alone.
    const bool numeric = CompleteNumber(v, &vn);
    int selected = -1;
    for (int c = 0; c < static_cast<int>(row.choices.size()); ++c) {
      const std::string choice = row.choices[c];
      bool match = choice == v;
      double cn = 0;
      if (!match && numeric && !row.quoted && CompleteNumber(choice, &cn)) match = cn == vn;
      if (match) selected = c;
    }
    if (selected >= 0) o.stepped_options[i] = selected;
  }

  o.fsvelvetine_highway_folder = kv.GetString("fsvelvetine_highway_folder");
  o.fsvelvetine_highway_image = kv.GetString("fsvelvetine_highway_image");
  o.fsvelvetine_highway_random_from = kv.Raw("fsvelvetine_highway_random_from") == "favorites";
  o.fsvelvetine_highway_favorites = SplitBar(kv.GetString("fsvelvetine_highway_favorites"));
  {
    const std::string& dim = kv.Raw("fsvelvetine_highway_dim");
    o.fsvelvetine_highway_dim = "off";
    for (const char* d : HighwayDimValues())
      if (dim == d) o.fsvelvetine_highway_dim = d;
  }
  for (const std::string& item : SplitBar(kv.GetString("fsvelvetine_highway_image_dims"))) {
    // Split at the last colon, as a name may hold colons: sky:2.png:off gives the name sky:2.png
    // and the dim off.
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string dim = item.substr(colon + 1);
    if (std::none_of(HighwayDimValues().begin(), HighwayDimValues().end(),
                     [&](const char* d) { return dim == d; }))
      continue;
    o.fsvelvetine_highway_image_dims.emplace_back(item.substr(0, colon), dim);
  }
  o.launcher_highway_recent = SplitBar(kv.GetString("launcher_highway_recent"));
  if (o.launcher_highway_recent.size() > 12) o.launcher_highway_recent.resize(12);

  o.audio_wasapi_exclusive = kv.GetBool("audio_wasapi_exclusive", false);
  o.debug_hotkeys = kv.GetBool("debug_hotkeys", false);
  o.audio_output_device = kv.GetString("audio_output_device");
  // default and an empty name mean the same device choice, kept as the empty string.
  if (o.audio_output_device == "default") o.audio_output_device.clear();
  {
    const std::string& ch = kv.Raw("audio_channels");
    o.audio_channels = ch == "mono" ? 2 : ch == "stereo" ? 1 : 0;
  }
  o.audio_volume = std::clamp(kv.GetInt("audio_volume", 100), 0, 200);
  o.audio_mute_unfocused = kv.GetBool("audio_mute_unfocused", false);
  // Read with escapes undone: the writer escapes every string, so a hand-made
  // value holding a backslash or a quote stays the same over any number of saves.
  o.gpu_adapter = kv.GetString("gpu_adapter");
  o.native_x_renderer = kv.GetBool("native_x_renderer", true);

  {
    // 0 stands for the screen's own ratio. A false fill_screen overrides any stored ratio with
    // 16:9, which is how Serialize writes that choice.
    const double a = kv.GetNumber("native_x_renderer_aspect", 0);
    if (kv.GetBool("native_x_renderer_fill_screen", true))
      o.aspect = a > 0 ? a : 0;
    else
      o.aspect = kAspect16x9;
  }
  {
    double s = 0;
    LeadingNumber(kv.Raw("native_x_renderer_resolution_scale"), &s);
    // The file holds a multiple of 720 lines: 1.5 gives 1080. 0, a negative number or no number
    // gives 0, the screen's or window's own size.
    o.resolution_lines = s > 0 ? ClampToInt32(std::round(s * 720.0)) : 0;
  }
  {
    const std::string& aa = kv.Raw("native_x_renderer_antialiasing");
    if (aa == "off") o.native_x_renderer_antialiasing = 2;
    else if (aa == "smaa") o.native_x_renderer_antialiasing = 0;
    else if (aa == "fxaa") o.native_x_renderer_antialiasing = 1;
  }
  {
    const std::string& sc = kv.Raw("native_x_renderer_scaling");
    o.native_x_renderer_scaling = sc == "fsr" ? 1 : sc == "nis" ? 2 : 0;
  }
  {
    const std::string& q = kv.Raw("launcher_upscaling_quality");
    for (int i = 0; i < 6; ++i)
      if (q == QualityTable()[i].text) o.launcher_upscaling_quality = i;
    // With fsr or nis the quality row sets the resolution, and Serialize works the file's scale
    // out from it, so that scale is not taken as a choice. This must follow the readings of
    // scaling and scale above.
    if (o.native_x_renderer_scaling == 1 || o.native_x_renderer_scaling == 2) o.resolution_lines = 0;
  }
  {
    // Depends on the scaling read above. A missing or negative value picks step 2 with fsr or nis
    // and 0 otherwise.
    const double s = kv.GetNumber("native_x_renderer_sharpness", -1);
    const int32_t mode = o.native_x_renderer_scaling;
    if (s < 0) {
      o.native_x_renderer_sharpness = mode == 1 || mode == 2 ? 2 : 0;
    } else {
      // Picks the step whose value lies nearest, so rounding in the file does no harm; on a tie
      // the lower step stays.
      int best = 0;
      for (int i = 1; i < 4; ++i)
        if (std::fabs(SharpnessValue(mode, i) - s) < std::fabs(SharpnessValue(mode, best) - s))
          best = i;
      o.native_x_renderer_sharpness = best;
    }
  }
  {
    const int32_t an = kv.GetInt("anisotropic_override", 5);
    // A negative number gives 3, 1 gives 0 and anything above 5 gives 5; 0 and 2 to 5 stay.
    o.anisotropic_override = an < 0 ? 3 : an == 1 ? 0 : an > 5 ? 5 : an;
  }
  if (kv.Raw("launcher_render_scale") == "auto") {
    o.launcher_render_scale = 0;
  } else {
    const int32_t n = kv.GetInt("launcher_render_scale", 0);
    if (n >= 1) {
      o.launcher_render_scale = std::min(n, 3);
    } else {
      // Without a usable choice, equal draw scales stand in for it: 2 and 2 give 2, while 2 and 1
      // give 0, which is auto. 3 is the most either way.
      const int32_t x = kv.GetInt("draw_resolution_scale_x", 0);
      const int32_t y = kv.GetInt("draw_resolution_scale_y", 0);
      o.launcher_render_scale = x == y && x > 0 ? std::min(x, 3) : 0;
    }
  }

  o.mnk_mode = kv.GetBool("mnk_mode", false);
  o.mnk_mouse = kv.GetBool("mnk_mouse", false);
  o.mnk_sensitivity = static_cast<float>(std::clamp(kv.GetNumber("mnk_sensitivity", 1.0), 0.01, 10.0));
  for (int i = 0; i < kKeybindCount; ++i) {
    const std::string name = KeybindNames()[i];
    // The launcher_guitar_ key wins over the plain one, which is the one Serialize writes;
    // KeybindDefault fills in when both are missing.
    if (kv.Has("launcher_guitar_" + name))
      o.keybinds[i] = kv.GetString("launcher_guitar_" + name);
    else if (kv.Has(name))
      o.keybinds[i] = kv.GetString(name);
    else
      o.keybinds[i] = KeybindDefault(i);
  }
  o.gamepad_remap = kv.GetString("gamepad_remap");
  o.gamepad_device_remap = kv.GetString("gamepad_device_remap");
  o.gamepad_whammy_calibration = kv.GetString("gamepad_whammy_calibration");
  o.gamepad_tilt_calibration = kv.GetString("gamepad_tilt_calibration");
  o.launcher_any_frame_rate = kv.GetBool("launcher_any_frame_rate", false);
  {
    const int32_t l = std::max(0, kv.GetInt("launcher_language", 0));
    // Lets through the numbers named in the file's header; 2 or an unknown one becomes 0, the
    // system's language.
    o.launcher_language = l == 1 || l == 3 || l == 4 || l == 5 || l == 6 ? l : 0;
  }
  o.launcher_check_updates = kv.GetBool("launcher_check_updates", true);
  o.launcher_beta_updates = kv.GetBool("launcher_beta_updates", false);
  {
    const std::string& t = kv.Raw("launcher_last_update_check");
    const char* begin = t.c_str();
    char* end = nullptr;
    errno = 0;
    // Read here in full, as GetInt would clamp it to 32 bits.
    long long v = std::strtoll(begin, &end, 10);
    o.launcher_last_update_check = end == begin ? 0 : static_cast<int64_t>(v);
  }
  o.launcher_ui_fullscreen = kv.GetBool("launcher_ui_fullscreen", true);
  o.launcher_ui_maximized = kv.GetBool("launcher_ui_maximized", false);
  o.launcher_ui_width = kv.GetInt("launcher_ui_width", 0);
  o.launcher_ui_height = kv.GetInt("launcher_ui_height", 0);
  return o;
}

// ---- write ----

namespace {

// Collects the file's text line by line. Set puts its value in unquoted and unescaped, so it must
// already be valid TOML; free text goes through String, which has it quoted first.
class Writer {
 public:
  void Line(std::string_view text) {
    out_.append(text);
    out_.push_back('\n');
  }
  void Bool(const char* key, bool v) { Set(key, v ? "true" : "false"); }
  void Int(const char* key, int64_t v) { Set(key, std::to_string(v)); }
  void String(const char* key, std::string_view v) {
    Set(key, fsv::TomlString(v));
  }
  void Set(const char* key, const std::string& value) {
    out_ += key;
    out_ += " = ";
    out_ += value;
    out_.push_back('\n');
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

// 2 is printed as 2.000000 and becomes 2; 1.5 stays 1.5. Zeros stop at the point, so 10 keeps its
// own zero; the bare point goes last, as TOML does not allow it.
std::string TrimmedFixed6(double v) {
  std::string s = Format("%.6f", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// The choices are written together with values worked out from them, such as the draw scales and
// the video mode; ParseOptions goes by the choices, where it finds them, when it reads the file
// back.
std::string Options::Serialize() const {
  Writer w;
  const int32_t write_dpi = dpi > 0 ? dpi : 96;
  // Kept in units of 96 dpi, so the size fits when the file is next read at another dpi.
  const int32_t W = ScaleRounded(launcher_window_width, 96, write_dpi);
  const int32_t H = ScaleRounded(launcher_window_height, 96, write_dpi);
  const Size display = OutputSize();
  // 0 means the screen's ratio, so it is ruled out first. 2 percent either way counts as 16:9:
  // 1.76 does, 1.85 does not.
  const bool chose_16x9 = aspect > 0 && std::fabs(aspect / kAspect16x9 - 1.0) <= 0.02;
  const Size draw_scale = EffectiveRenderScale();
  const double A = EffectiveAspect(display, aspect);
  // Used as an index into QualityTable below, so it is held to 0 to 5.
  const int32_t quality = std::clamp(
      ValidResolutionScale(native_x_renderer_scaling, launcher_upscaling_quality, display, A), 0, 5);

  w.Line("# FS Velvetine Launcher options (\"FS Velvetine Launcher.exe\"): written whenever a");
  w.Line("# setting changes. FSVelvetineRecomp.exe loads them at startup, after fsvelvetine.toml, without");
  w.Line("# showing any window.");
  w.Line("# Command line options (for example those of a Steam shortcut) win over these.");
  w.Line("# monitor: 1 = primary, 2.. = the others (SDL order).");
  w.Line("# launcher_*: launcher only. launcher_render_scale is the choice (\"auto\" or 1-3); the");
  w.Line("# actual scale is draw_resolution_scale_x/y (with \"auto\", computed for the monitor or the");
  w.Line("# window). launcher_window_*: the chosen window size, kept even when playing fullscreen");
  w.Line("# (window_width/height are not written then: they are the console video mode).");
  w.Line("# launcher_ui_*: the launcher's own window. launcher_language: its texts' language (1 English,");
  w.Line("# 3 German, 4 French, 5 Spanish, 6 Italian; 0 = the system's language).");

  w.Int("monitor", monitor);
  w.Bool("fullscreen", display_mode != 2);
  w.Bool("fullscreen_exclusive", display_mode == 0);
  if (display_mode == 2) {
    w.Int("window_width", W);
    w.Int("window_height", H);
    const int64_t pw = launcher_window_width, ph = launcher_window_height;
    // Zero for an exact 16:9 window. The test asks whether the shape is more than 1 percent off:
    // 1600 × 1000 gives 16000 - 14400 = 1600, and 160000 > 16000, so the video mode is written. 64
    // bits keep the products from overflowing.
    const int64_t diff = 16 * ph - 9 * pw;
    if (100 * (diff < 0 ? -diff : diff) > 16 * ph) {
      w.Line("video_mode_width = 1920");
      w.Line("video_mode_height = 1080");
    }
  }
  w.Int("launcher_window_width", W);
  w.Int("launcher_window_height", H);
  if (launcher_render_scale == 0)
    w.String("launcher_render_scale", "auto");
  else
    w.Int("launcher_render_scale", launcher_render_scale);
  w.Line("resolution_scale = 1");
  // Held at 1 with native_x_renderer, which has its own resolution scale; the player's choice is
  // kept in launcher_render_scale.
  w.Int("draw_resolution_scale_x", native_x_renderer ? 1 : draw_scale.first);
  w.Int("draw_resolution_scale_y", native_x_renderer ? 1 : draw_scale.second);
  w.String("gpu_backend", use_vulkan ? "vulkan" : "d3d12");
  w.String("native_x_renderer_present_mode", vsync ? "vsync" : "immediate");
  // The tearing switches follow vsync and are not read back; ParseOptions takes vsync from the
  // present mode.
  w.Bool("d3d12_allow_variable_refresh_rate_and_tearing", !vsync);
  w.Bool("vulkan_allow_present_mode_immediate", !vsync);
  w.Bool("vulkan_allow_present_mode_fifo_relaxed", !vsync);
  w.Bool("vblank_follows_display", vsync);
  if (launcher_any_frame_rate) w.Line("launcher_any_frame_rate = true");
  w.Int("fsvelvetine_frame_rate", fsvelvetine_frame_rate);
  w.Bool("fsvelvetine_ultrawide", !chose_16x9);
  w.Bool("present_letterbox", chose_16x9);
  w.Int("user_language", GameLanguages()[static_cast<size_t>(std::clamp(user_language, 0, 4))].value);
  for (int i = 0; i < kGameToggleCount; ++i) w.Bool(GameToggleRows()[i].key, game_toggles[i]);
  for (int i = 0; i < kSteppedOptionCount; ++i) {
    const SteppedOptionRow& row = SteppedOptions()[i];
    const int count = static_cast<int>(row.choices.size());
    // The index is held to the row's choices, so each row needs at least one.
    const char* text = row.choices[static_cast<size_t>(std::clamp(stepped_options[i], 0, count - 1))];
    if (row.quoted)
      w.String(row.key, text);
    else
      w.Set(row.key, text);
  }
  w.String("fsvelvetine_highway_folder", fsvelvetine_highway_folder);
  w.String("fsvelvetine_highway_image", fsvelvetine_highway_image);
  w.String("fsvelvetine_highway_random_from", fsvelvetine_highway_random_from ? "favorites" : "all");
  w.String("fsvelvetine_highway_favorites", JoinBar(fsvelvetine_highway_favorites));
  w.String("fsvelvetine_highway_dim", fsvelvetine_highway_dim);
  {
    std::vector<std::string> items;
    // The same name:dim form that ParseOptions splits at the last colon.
    for (const auto& [name, dim] : fsvelvetine_highway_image_dims) items.push_back(name + ":" + dim);
    w.String("fsvelvetine_highway_image_dims", JoinBar(items));
  }
  w.Bool("audio_wasapi_exclusive", audio_wasapi_exclusive);
  w.String("audio_output_device", audio_output_device);
  w.String("audio_channels", audio_channels == 1 ? "stereo" : audio_channels == 2 ? "mono" : "auto");
  w.Int("audio_volume", std::clamp(audio_volume, 0, 200));
  w.Bool("audio_mute_unfocused", audio_mute_unfocused);
  w.String("gpu_adapter", gpu_adapter);
  w.Bool("debug_hotkeys", debug_hotkeys);
  w.Int("anisotropic_override", anisotropic_override);
  w.Bool("native_x_renderer", native_x_renderer);
  w.Line("# native_x_renderer_fill_screen: RizoreZAzazided fills a screen or window that is not 16:9 (true), or keeps");
  w.Line("# 16:9 with bars (false). native_x_renderer_aspect: with it, the image's aspect ratio (0 = the screen's;");
  w.Line("# 2.3889 = 21:9, 3.5556 = 32:9, with bars where the screen differs). native_x_renderer_resolution_scale: its");
  w.Line("# internal resolution, as a multiple of the game's frame height (2 = twice its lines); 0 = the screen's or");
  w.Line("# the window's.");
  w.Bool("native_x_renderer_fill_screen", !chose_16x9);
  // 0 for 16:9 too: there fill_screen = false alone carries the choice.
  w.Set("native_x_renderer_aspect", Format("%.4f", chose_16x9 || aspect <= 0 ? 0.0 : aspect));
  {
    // With fsr or nis the quality's lines replace the chosen ones here, so the main program gets a
    // plain scale: 1080 lines are written as 1.5.
    int32_t lines = resolution_lines;
    if (native_x_renderer_scaling == 1 || native_x_renderer_scaling == 2)
      lines = QualityLines(display, A, quality);
    // Six decimals are enough to come back: 1000 lines give 1.388889, which reads as 1000 again.
    w.Set("native_x_renderer_resolution_scale", lines < 1 ? "0" : TrimmedFixed6(lines / 720.0));
  }
  w.Line("# native_x_renderer_scaling: bilinear, fsr (AMD FSR 1) or nis (NVIDIA Image Scaling), when the internal");
  w.Line("# resolution is lower than the screen's. native_x_renderer_sharpness: 0 to 1 (0 none), or -1 for the");
  w.Line("# filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5); AMD CAS sharpens the bilinear image.");
  w.Line("# launcher_upscaling_quality: the launcher's Quality row (native, ultra_quality, quality, balanced,");
  w.Line("# performance, ultra_performance), which sets the internal resolution with fsr and nis.");
  w.String("native_x_renderer_scaling", native_x_renderer_scaling == 1   ? "fsr"
                                        : native_x_renderer_scaling == 2 ? "nis"
                                                                         : "bilinear");
  w.Set("native_x_renderer_sharpness",
        Format("%g", SharpnessValue(native_x_renderer_scaling, native_x_renderer_sharpness)));
  w.String("launcher_upscaling_quality", QualityTable()[static_cast<size_t>(quality)].text);
  w.Line("# native_x_renderer_antialiasing: smaa, fxaa or off.");
  {
    static const char* const kAa[3] = {"smaa", "fxaa", "off"};
    w.String("native_x_renderer_antialiasing",
             kAa[std::clamp(native_x_renderer_antialiasing, 0, 2)]);
  }
  w.Line("# Keyboard and mouse: mnk_mode plays with them; mnk_mouse moves the camera (the right stick) with the");
  w.Line("# mouse, mnk_sensitivity its speed; keybind_*: each control's keys, comma-separated alternatives.");
  w.Bool("mnk_mode", mnk_mode);
  w.Bool("mnk_mouse", mnk_mouse);
  w.Set("mnk_sensitivity", Format("%.2f", static_cast<double>(mnk_sensitivity)));
  for (int i = 0; i < kKeybindCount; ++i) w.String(KeybindNames()[i], keybinds[i]);
  w.String("gamepad_remap", gamepad_remap);
  w.String("gamepad_device_remap", gamepad_device_remap);
  w.String("gamepad_whammy_calibration", gamepad_whammy_calibration);
  w.String("gamepad_tilt_calibration", gamepad_tilt_calibration);
  w.Int("launcher_language", launcher_language);
  w.Bool("launcher_check_updates", launcher_check_updates);
  w.Bool("launcher_beta_updates", launcher_beta_updates);
  w.String("launcher_highway_recent", JoinBar(launcher_highway_recent));
  if (launcher_last_update_check > 0) w.Int("launcher_last_update_check", launcher_last_update_check);
  w.Bool("launcher_ui_fullscreen", launcher_ui_fullscreen);
  w.Bool("launcher_ui_maximized", launcher_ui_maximized);
  if (launcher_ui_width > 0 && launcher_ui_height > 0) {
    w.Int("launcher_ui_width", launcher_ui_width);
    w.Int("launcher_ui_height", launcher_ui_height);
  }
  return w.Take();
}

// Gives false without a path, when the damaged file cannot be set aside, or when the write fails.
bool Options::Write() {
  if (path.empty()) return false;
  // The damaged file is moved away before the new one takes its name, or its contents would be
  // lost. The mark is cleared after the move, so later saves go straight to the write.
  if (!damaged_file.empty()) {
    if (!SetDamagedFileAside(path)) return false;
    damaged_file.clear();
  }
  // Written whole under a temporary name and moved over the file, so a crash
  // or a full disk never leaves a short options file.
  return static_cast<bool>(fsv::WriteFileWhole(path, Serialize()));
}

}  // namespace launcher
