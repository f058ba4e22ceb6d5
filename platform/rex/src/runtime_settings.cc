// The runtime's own settings: folders, logging, display, audio, input and the
// GPU emulation's switches. Defaults are the runtime's; the program's
// configuration file may set other values.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rex/cvar.h"

namespace rex {
namespace {

// A setting held as its normalised text form; the type decides which texts it
// accepts and how they are written back.
class TextSetting {
 public:
  // Builds the flag entry around this object. The default goes through Parse first, so the
  // registered default_value is already in the normalised form that the format callback returns.
  // The result of that Parse is not looked at, so a default text has to be one its type accepts;
  // otherwise value_ stays empty.
  TextSetting(const char* name, cvar::FlagType type, const char* category, const char* default_text,
              const char* description)
      : type_(type) {
    Parse(default_text);
    cvar::FlagEntry e;
    e.name = name;
    e.type = type;
    e.category = category;
    e.description = description;
    e.default_value = value_;
    // Both callbacks capture this, so the object must keep its address for as long as the flag is
    // registered. RuntimeSettings holds each setting through a unique_ptr, and a growing vector
    // then moves only the pointers.
    e.parse = [this](std::string_view text) { return Parse(text); };
    // Returns a copy made under the lock, so a Parse on another thread cannot change the string
    // while it is being read.
    e.format = [this] {
      std::lock_guard lock(mutex_);
      return value_;
    };
    // An empty registered_ means that registration gave no name back, and the destructor then has
    // nothing to remove. The entry is moved away here, so e must not be read afterwards.
    registered_ = cvar::RegisterFlag(std::move(e)).value_or("");
  }
  // Removes the flag while the members are still alive, because the registered callbacks reach
  // into mutex_ and value_.
  ~TextSetting() {
    if (!registered_.empty()) cvar::UnregisterFlag(registered_);
  }

 private:
  // Builds the normalised form in a local string and stores it only at the end, so a refused text
  // returns false and leaves the earlier value in place. The constructor uses it for the default,
  // the flag's parse callback for later values.
  bool Parse(std::string_view text) {
    std::string normalised;
    switch (type_) {
      // No text is refused here: whatever ParseBoolText makes of it is written back in the
      // spelling FormatBoolText gives that value.
      case cvar::kBool: normalised = cvar::FormatBoolText(cvar::ParseBoolText(text)); break;
      // Writing the parsed number back with to_string means that equal numbers are held as the
      // same text, however they were spelled.
      case cvar::kInt32: {
        auto v = cvar::ParseInt32Text(text);
        if (!v) return false;
        normalised = std::to_string(*v);
        break;
      }
      // The signed parser covers 0 to 2147483647; what it refuses or reads as negative gets a
      // second try as plain digits. 3000000000 does not fit a signed 32-bit number, but it has ten
      // digits and is below the limit, so it is stored. -5 comes out negative and then fails on
      // its minus sign.
      case cvar::kUint32: {
        auto v = cvar::ParseInt32Text(text);
        if (!v || *v < 0) {
          // Values above 2^31 - 1 still fit.
          if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
          // stoull cannot throw here: the text is known to be one to ten decimal digits, so it is
          // at most 9999999999, well within 64 bits.
          unsigned long long u = std::stoull(std::string(text));
          // Ten digits can still be too large: 4294967295 passes, 4294967296 is refused.
          if (u > 0xFFFFFFFFull) return false;
          normalised = std::to_string(u);
        } else {
          normalised = std::to_string(*v);
        }
        break;
      }
      // The text kept is the one FormatDoubleText gives for the parsed number, not the one passed
      // in.
      case cvar::kDouble: {
        auto v = cvar::ParseDoubleText(text);
        if (!v) return false;
        normalised = cvar::FormatDoubleText(*v);
        break;
      }
      // Strings are kept exactly as given, including empty ones, and are not refused.
      default: normalised = std::string(text); break;
    }
    // Taken only for the store; the conversion above reads no member but type_, which does not
    // change after construction.
    std::lock_guard lock(mutex_);
    value_ = std::move(normalised);
    return true;
  }

  cvar::FlagType type_;
  // Guards value_, which the parse and format callbacks share. type_ and registered_ are set
  // during construction and not written again, so they need no lock.
  std::mutex mutex_;
  std::string value_;
  std::string registered_;
};

// One row of kSettings. It holds plain pointers to string literals, which last for the whole
// program, so the table can be constexpr and needs no construction at run time.
struct SettingSpec {
  const char* name;
  cvar::FlagType type;
  const char* category;
  const char* default_text;
  const char* description;
};

// Each row becomes one TextSetting, registered in this order. Only the type is enforced when a
// value is set, not the ranges and word lists in the descriptions: audio_volume takes 500 and
// log_level takes any word, so code that reads them has to cope with such values.
constexpr SettingSpec kSettings[] = {
    // Folders and logging.
    {"game_data_root", cvar::kString, "Storage", "", "Folder of the game's disc files (game:)"},
    {"user_data_root", cvar::kString, "Storage", "",
     "Folder of saves, achievements and content; empty: the user's data folder joined with the program's name"},
    {"update_data_root", cvar::kString, "Storage", "", "Folder of title updates"},
    {"cache_root", cvar::kString, "Storage", "", "Folder of shader and pipeline storage; empty: <user data>/cache"},
    {"metadata_root", cvar::kString, "Storage", "", "Folder of title metadata"},
    {"profile_root", cvar::kString, "Storage", "", "Folder of the signed-in profile's saves; empty: in user data"},
    {"profile_name", cvar::kString, "Storage", "", "Name of the signed-in profile"},
    {"log_level", cvar::kString, "Logging", "info", "Log level: trace, debug, info, warn, error, critical or off"},
    {"log_verbose", cvar::kBool, "Logging", "false", "Turns the info level into trace"},
    // Display.
    {"monitor", cvar::kInt32, "Display", "0", "1-based monitor to show the game on; 0: the primary"},
    {"fullscreen", cvar::kBool, "Display", "false", "Full screen (borderless unless fullscreen_exclusive)"},
    {"fullscreen_exclusive", cvar::kBool, "Display", "false", "Exclusive full screen"},
    {"window_width", cvar::kInt32, "Display", "1280", "Window width"},
    {"window_height", cvar::kInt32, "Display", "720", "Window height"},
    {"video_mode_width", cvar::kInt32, "Display", "1280", "Width of the video mode the game sees"},
    {"video_mode_height", cvar::kInt32, "Display", "720", "Height of the video mode the game sees"},
    {"video_mode_refresh_rate", cvar::kDouble, "Display", "60", "The game's vertical-blank rate in Hz"},
    {"vsync", cvar::kBool, "Display", "true",
     "V-Sync: the game's vertical blank runs at video_mode_refresh_rate; false = it runs as fast as the game goes, "
     "up to 1000 Hz"},
    {"vblank_follows_display", cvar::kBool, "Display", "false", "The game's vertical blank follows the monitor's"},
    {"vblank_timer_spin_us", cvar::kInt32, "Display", "0", "Microseconds spun per timer-driven vertical blank"},
    {"present_letterbox", cvar::kBool, "Display", "true", "Letterbox the presented image to the game's aspect"},
    {"cursor_auto_hide", cvar::kBool, "Display", "false", "Hide the mouse cursor over the game after a while"},
    {"cursor_auto_hide_ms", cvar::kInt32, "Display", "2000", "Milliseconds before the cursor hides"},
    // GPU emulation.
    {"draw_resolution_scale_x", cvar::kInt32, "GPU", "1", "Horizontal draw resolution scale"},
    {"draw_resolution_scale_y", cvar::kInt32, "GPU", "1", "Vertical draw resolution scale"},
    {"gpu_adapter", cvar::kString, "GPU", "",
     "The graphics card to draw with, as \"VVVV:DDDD\" (vendor:device, hexadecimal); empty: the renderer's choice"},
    {"anisotropic_override", cvar::kInt32, "GPU", "3", "Anisotropic filtering: -1 game, 0 off, 2 2x ... 5 16x"},
    {"gpu_async_pipelines_no_frame_wait", cvar::kBool, "GPU", "false", "Do not wait for new pipelines at frame end"},
    {"dxbc_switch", cvar::kBool, "GPU", "true", "Translate shader control flow with a switch"},
    {"execute_unclipped_draw_vs_on_cpu", cvar::kBool, "GPU", "false",
     "Run unclipped draws' vertex shaders on the CPU to bound their EDRAM use"},
    {"render_target_skip_transfers_on_overwrite", cvar::kBool, "GPU", "false",
     "Skip render target copies a draw overwrites whole"},
    {"render_target_draw_clears", cvar::kBool, "GPU", "true", "Write constant full-coverage draws as clears"},
    {"clear_memory_page_state", cvar::kBool, "GPU", "true", "Re-upload CPU-written memory every frame"},
    // Audio.
    {"audio_callback_min_interval_us", cvar::kInt32, "Audio", "0", "Least spacing of the game's audio callbacks"},
    {"audio_maxqframes", cvar::kInt32, "Audio", "8", "Audio frames queued for the sound device"},
    {"audio_thread_priority", cvar::kBool, "Audio", "false", "Audio threads at pro-audio priority"},
    {"audio_keep_time", cvar::kBool, "Audio", "false", "Drop late audio frames so the music keeps time"},
    {"audio_wasapi_exclusive", cvar::kBool, "Audio", "false", "Exclusive-mode audio output"},
    {"audio_wasapi_exclusive_buffer_ms", cvar::kInt32, "Audio", "10", "Device buffer in exclusive mode"},
    {"audio_wasapi_exclusive_queue", cvar::kInt32, "Audio", "4", "Game frames queued in exclusive mode"},
    {"audio_output_device", cvar::kString, "Audio", "",
     "Name of the playback device; empty: the system's default (also when the named one is missing)"},
    {"audio_channels", cvar::kString, "Audio", "auto", "auto (5.1 on surround speakers), stereo or mono"},
    {"audio_volume", cvar::kInt32, "Audio", "100", "The game's volume in percent, 0 to 200"},
    {"audio_mute_unfocused", cvar::kBool, "Audio", "false", "Silent while another window is in front"},
    // Input.
    {"gamepad_subtype", cvar::kInt32, "Input", "0", "Controller subtype reported for gamepads"},
    {"guitar_subtype", cvar::kInt32, "Input", "0", "Controller subtype reported for guitars"},
    {"guitar_whammy_rest", cvar::kBool, "Input", "false", "A guitar's whammy reads at rest until it moves"},
    {"guitar_ps3_protocol", cvar::kBool, "Input", "false", "Read PS3 guitars with their own button layout"},
    {"signin_ui_cancel", cvar::kBool, "Input", "false", "The sign-in UI closes as if cancelled"},
    {"signin_guests", cvar::kBool, "Input", "false", "Other controllers are the profile's guests"},
    {"user_language", cvar::kUint32, "Input", "1", "The console's language number"},
    {"debug_hotkeys", cvar::kBool, "Input", "true", "The runtime's developer keys"},
    {"keyboard_guitar_layout", cvar::kString, "Input", "", "Keyboard plays as a guitar with this layout"},
    {"mnk_mode", cvar::kBool, "Input", "false", "The keyboard and the mouse play as player 1's controller"},
    {"mnk_mouse", cvar::kBool, "Input", "false", "The mouse moves the camera (the right stick)"},
    {"mnk_sensitivity", cvar::kDouble, "Input", "1", "The mouse camera's speed"},
    {"gamepad_remap", cvar::kString, "Input", "",
     "Buttons of each Xbox 360 button by gamepad type: \"type: slot=button|button, ...; ...\", \"*\" for all"},
    {"gamepad_device_remap", cvar::kString, "Input", "",
     "The same per controller: \"device key: slot=button|button, ...; ...\""},
    {"gamepad_whammy_calibration", cvar::kString, "Input", "",
     "The whammy bar's channel, rest and pressed values per controller: \"device key=channel:rest:pressed, ...\""},
    {"gamepad_tilt_calibration", cvar::kString, "Input", "", "The tilt's channel, rest and pressed values, as above"},
    {"keybind_left_trigger", cvar::kString, "Input", "D", "Keys of the left trigger"},
    {"keybind_left_shoulder", cvar::kString, "Input", "F", "Keys of the left shoulder"},
    {"keybind_right_shoulder", cvar::kString, "Input", "J", "Keys of the right shoulder"},
    {"keybind_right_trigger", cvar::kString, "Input", "K", "Keys of the right trigger"},
    {"keybind_a", cvar::kString, "Input", "L,Return", "Keys of A"},
    {"keybind_b", cvar::kString, "Input", "Backspace", "Keys of B"},
    {"keybind_y", cvar::kString, "Input", "", "Keys of Y"},
    {"keybind_x", cvar::kString, "Input", "", "Keys of X"},
    {"keybind_dpad_up", cvar::kString, "Input", "Up", "Keys of D-pad up"},
    {"keybind_dpad_down", cvar::kString, "Input", "Down", "Keys of D-pad down"},
    {"keybind_dpad_left", cvar::kString, "Input", "Left", "Keys of D-pad left"},
    {"keybind_dpad_right", cvar::kString, "Input", "Right", "Keys of D-pad right"},
    {"keybind_back", cvar::kString, "Input", "Space", "Keys of Back"},
    {"keybind_start", cvar::kString, "Input", "X,P", "Keys of Start"},
    {"keybind_rstick_right", cvar::kString, "Input", "RShift", "Keys of the right stick's right"},
    {"keybind_rstick_up", cvar::kString, "Input", "", "Keys of the right stick's up"},
    {"keybind_rstick_down", cvar::kString, "Input", "", "Keys of the right stick's down"},
    {"keybind_rstick_left", cvar::kString, "Input", "", "Keys of the right stick's left"},
    {"keybind_rstick_press", cvar::kString, "Input", "", "Keys of the right stick's press"},
    {"keybind_lstick_up", cvar::kString, "Input", "", "Keys of the left stick's up"},
    {"keybind_lstick_down", cvar::kString, "Input", "", "Keys of the left stick's down"},
    {"keybind_lstick_left", cvar::kString, "Input", "", "Keys of the left stick's left"},
    {"keybind_lstick_right", cvar::kString, "Input", "", "Keys of the left stick's right"},
    {"keybind_lstick_press", cvar::kString, "Input", "", "Keys of the left stick's press"},
};

// Owns the settings made from the table; destroying it unregisters them through each TextSetting's
// destructor.
struct RuntimeSettings {
  std::vector<std::unique_ptr<TextSetting>> settings;
  RuntimeSettings() {
    for (const SettingSpec& s : kSettings)
      settings.push_back(std::make_unique<TextSetting>(s.name, s.type, s.category, s.default_text, s.description));
  }
};

// Its constructor does the registering during static initialisation, normally before main.
// RegisterFlag must therefore work at that point without relying on another file's globals being
// constructed already; kSettings is constant data and is ready by then.
RuntimeSettings g_runtime_settings;

}  // namespace
}  // namespace rex
