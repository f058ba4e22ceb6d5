// The rows of the Display, Graphics and Audio sub-pages of the Settings page
// and their resets. Each builder appends its rows to the frame's row list
// from the options record; a row's change callback only writes the record
// (the page saves after the frame). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/pages/settings_game_rows.h"

namespace launcher {

// "1920 × 1080": a size as the player reads it.
std::string SizeText(int32_t width, int32_t height);

// What the Settings frame works out once for the Display and Graphics rows.
struct OutputFacts {
  Size output{1280, 720};
  double aspect = kAspect16x9;  // the aspect ratio in effect
};
OutputFacts OutputFactsOf(const Options& options);

void AddDisplayRows(RowContext& c, const OutputFacts& facts);
void AddGraphicsRows(RowContext& c, const OutputFacts& facts);
void AddAudioRows(RowContext& c);

void ResetDisplay(Options& o);
void ResetGraphics(Options& o);
void ResetAudio(Options& o);

// The playback devices' names, refreshed at most every two seconds.
const std::vector<std::string>& AudioDeviceNames();
// Tests: where the names and the tick count come from (empty: SDL's).
void SetAudioDevicesForTests(std::function<std::vector<std::string>()> names, std::function<uint64_t()> ticks);

}  // namespace launcher
