// The built-in template of fsvelvetine.toml: every setting of the runtime
// configuration with the comments that explain it to players. The file's bytes
// are exactly this text (line feeds only, no blank lines, no tables).
#include "runtime_config_template.h"

namespace fsvelvetine {
namespace {
// The raw string keeps quotes and backslashes as they are, so nothing in it may be escaped, and a
// C++ comment placed inside would become part of the players' file. The text starts directly after
// the opening parenthesis, which avoids an empty first line, and the line break before the closing
// delimiter ends the last setting's line. The sequence that closes the literal must not occur in
// the text. TOML allows a key only once per table, so change an existing line instead of adding a
// second one, and keep each explanation above the key it describes.
constexpr char kTemplate[] = R"fsvt(# FSVelvetineRecomp.exe runtime configuration, loaded at startup. The game recreates this file with these
# defaults if it is missing, and adds the settings an existing file lacks. FS Velvetine Launcher saves its choices to
# fsvelvetine_options.toml, which is loaded after this file; command line options (--name=value) win over both.
log_level = "info"
# Do not wait at the end of a frame for the D3D12 pipelines it needs that are still being made: the object that
# needs one is drawn a few frames later instead of the frame stalling while the pipeline compiles.
# false = wait (no object is ever missing, but the first time a new effect shows the game may stutter).
# Pipelines made once are kept in the cache folder, so this matters mostly at the first start.
gpu_async_pipelines_no_frame_wait = true
# Translate shader control flow with if blocks instead of one switch. The switch made pixel shaders run again under
# load in another recompiled game (MirelockRecomp), which showed as flickering surfaces.
# true = the SDK default.
# Only D3D12 translates shaders this way; with Vulkan it does nothing.
dxbc_switch = false
# Run the vertex shader of unclipped draws on the CPU to know how much EDRAM they cover, so clears through a surface
# of another MSAA mode or pitch need no copies. This is the Xenia default; the SDK default is false.
# It costs a little processor time on draws that the game does not clip.
execute_unclipped_draw_vs_on_cpu = true
# Skip the copy into a render target when the draw replaces every sample of it anyway: the copy would be drawn over
# before anything reads it.
# false = always copy (the SDK default).
render_target_skip_transfers_on_overwrite = true
# Do not write draws of one constant colour over the whole target straight into render targets as clears
# (in TindrelRecomp that removed geometry). true = the SDK default.
render_target_draw_clears = false
# Keep the GPU's copies of memory the CPU uploaded valid across frames. The SDK default, true, uploads every page
# again each frame, which costs time and gains nothing in this game.
# true only helps to find a wrong picture caused by stale copies.
clear_memory_page_state = false
# Anisotropic filtering, how sharp textures stay at a slant (the note highway):
# 5 = 16x, 4 = 8x, 3 = 4x (the SDK default), 2 = 2x, 0 = off, -1 = only what the game asks.
# The launcher's "Anisotropic filtering" row sets it.
anisotropic_override = 5
# Call the game's audio callback at least this many microseconds apart (the console calls it every 5.3 ms) instead
# of in bursts, so the game's sound is mixed at an even pace. 0 = the SDK default, no spacing.
# Raise it if the sound crackles on a slow machine.
audio_callback_min_interval_us = 3000
# Audio frames of 5.3 ms each queued for the sound device. Fewer frames bring the sound closer to the notes;
# 4 is the least the SDK allows, 8 the SDK default.
# Raise it if the sound breaks up.
audio_maxqframes = 4
# Run the SDK's audio threads in Windows' multimedia class "Pro Audio", so other programs do not delay them.
# false = normal priority (the SDK default).
audio_thread_priority = true
# When the game's sound comes late, drop as many of its next frames as the silence lasted, so the music stays with
# the notes instead of falling behind for the rest of the song. false = the SDK default.
audio_keep_time = true
# With the launcher's "Low latency audio" (audio_wasapi_exclusive, off by default: exclusive mode, past Windows'
# audio engine): 10 ms kept in the device's buffer and 2 of the game's frames queued instead of 4.
# Without exclusive mode both do nothing.
audio_wasapi_exclusive_buffer_ms = 10
audio_wasapi_exclusive_queue = 2
# V-Sync (the launcher's V-Sync row writes both keys): the native renderer presents with FIFO, one image per
# refresh of the monitor, and the game's vertical blank follows the monitor's instead of the SDK's timer.
# "immediate" and false = V-Sync off (more frames, and tearing).
# V-Sync off may make the game feel quicker on a monitor faster than the chosen frame rate.
native_x_renderer_present_mode = "vsync"
vblank_follows_display = true
# V-Sync in a window that does not cover its display (RizoreZAzazided D182): MAILBOX, the newest image at each
# refresh without waiting for the one before. Borderless and full screen keep FIFO; "vsync" = FIFO in a window too.
# MAILBOX avoids the stutter a window under a compositor gets with FIFO.
native_x_renderer_window_present_mode = "mailbox"
# The renderer records its DiligentCore calls on a thread of their own (D154, D155), which takes work off the
# renderer's thread on machines with cores to spare. false = one thread.
# Turn it off to compare frame times, or when a driver misbehaves with recording on another thread.
native_x_renderer_record_thread = true
# Where the vertical blank runs on the SDK's timer (V-Sync off): microseconds of spinning before each tick, which
# keeps the ticks even at the cost of some processor time.
# 0 = sleep only (less even on some machines).
vblank_timer_spin_us = 700
# A controller plays with the game's own controller layout: frets on LT, LB, RB, RT and A, no strum, flarecharge
# on the D-pad or Back, whammy on either stick.
# 7 = reported as a guitar; 0 = the SDK default, a gamepad.
# With 7 the game shows its guitar prompts and a gamepad plays with guitar buttons.
gamepad_subtype = 0
# Report a guitar as this series' alternate guitar; the game refuses a plain guitar.
# 0 = the SDK default.
# 7 is what the game expects of its guitars; other values show a message that the controller is not supported.
guitar_subtype = 7
# An Xbox 360 guitar's whammy bar reads at rest until it first moves (some report it half pressed at first).
# false = the bar is read as it reports from the start.
guitar_whammy_rest = true
# A PS3 guitar: yellow and blue put right, and the whammy at rest at the middle of its axis.
# false = the buttons as the guitar reports them.
guitar_ps3_protocol = true
# Start on a second controller: the sign-in UI closes as if cancelled, and the game shows its own message for a
# player who is not signed in.
# false = the SDK's sign-in UI stays open and waits for a choice.
signin_ui_cancel = true
# The other controllers are the profile's guests. The controller that presses a button at the title screen plays
# with the profile (fsvelvetine_profile_follows_press).
# false = every controller signs in on its own, as the SDK does.
signin_guests = true
# The keyboard plays as a guitar in the menus and on the game's controller layout in a song: the fret keys are
# taps while the game reads its input.
# Empty: the keys below are a plain controller's.
# "fs3" is the layout of this game.
keyboard_guitar_layout = "fs3"
# The keyboard as a guitar (the launcher's Keyboard page changes these): frets on D, F, J, K and L; flarecharge on
# Space or Backspace; Start on Enter or X; whammy on the right arrow. The triggers, RB and the sticks' other keys
# are off.
# Several keys for one button are separated by commas; a modifier comes first with a plus ("Shift+Left").
# Key names are the ones SDL uses ("Return", "Backspace", "Left", "RShift"); an empty value leaves the button off.
# A key given to two buttons presses both.
# The launcher's Keyboard page shows these keys on a picture of the guitar.
keybind_left_trigger = ""
keybind_left_shoulder = "L"
keybind_right_shoulder = ""
keybind_right_trigger = ""
keybind_a = "D"
keybind_b = "F"
keybind_y = "J"
keybind_x = "K"
keybind_dpad_up = "Up"
keybind_dpad_down = "Down"
keybind_dpad_left = "Shift+Left"
keybind_dpad_right = "Shift+Right"
keybind_back = "Space,Backspace"
keybind_start = "Return,X"
keybind_rstick_right = "Right"
keybind_rstick_up = ""
keybind_rstick_down = ""
keybind_rstick_left = ""
keybind_rstick_press = ""
keybind_lstick_up = ""
keybind_lstick_down = ""
keybind_lstick_left = ""
keybind_lstick_right = ""
keybind_lstick_press = ""
# The SDK's developer keys (F3, F4, `) do nothing, so that the keyboard can play with them.
# The launcher's Debug keys setting turns them on.
# Leave it off while you play with the keyboard.
debug_hotkeys = false
# Skip the start-up videos and go straight to the title screen.
# The videos are skipped only at start-up; the game's other videos play as usual.
fsvelvetine_skip_intro = false
# Show the game's own debug menu item in the main menu. It was left in the game by its makers; some of its
# entries can damage a save, so keep a copy of your profile before you try them.
fsvelvetine_debug_menu = false
# The game's bloom (the glow around bright things) and depth of field (the blur of far things).
# false turns each off, for a sharper picture.
fsvelvetine_fx_bloom = true
fsvelvetine_fx_depth_of_field = true
# The note highway's size, length and perspective in percent (100 = the game's own).
# fsvelvetine_highway_keep_speed = true keeps the notes' speed on the screen when the length changes, so a longer
# highway shows more of the song instead of stretching it.
# Scale widens or narrows the whole highway, length moves its far end, perspective tilts it toward or away
# from the player.
fsvelvetine_highway_scale = 100
fsvelvetine_highway_length = 100
fsvelvetine_highway_perspective = 100
fsvelvetine_highway_keep_speed = false
# The note highway's look: "original" or "dark".
# "dark" draws the highway's surface darker, so the notes stand out against bright pictures.
fsvelvetine_highway_style = "original"
# The note highway's opacity in percent (100 = opaque).
# Lower values let the stage show through the highway; the notes stay opaque.
fsvelvetine_highway_opacity = 100
# Images that replace the game's textures, named by the texture's hash (16 hexadecimal digits), in this folder
# next to the executable (D176). PNG, JPEG and DDS are read; a missing folder replaces nothing.
# An empty value turns replacements off.
# A relative folder is taken from the executable's folder.
native_x_renderer_texture_replacements = "textures"
# The highway picture shown on the note highway:
# fsvelvetine_highway_folder: the folder of pictures;
# fsvelvetine_highway_image: the picture, a file name in that folder, "<random>" for a random one at each song, or
# empty for the game's own;
# fsvelvetine_highway_random_from: where random ones come from, "all" or "favorites";
# fsvelvetine_highway_favorites: the favorites, file names separated by vertical bars;
# fsvelvetine_highway_dim: how bright pictures are darkened toward black for all, "off", "auto" or a percent;
# fsvelvetine_highway_image_dims: the same for single pictures, as name:value pairs separated by vertical bars.
fsvelvetine_highway_folder = ""
fsvelvetine_highway_image = ""
fsvelvetine_highway_random_from = "all"
fsvelvetine_highway_favorites = ""
fsvelvetine_highway_dim = "off"
fsvelvetine_highway_image_dims = ""
# The whammy bar's pitch effect on a held note. false = the whammy only fills flarecharge.
fsvelvetine_whammy_sound = true
# The player's track is lowered on a miss, to fsvelvetine_miss_volume percent of its volume (0 = silent, as the
# game does). false = the track keeps playing at its volume.
# The track comes back at the next note hit.
fsvelvetine_miss_lower = true
fsvelvetine_miss_volume = 0
# The mouse cursor hidden over the game after cursor_auto_hide_ms without moving it (shown again when it moves, while
# another window has the focus, and over the SDK's overlays). false = always shown.
cursor_auto_hide = true
cursor_auto_hide_ms = 2000
)fsvt";
}  // namespace

// The size comes from the array type and counts the terminating zero, which the subtraction
// removes: a text of three characters has a sizeof of 4 and gives a view of 3. Without it a zero
// byte would end up in the written file. kTemplate must remain an array, because sizeof on a
// pointer would give the pointer's size and cut the text to a few characters. The view owns
// nothing but refers to static storage, so callers may keep it for the whole run without copying.
// No scan for the end of the text is needed at run time.
std::string_view RuntimeConfigTemplate() { return std::string_view(kTemplate, sizeof(kTemplate) - 1); }

}  // namespace fsvelvetine
