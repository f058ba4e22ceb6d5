// Settings: Audio, the output device, channels, volume, muting in the
// background and low-latency output.
#include <SDL2/SDL.h>

#include <algorithm>

#include "launcher/pages/settings_system_rows.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The one device list the launcher keeps between frames of the settings page. When source and
// ticks are empty, AudioDeviceNames asks SDL for the devices and the time; when set, they replace
// those two calls.
struct DeviceCache {
  std::vector<std::string> names;
  bool refreshed = false;
  uint64_t last_ms = 0;  // 64-bit ticks: 32-bit ones wrap after 49 days
  std::function<std::vector<std::string>()> source;
  std::function<uint64_t()> ticks;
};
DeviceCache& Cache() {
  static DeviceCache cache;
  return cache;
}

std::vector<std::string> SdlPlaybackDevices() {
  std::vector<std::string> out;
  // Started here once, the audio subsystem stays started.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return out;
  // The argument 0 selects playback devices, not recording ones. SDL returns -1 when it cannot
  // give a count, and the loop then does not run.
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    // SDL returns null for a device it cannot name, and a string must not be built from null.
    if (name && *name) out.emplace_back(name);
  }
  return out;
}

}  // namespace

// The reference is to the cached list, whose contents a later call may replace, so names that must
// last have to be copied.
const std::vector<std::string>& AudioDeviceNames() {
  DeviceCache& c = Cache();
  const uint64_t now = c.ticks ? c.ticks() : SDL_GetTicks64();
  // The first call queries regardless of the clock. After a query at 5000 ms, calls up to 6999
  // reuse the list and one at 7000 queries again. An empty result is kept for the same time.
  if (c.refreshed && now - c.last_ms < 2000) return c.names;
  c.refreshed = true;
  c.last_ms = now;
  c.names = c.source ? c.source() : SdlPlaybackDevices();
  return c.names;
}

// Clearing refreshed makes the next call use the new source at once, whatever the new clock says.
// Passing empty functions goes back to SDL.
void SetAudioDevicesForTests(std::function<std::vector<std::string>()> names, std::function<uint64_t()> ticks) {
  DeviceCache& c = Cache();
  c.source = std::move(names);
  c.ticks = std::move(ticks);
  c.refreshed = false;
  c.names.clear();
}

void AddAudioRows(RowContext& c) {
  const TextTable& t = c.texts;
  Options& o = c.options;
  // The row callbacks capture this pointer and run after the function has returned, so the options
  // must outlive the rows.
  Options* op = &o;
  {
    SettingsRow row;
    row.id = "audio_output";
    row.label = t[text::kOutputDevice];
    row.summary = t[text::kOutputDeviceSummary];
    row.details = t[text::kOutputDeviceDetails];
    // Runs parallel to row.choices, starting with the system default. Whatever is added to one
    // must be added to the other, because on_choice uses the index of the choice to look up the
    // name.
    std::vector<std::string> stored = {""};
    row.choices.emplace_back(t[text::kSystemDefaultDevice]);
    for (const std::string& name : AudioDeviceNames()) {
      // Taken before the push, so the current size is the index this name is about to get; the
      // first device gets 1.
      if (name == o.audio_output_device) row.selected = static_cast<int32_t>(row.choices.size());
      row.choices.push_back(name);
      stored.push_back(name);
    }
    // A device is saved but was not found above. It gets its own choice marked as not connected,
    // so the row shows the real setting instead of the system default.
    if (!o.audio_output_device.empty() && row.selected == 0) {
      row.selected = static_cast<int32_t>(row.choices.size());
      row.choices.push_back(FormatText(t[text::kNotConnected], 319, o.audio_output_device.c_str()));
      stored.push_back(o.audio_output_device);
    }
    // The names are captured by copy, so an index keeps its meaning even after the device cache is
    // refreshed.
    row.on_choice = [op, stored](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < stored.size()) op->audio_output_device = stored[static_cast<size_t>(i)];
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "audio_channels";
    row.label = t[text::kChannels];
    row.details = t[text::kChannelsDetails];
    row.choices = {t[text::kChannelsAutomatic], t[text::kStereo], t[text::kMono]};
    row.choice_notes = {t[text::kChannelsAutomaticNote], t[text::kStereoNote], t[text::kMonoNote]};
    row.selected = std::clamp(o.audio_channels, 0, 2);
    row.on_choice = [op](int32_t i) { op->audio_channels = std::clamp(i, 0, 2); };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "audio_volume";
    row.label = t[text::kVolume];
    row.summary = t[text::kVolumeSummary];
    row.details = t[text::kVolumeDetails];
    for (int v = 0; v <= 200; v += 10) row.choices.push_back(std::to_string(v) + " %");
    // Rounds to the nearest step of ten: 84 gives index 8, shown as 80 %, and 85 gives index 9.
    // The saved volume itself changes only when a choice is made.
    row.selected = std::clamp((o.audio_volume + 5) / 10, 0, 20);
    row.on_choice = [op](int32_t i) { op->audio_volume = 10 * std::clamp(i, 0, 20); };
    c.list.Add(std::move(row));
  }
  // On is listed first, so index 0 means true both when the row is built and in the callback. The
  // pointer to member lets one lambda serve different switches.
  auto toggle = [&](const char* id, int label, int summary, int details, bool value, bool Options::*field) {
    SettingsRow row;
    row.id = id;
    row.label = t[label];
    row.summary = t[summary];
    row.details = t[details];
    row.choices = {t[text::kOn], t[text::kOff]};
    row.selected = value ? 0 : 1;
    row.toggle = true;
    row.on_choice = [op, field](int32_t i) { op->*field = i == 0; };
    c.list.Add(std::move(row));
  };
  toggle("audio_mute_unfocused", 623, 624, 625, o.audio_mute_unfocused, &Options::audio_mute_unfocused);
  toggle("audio_exclusive", 71, 72, 73, o.audio_wasapi_exclusive, &Options::audio_wasapi_exclusive);
}

// Takes the defaults from a fresh StoredOptions and copies the audio fields alone. A setting added
// to the rows above needs a line here to be reset with them.
void ResetAudio(Options& o) {
  const StoredOptions d;
  o.audio_output_device = d.audio_output_device;
  o.audio_channels = d.audio_channels;
  o.audio_volume = d.audio_volume;
  o.audio_mute_unfocused = d.audio_mute_unfocused;
  o.audio_wasapi_exclusive = d.audio_wasapi_exclusive;
}

}  // namespace launcher
