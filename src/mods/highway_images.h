// Highway pictures: a picture of the player's own on the guitarists' note
// highway, one named picture of a folder or a random one at each song, each
// darkened by a setting. The choice is bound to the game's 14 highway textures
// through the renderer's runtime texture choices.
//
// Configure runs once, inside the mods' one-time configuration; PickAtSongStart
// runs on any game thread that enters the song-start script. The picture
// state's mutex is held while the texture choices are called (lock order:
// this mutex, then theirs).
#pragma once
#include <string>
#include <vector>

namespace fsvelvetine::highway {

void Configure();
bool RandomEnabled();
void PickAtSongStart();

// The brightness a darkening value gives (-1 automatic, 1 as it is, else the
// factor toward black, at least 0.1). `value` is already lower-cased.
float BrightnessOf(const std::string& value);

// Test support.
std::vector<std::string> ChoiceListForTesting();
std::string CurrentPictureForTesting();
std::string NextPictureForTesting();
float DimForTesting(const std::string& name);
void ResetForTesting();

}  // namespace fsvelvetine::highway
