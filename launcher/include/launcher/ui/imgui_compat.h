// What the toolkit needs of Dear ImGui beyond what version 1.86 offers, in one
// place: named gamepad keys with "pressed this frame" (fed from SDL's
// controller events, or set by tests), the keyboard keys the launcher's
// shortcuts use, the navigation cursor's visibility, and fonts baked at the
// pixel sizes the text styles draw at (1.86 has no dynamic font atlas: the
// sizes in use are baked, and the atlas is rebuilt between frames when the
// UI scale changes or a new size shows up). UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

union SDL_Event;

namespace launcher::ui::compat {

enum class GamepadKey : int {
  kStart = 0,
  kBack,
  kFaceDown,   // A
  kFaceRight,  // B
  kFaceLeft,   // X
  kFaceUp,     // Y
  kDpadUp,
  kDpadDown,
  kDpadLeft,
  kDpadRight,
  kLeftShoulder,
  kRightShoulder,
  kLeftStick,
  kRightStick,
  kCount
};

// Keyboard keys, as indices into Dear ImGui's KeysDown (SDL scancodes, as the
// 1.86 SDL backend stores them).
enum KeyboardKey : int {
  kKeyEnter = 40,   // SDL_SCANCODE_RETURN
  kKeyEscape = 41,  // SDL_SCANCODE_ESCAPE
  kKeyF = 9,
  kKeyR = 21,
  kKeyQ = 20,
  kKeyE = 8,
  kKeyP = 19,
  kKeyKeypadEnter = 88,  // SDL_SCANCODE_KP_ENTER
};

// Gamepad button state: SDL's controller button events of the controller
// that drives the launcher. A press is latched until the next NewFrame, so a
// press and release between two frames still counts.
void FeedEvent(const SDL_Event& event);
void SetGamepadKey(GamepadKey key, bool down);
void ReleaseAllGamepadKeys();
// Turns the latched presses into this frame's "pressed" set; once per frame.
void NewFrame();
bool GamepadKeyDown(GamepadKey key);
bool GamepadKeyPressed(GamepadKey key);  // went down since the last frame
bool KeyPressed(int key);                 // keyboard, no repeat
bool KeyDown(int key);

// The navigation cursor (1.86 calls it the navigation highlight).
bool NavCursorVisible();
void SetNavCursorVisible(bool visible);

// A font file's bytes; the atlas never owns them.
struct FontBlob {
  const unsigned char* data = nullptr;
  size_t size = 0;
  const char* name = "";
};
// The glyph ranges every baked font carries: Latin with its supplements,
// general punctuation (— … typographic quotes), arrows, the minus sign.
const ImWchar* GlyphRanges();
// Registers the fonts; each index draws from its blob, with `fallbacks`
// merged into every one. An empty blob makes the index use Dear ImGui's
// built-in font. The atlas is built by the next RebuildIfNeeded (the first
// frame's, at that frame's scale), or when text is measured before it.
void SetFontSources(const std::vector<FontBlob>& fonts, const std::vector<FontBlob>& fallbacks);
// Starts baking the sizes wanted now on a worker, into an atlas of its own;
// the next rebuild takes it in place of building, when the sizes wanted then
// are the same (else it is dropped). Lets the start-up bake while the window
// and its GL context are made; called once for each scale the first frame
// may come at, the builds run side by side. Call it while no Dear ImGui context exists,
// and FinishFontsAhead before one is made: Dear ImGui's allocator counts
// every allocation in the current context, which the worker must not reach.
//
// Each build makes two atlases: one of every glyph range, and a smaller one
// for the first frame holding only printable ASCII and the characters given
// to SetFirstFrameCharacters (the launcher's own texts): uploading the whole
// atlas as RGBA (see SettleAtlas) took longer than anything else the first
// frame does. The whole atlas replaces it once the loop comes to rest
// (SettleAtlas), or at once when a frame's text needs a glyph it lacks (see
// NoteGlyphs and DrawAgainWithEveryGlyph).
void BuildFontsAhead();
void FinishFontsAhead();
// Where the characters beyond ASCII the first frame's atlas holds come from
// (those outside GlyphRanges are left out): called on the build's worker,
// from any thread. Kept for every later build ahead; without one the first
// frame's atlas holds ASCII alone.
using CharactersSource = std::vector<uint32_t> (*)();
void SetFirstFrameCharacters(CharactersSource source);
// Text about to be measured or drawn: while the first frame's atlas is in
// use, notes a character of GlyphRanges that it lacks.
void NoteGlyphs(std::string_view utf8);
// After a frame is rendered, before it is presented: true when its text had
// a character the first frame's atlas lacks. The whole atlas has then taken
// its place (or is rebuilt by the next RebuildIfNeeded): the frame is to be
// drawn again, not presented. False for every other frame.
bool DrawAgainWithEveryGlyph();
// True while the first frame's atlas is the one in use (tests).
bool FirstFrameAtlasInUse();
// Dear ImGui's OpenGL 3 back end on the current GL context, with the font
// atlas in a texture of its own (built and uploaded between frames, its CPU
// copy freed once it is in its one-channel form). StopRenderer releases it
// and shuts the back end down. Without them the back end's own RGBA font
// texture is used.
void StartRenderer(const char* glsl_version);
void StopRenderer();
// Until this is called the atlas is uploaded as RGBA, clamped at its edges
// and its width not a power of two: the same kind of texture as the
// pictures', so the first frames need one shader variant of a software
// rasteriser, not two. Called when the loop first comes to rest after its
// first frames are on screen (a frame that moved to the one-channel atlas
// earlier would compile that other variant while the player waits): the
// whole atlas takes the first frame's place and moves to its one-channel
// texture (a quarter of the memory), now and at every rebuild after.
void SettleAtlas();
// The baked font nearest to `pixel_size` for a font index; asks for the
// exact size to be baked at the next rebuild when it is missing.
ImFont* FontFor(int index, float pixel_size);
// Asks for a size without drawing (for the styles' table).
void WantSize(int index, float pixel_size);
// Forgets every wanted size (a scale change): only the sizes asked anew are
// baked at the next rebuild.
void ForgetSizes();
// Between frames: rebuilds the atlas when sizes are missing and re-creates
// the renderer's font texture. True when it rebuilt.
bool RebuildIfNeeded();
bool RebuildPending();
// Number of baked fonts (tests).
size_t BakedCount();

}  // namespace launcher::ui::compat
