/*
 * Stores the renderer's settings and connects each one to the rex::cvar registry. A value lives in
 * an atomic or, for text, in a mutex-guarded string; an entry carries callbacks that parse text
 * into that storage and format it back, and a file-scope Registration object keeps the entry
 * registered from static initialisation to exit. The renderer reads the same storage through the
 * public accessors, so a value set through the registry, an accessor's reference or SetTextSetting
 * is what the next read returns. Names and defaults are written out in more than one place and
 * must be kept equal by hand.
 */
#include "renderer_settings.h"

#include <cstdlib>
#include <mutex>

#include "rex/cvar.h"

namespace native_x_renderer {
namespace {

// Shared by every entry MakeEntry builds, so all the settings of this file appear under one
// category in the registry.
constexpr const char* kCategory = "RizoreZAzazided";

// A text setting, constructed on first use so that a reader during another
// source file's static initialisation still finds its default.
struct TextStorage {
  // The initial text has to equal the default handed to the setting's TextEntry further down: this
  // one is what readers get before any Set, the other is only what the registry is told. Nothing
  // here compares the two.
  explicit TextStorage(const char* initial) : value(initial) {}
  // Returns a copy made while the lock is held: the result is constructed before the lock_guard is
  // destroyed. A reference to `value` would let the caller read the string while another thread
  // assigns it.
  std::string Get() {
    std::lock_guard lock(mutex);
    return value;
  }
  // Takes the same lock as Get, so a reader sees either the whole old text or the whole new one.
  // The text is stored as it comes; whether it names a known mode is not tested here.
  void Set(std::string_view text) {
    std::lock_guard lock(mutex);
    // Pointer and length rather than a C string: a string_view need not end in a null character,
    // so reading up to a terminator could run past its end.
    value.assign(text.data(), text.size());
  }
  // The mutex makes the type neither copyable nor movable, which is why the Text_ functions hand
  // out a reference to one static object. A std::string cannot be a lock-free atomic as the
  // numbers and booleans are, so text needs this lock.
  std::mutex mutex;
  std::string value;
};

// Fills in what all kinds of setting have in common. `parse` and `format` are left unset, because
// they depend on where the value is stored; a caller must assign both before the entry goes to a
// Registration, as the four builders below do.
template <typename Storage>
rex::cvar::FlagEntry MakeEntry(const char* name, int32_t type, const char* description,
                               std::string default_text) {
  rex::cvar::FlagEntry e;
  e.name = name;
  e.type = type;
  e.category = kCategory;
  e.description = description;
  // A change triggers no action of its own. The new value is simply in the storage after `parse`,
  // and takes effect when some code loads it again; a setting that is read once at startup
  // therefore keeps its old effect until the next run.
  e.changed = [](std::string_view) {};
  // The same for all entries, those described as read at startup and those without that note, such
  // as native_x_renderer_record_delay. The description text is what tells the two kinds apart, not
  // this field.
  e.lifecycle = 1;
  // The default is kept as text, produced by the same function that the entry's `format` uses for
  // its kind. An untouched setting thus formats to exactly its default: 384 is "384" both here and
  // from `format`.
  e.default_value = std::move(default_text);
  e.hidden = false;
  e.flags = 0;
  return e;
}

// Registers a setting at static initialisation and unregisters it at exit; the
// file-scope objects below are destroyed in the reverse order of their
// construction, so the unregistrations run in the reverse order too.
class Registration {
 public:
  // The entry is taken by value and moved on, so the temporary a builder returns passes its
  // strings and callbacks to the registrar without copying them.
  explicit Registration(rex::cvar::FlagEntry entry) : registrar_(std::move(entry)) {}
  // Runs at exit while registrar_ is still alive, since members are destroyed only after the
  // destructor's body; that is why its name can still be read here. A registrar with an empty name
  // has nothing to look up and is passed over.
  ~Registration() {
    if (!registrar_.name().empty()) rex::cvar::UnregisterFlag(registrar_.name());
  }
  // A copy would carry the same name and unregister it a second time when destroyed. Declaring
  // these also removes the implicit moves, so one object stands for one registration throughout.
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  rex::cvar::FlagRegistrar registrar_;
};

// The storage comes in as a template argument, a function that returns the atomic, so the lambdas
// need no captures: each instantiation has its own pair, bound at compile time to one setting.
// BoolEntry<&Ref_ThreadSetting> can only ever touch g_ThreadSetting.
template <std::atomic<bool>& (*Storage)()>
rex::cvar::FlagEntry BoolEntry(const char* name, const char* description, bool def) {
  auto e = MakeEntry<bool>(name, rex::cvar::kBool, description, rex::cvar::FormatBoolText(def));
  // Reports success for every text, unlike the numeric entries: ParseBoolText gives a plain bool
  // with no way to signal a failure, so whatever it makes of the text becomes the value.
  e.parse = [](std::string_view text) {
    Storage().store(rex::cvar::ParseBoolText(text));
    return true;
  };
  // Reads the live value and not the last text parsed, so a change made directly through the
  // accessor's reference shows up here too.
  e.format = [] { return rex::cvar::FormatBoolText(Storage().load()); };
  return e;
}

// Works as BoolEntry does, except that the text may fail to parse. The default goes through
// std::to_string, as `format` does, so 256 is "256" on both sides.
template <std::atomic<int32_t>& (*Storage)()>
rex::cvar::FlagEntry IntEntry(const char* name, const char* description, int32_t def) {
  auto e = MakeEntry<int32_t>(name, rex::cvar::kInt32, description, std::to_string(def));
  e.parse = [](std::string_view text) {
    auto v = rex::cvar::ParseInt32Text(text);
    // A failed parse returns before the store, so the setting keeps its former value and the
    // caller learns of the refusal from the false. Keep this order: storing first would replace a
    // good value with a meaningless one.
    if (!v) return false;
    Storage().store(*v);
    return true;
  };
  e.format = [] { return std::to_string(Storage().load()); };
  return e;
}

// The counterpart of IntEntry for fractions, with the same refusal of text that does not parse. No
// range is applied: a description such as "0.125 to 1" informs the user, while the number is
// stored as parsed, so limits belong to the code that reads the setting.
template <std::atomic<double>& (*Storage)()>
rex::cvar::FlagEntry DoubleEntry(const char* name, const char* description, double def) {
  auto e = MakeEntry<double>(name, rex::cvar::kDouble, description,
                             rex::cvar::FormatDoubleText(def));
  e.parse = [](std::string_view text) {
    auto v = rex::cvar::ParseDoubleText(text);
    if (!v) return false;
    Storage().store(*v);
    return true;
  };
  e.format = [] { return rex::cvar::FormatDoubleText(Storage().load()); };
  return e;
}

// Goes through TextStorage's Set and Get instead of an atomic's store and load, so the lock is
// taken inside the callbacks. `def` only fills the registry's default; building the entry does not
// touch the storage, which is constructed at its first Get or Set.
template <TextStorage& (*Storage)()>
rex::cvar::FlagEntry TextEntry(const char* name, const char* description, const char* def) {
  auto e = MakeEntry<std::string>(name, rex::cvar::kString, description, def);
  // Accepts any text, including an empty one, which is a meaningful value for some settings: for
  // native_x_renderer_views it leaves the choice to the game's profile.
  e.parse = [](std::string_view text) {
    Storage().Set(text);
    return true;
  };
  e.format = [] { return Storage().Get(); };
  return e;
}


// These atomics have constant initialisers, so they hold their defaults before any dynamic
// initialisation runs; a reader in another source file's static initialisation already finds them,
// without the first-use construction that text needs. Each initial value is repeated in the
// setting's registration below, and nothing copies one to the other: change both together. Each
// atomic stands alone, so code that loads two related settings may see a change between the two
// loads.
std::atomic<bool> g_RendererEnabled{false};
std::atomic<bool> g_DlssLogSetting{false};
std::atomic<bool> g_ObjectMotionSetting{true};
std::atomic<bool> g_CameraVoteSetting{false};
std::atomic<bool> g_FrameGenerationSetting{false};
std::atomic<bool> g_PipelineStorageEnabled{true};
std::atomic<bool> g_WaitOffscreenPipelinesSetting{true};
std::atomic<bool> g_ReadBackLocksSetting{true};
std::atomic<bool> g_SkipSteadyPassesSetting{true};
std::atomic<bool> g_FillScreenSetting{true};
// Zero stands for "the output's ratio", which no real ratio can collide with. For a wide screen
// the exact quotient matters: 3440 by 1440 gives 2.3889, whereas 21 divided by 9 is 2.3333 and
// would leave bars on that screen.
std::atomic<double> g_AspectSetting{0.0};
std::atomic<bool> g_ThreadSetting{true};
std::atomic<bool> g_PreciseGateSetting{true};
std::atomic<bool> g_PresentWithSwapsSetting{false};
// Negative means the filter's own default. Zero could not serve for that, because it is a real
// choice: no sharpening at all.
std::atomic<double> g_SharpnessSetting{-1.0};
// Zero is a marker for "derive it from the screen", not a scale, so a reader has to replace it
// before multiplying any size by it. The same holds for the scene scale, where 0 stands for the
// full render resolution, and for the shadow scale, where it stands for the render scale.
std::atomic<double> g_ResolutionScaleSetting{0.0};
// A fraction per axis, so its effect on the pixel count is squared: 0.5 of a 2560x1440 render
// resolution is 1280x720, a quarter of the pixels.
std::atomic<double> g_SceneScaleSetting{0.0};
std::atomic<double> g_AoRadiusSetting{0.0};
std::atomic<double> g_AoStrengthSetting{1.0};
std::atomic<double> g_AoBrightSetting{0.85};
std::atomic<bool> g_AoDebugSetting{false};
std::atomic<double> g_TextureLodBiasSetting{0.0};
// Added to the bias that the resolution already gives. Rendering at 1280 wide for a display of
// 2560 gives log2(0.5) = -1; with this setting at -1 the sum is -2.
std::atomic<double> g_UpscalerLodBiasSetting{0.0};
// A lower bound and not a factor on the render scale: with a render scale of 3, a value of 2 still
// gives shadow maps at 3, and a value of 4 gives them at 4.
std::atomic<double> g_ShadowScaleSetting{0.0};
std::atomic<bool> g_UnscaledScreenFractionsSetting{true};
std::atomic<bool> g_Float7e3FullAlphaSetting{true};
std::atomic<int32_t> g_ResolvedMemoryMbSetting{384};
std::atomic<bool> g_RecordThreadSetting{false};
std::atomic<bool> g_DisplayQueueDrainSetting{true};
std::atomic<int32_t> g_RecordDelaySetting{0};
std::atomic<int32_t> g_UploadAheadSetting{256};
std::atomic<bool> g_PresentOnePassSetting{true};
std::atomic<bool> g_UpscaleLateSetting{false};
std::atomic<bool> g_GpuPassesEnabled{false};

// The Ref_ functions give the entry templates something they accept as an argument, with the same
// shape for atomics as for text. The public accessors call them too, so registry and renderer
// cannot end up on different objects.
std::atomic<bool>& Ref_RendererEnabled() { return g_RendererEnabled; }
// The static is constructed by the first call, and the language makes concurrent first calls wait
// for that construction, so every caller gets the same finished object. "smaa" appears again as
// the registered default of native_x_renderer_antialiasing; the two must agree.
TextStorage& Text_AntialiasingSetting() {
  static TextStorage storage("smaa");
  return storage;
}
TextStorage& Text_DlssModelSetting() {
  static TextStorage storage("");
  return storage;
}
std::atomic<bool>& Ref_DlssLogSetting() { return g_DlssLogSetting; }
std::atomic<bool>& Ref_ObjectMotionSetting() { return g_ObjectMotionSetting; }
std::atomic<bool>& Ref_CameraVoteSetting() { return g_CameraVoteSetting; }
TextStorage& Text_ViewsSetting() {
  static TextStorage storage("");
  return storage;
}
std::atomic<bool>& Ref_FrameGenerationSetting() { return g_FrameGenerationSetting; }
std::atomic<bool>& Ref_PipelineStorageEnabled() { return g_PipelineStorageEnabled; }
std::atomic<bool>& Ref_WaitOffscreenPipelinesSetting() { return g_WaitOffscreenPipelinesSetting; }
std::atomic<bool>& Ref_ReadBackLocksSetting() { return g_ReadBackLocksSetting; }
std::atomic<bool>& Ref_SkipSteadyPassesSetting() { return g_SkipSteadyPassesSetting; }
std::atomic<bool>& Ref_FillScreenSetting() { return g_FillScreenSetting; }
std::atomic<double>& Ref_AspectSetting() { return g_AspectSetting; }
std::atomic<bool>& Ref_ThreadSetting() { return g_ThreadSetting; }
std::atomic<bool>& Ref_PreciseGateSetting() { return g_PreciseGateSetting; }
std::atomic<bool>& Ref_PresentWithSwapsSetting() { return g_PresentWithSwapsSetting; }
TextStorage& Text_ScalingSetting() {
  static TextStorage storage("bilinear");
  return storage;
}
std::atomic<double>& Ref_SharpnessSetting() { return g_SharpnessSetting; }
std::atomic<double>& Ref_ResolutionScaleSetting() { return g_ResolutionScaleSetting; }
std::atomic<double>& Ref_SceneScaleSetting() { return g_SceneScaleSetting; }
TextStorage& Text_AoSetting() {
  static TextStorage storage("off");
  return storage;
}
std::atomic<double>& Ref_AoRadiusSetting() { return g_AoRadiusSetting; }
std::atomic<double>& Ref_AoStrengthSetting() { return g_AoStrengthSetting; }
std::atomic<double>& Ref_AoBrightSetting() { return g_AoBrightSetting; }
std::atomic<bool>& Ref_AoDebugSetting() { return g_AoDebugSetting; }
std::atomic<double>& Ref_TextureLodBiasSetting() { return g_TextureLodBiasSetting; }
std::atomic<double>& Ref_UpscalerLodBiasSetting() { return g_UpscalerLodBiasSetting; }
std::atomic<double>& Ref_ShadowScaleSetting() { return g_ShadowScaleSetting; }
std::atomic<bool>& Ref_UnscaledScreenFractionsSetting() { return g_UnscaledScreenFractionsSetting; }
std::atomic<bool>& Ref_Float7e3FullAlphaSetting() { return g_Float7e3FullAlphaSetting; }
std::atomic<int32_t>& Ref_ResolvedMemoryMbSetting() { return g_ResolvedMemoryMbSetting; }
std::atomic<bool>& Ref_RecordThreadSetting() { return g_RecordThreadSetting; }
std::atomic<bool>& Ref_DisplayQueueDrainSetting() { return g_DisplayQueueDrainSetting; }
std::atomic<int32_t>& Ref_RecordDelaySetting() { return g_RecordDelaySetting; }
std::atomic<int32_t>& Ref_UploadAheadSetting() { return g_UploadAheadSetting; }
std::atomic<bool>& Ref_PresentOnePassSetting() { return g_PresentOnePassSetting; }
std::atomic<bool>& Ref_UpscaleLateSetting() { return g_UpscaleLateSetting; }
std::atomic<bool>& Ref_GpuPassesEnabled() { return g_GpuPassesEnabled; }

// Within this file, objects are constructed from top to bottom, so the settings register in this
// order, the one RendererSettingNames lists as well. Nothing refers to the reg_ objects by name;
// their constructors and destructors do the work, and removing one takes its setting out of the
// registry while its accessor goes on returning the built-in default.
Registration reg_RendererEnabled(BoolEntry<&Ref_RendererEnabled>("native_x_renderer",
    "Draw the game with RizoreZAzazided instead of the SDK's Xenos emulation (read at startup). Off in the library; a game that is ready turns it on in its own configuration (Mirelock: D56). If it cannot start, the Xenos path draws",
    false));
// The list of modes exists here only as help text. The string is stored unchecked, so adding or
// renaming a mode means changing the code that compares AntialiasingSetting()'s result as well as
// this text.
Registration reg_AntialiasingSetting(TextEntry<&Text_AntialiasingSetting>("native_x_renderer_antialiasing",
    "Antialiasing (read at startup): smaa or fxaa on the finished scene, before the HUD (needs the game's profile to name the scene's resolve); dlaa, NVIDIA DLSS at the render resolution before the game's post-processing (needs the game's hooks to mark its views; SMAA where DLSS is not available); or off. Experimental, not finished (D53): dlss_quality, dlss_balanced, dlss_performance or dlss_ultra_performance, the 3D view drawn at a lower resolution and upscaled by DLSS; fsr_native, AMD FSR 3.1 at the render resolution, and fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance, upscaled by FSR 3.1 (D116)",
    "smaa"));
Registration reg_DlssModelSetting(TextEntry<&Text_DlssModelSetting>("native_x_renderer_dlss_model",
    "DLSS's model, for dlaa and the dlss_* modes (read at startup, D156): empty or transformer, NVIDIA's default for the mode (render preset 0, a Transformer model in DLSS 310: K for DLAA, Quality and Balanced, M for Performance, L for Ultra Performance); cnn, the CNN model (render preset F, which DLSS 310.9 takes, E too; 310.5.3 has no E); a letter A to Z, that render preset (for tests). A hint to NGX: the NVIDIA App's DLSS override wins over it, and NGX takes the mode's default for a preset its DLSS does not have",
    ""));
Registration reg_DlssLogSetting(BoolEntry<&Ref_DlssLogSetting>("native_x_renderer_dlss_log",
    "NGX's own log at its verbose level, in the game's log (read at startup, D156): the DLSS it loaded and the render preset it used, which native_x_renderer_dlss_model asked for",
    false));
Registration reg_ObjectMotionSetting(BoolEntry<&Ref_ObjectMotionSetting>("native_x_renderer_object_motion",
    "DLSS (DLAA and the DLSS modes): motion vectors of their own for the objects that move on their own, characters and animated props (read at startup); false: the camera's motion only",
    true));
Registration reg_CameraVoteSetting(BoolEntry<&Ref_CameraVoteSetting>("native_x_renderer_camera_vote",
    "DLSS and FSR 3.1: the camera's motion found by a vote of the main view's draws (their world-view-projection this frame and the last, D118) instead of the matrix the game's view hook gives (read at startup); the log compares the two where the game has the hook",
    false));
Registration reg_ViewsSetting(TextEntry<&Text_ViewsSetting>("native_x_renderer_views",
    "DLSS and FSR 3.1: where the main 3D view starts and ends (read at startup): hooks (the game's BeginView / EndViewGeometry, D47), auto (found from the draws, up to the profile's upscale_resolve_caller, with the camera vote: D119), or empty for the profile's choice",
    ""));
Registration reg_FrameGenerationSetting(BoolEntry<&Ref_FrameGenerationSetting>("native_x_renderer_frame_generation",
    "AMD FSR 3.1 frame generation (read at startup, D123): a frame between each two of the game's, presented before the game's. Needs DLSS or FSR 3.1 (their 3D view and motion vectors) and a game running at half the display's refresh rate; with V-Sync the two are shown a refresh apart",
    false));
Registration reg_PipelineStorageEnabled(BoolEntry<&Ref_PipelineStorageEnabled>("native_x_renderer_pipeline_storage",
    "Keep the shaders and pipelines used between runs, and prepare them at startup (read at startup)",
    true));
Registration reg_WaitOffscreenPipelinesSetting(BoolEntry<&Ref_WaitOffscreenPipelinesSetting>("native_x_renderer_wait_offscreen_pipelines",
    "A draw into a target not of the game's output size (post-processing, masks, shadows) waits for its shaders and pipeline instead of being skipped (D101); false: skipped, as the scene's draws",
    true));
Registration reg_ReadBackLocksSetting(BoolEntry<&Ref_ReadBackLocksSetting>("native_x_renderer_read_back_locks",
    "A texture the GPU resolved into, locked by the game, is copied back into guest memory before the lock returns, as the console's memory holds the resolve (D171): the CPU reads what the GPU drew (Cindervale 2's faces and instrument finishes). Needs the game's TextureLock hook",
    true));
Registration reg_SkipSteadyPassesSetting(BoolEntry<&Ref_SkipSteadyPassesSetting>("native_x_renderer_skip_steady_passes",
    "A pass the game draws frame after frame does not wait for its pipelines as other offscreen draws do: skipped until they are ready, it mends itself, and a slow pipeline does not stop the game (D126); false: every offscreen draw waits",
    true));
Registration reg_FillScreenSetting(BoolEntry<&Ref_FillScreenSetting>("native_x_renderer_fill_screen",
    "Fill an output that is not 16:9, with a render scale per axis, when the game's hooks widen its cameras (read at startup); false: the 16:9 image with bars",
    true));
Registration reg_AspectSetting(DoubleEntry<&Ref_AspectSetting>("native_x_renderer_aspect",
    "With native_x_renderer_fill_screen, the image's aspect ratio (read at startup, D104): 0 = the output's, which it fills; another (2.3889 for 21:9, 3.5556 for 32:9) renders the game at that ratio, with bars where the output is narrower or wider",
    0.0));
// Other settings depend on this one, as their descriptions say: native_x_renderer_precise_gate and
// native_x_renderer_present_with_swaps need the renderer's own thread. The dependency is not
// enforced here. Turning this off leaves their stored values unchanged, so code that acts on them
// has to look at both.
Registration reg_ThreadSetting(BoolEntry<&Ref_ThreadSetting>("native_x_renderer_thread",
    "Run the renderer on a thread of its own (read at startup, D71): the game's render thread only captures what each D3D call needs, and the renderer's thread draws, through DiligentCore and the driver. Off: all of it on the game's render thread, inside its D3D calls",
    true));
Registration reg_PreciseGateSetting(BoolEntry<&Ref_PreciseGateSetting>("native_x_renderer_precise_gate",
    "With the renderer's own thread (read at startup, D142): the command processor's signals to the game wait only for the commands the game had submitted before each one (the SDK's change 88), not for everything it has queued since, so the game's waits for the GPU overlap with the renderer's work. Off: every signal waits for everything (D71)",
    true));
Registration reg_PresentWithSwapsSetting(BoolEntry<&Ref_PresentWithSwapsSetting>("native_x_renderer_present_with_swaps",
    "Show each frame when the command processor executes the game's swap for it, as the SDK's presenters do, instead of when the game calls Present (read at startup, D86): the game's CPU runs a frame ahead, and its delays (Tindrel's Bink videos) then do not reach the screen. Needs the renderer's own thread (native_x_renderer_thread)",
    false));
Registration reg_ScalingSetting(TextEntry<&Text_ScalingSetting>("native_x_renderer_scaling",
    "How the image is scaled into the window when the internal resolution is lower (read at startup, D115): bilinear; fsr, AMD FidelityFX Super Resolution 1; nis, NVIDIA Image Scaling",
    "bilinear"));
Registration reg_SharpnessSetting(DoubleEntry<&Ref_SharpnessSetting>("native_x_renderer_sharpness",
    "Sharpening when presenting, 0 to 1 (read at startup, D115): with bilinear AMD CAS, with fsr FSR 1's RCAS, with nis NIS's own; 0 none; negative, the filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5)",
    -1.0));
// With a scale of 0.5, an output-size target of 1280x720 is drawn at 640x360, while a smaller
// target, say 320x180, stays at 320x180 or above. Above 1 the scale applies without that
// distinction.
Registration reg_ResolutionScaleSetting(DoubleEntry<&Ref_ResolutionScaleSetting>("native_x_renderer_resolution_scale",
    "Render scale, host pixels per guest pixel (read at startup). 0: from the screen, the largest at which the game's image fits the monitor or the window (at least 1). Below 1, down to 0.25 (D175): only the game's output-size targets are drawn at it, every smaller one at least at its own size",
    0.0));
Registration reg_SceneScaleSetting(DoubleEntry<&Ref_SceneScaleSetting>("native_x_renderer_scene_scale",
    "The main 3D view's resolution as a fraction of the render resolution on each axis, 0.125 to 1 (read at startup, D174): drawn smaller, then scaled up where DLSS would be by native_x_renderer_scaling (fsr, nis or bilinear) and sharpened by native_x_renderer_sharpness, so the HUD and the game's effects stay at the render resolution; it may go below the game's own resolution. 0 or 1: the render resolution. Needs the game's views (an upscale point or view hooks); not with DLSS or FSR 3.1",
    0.0));
Registration reg_AoSetting(TextEntry<&Text_AoSetting>("native_x_renderer_ao",
    "Ambient occlusion of RizoreZAzazided's own on the main 3D view (read at startup, D178): off, low, medium, high or ultra (XeGTAO's quality levels). At the view's end, before DLSS, FSR 3.1 or the scene's scaling and before the game's post-processing. Needs the game's views (an upscale point or view hooks) and a radius (the game's profile, or native_x_renderer_ao_radius)",
    "off"));
Registration reg_AoRadiusSetting(DoubleEntry<&Ref_AoRadiusSetting>("native_x_renderer_ao_radius",
    "The ambient occlusion's reach in the game's world units (read at startup, D178). 0: the game's profile's",
    0.0));
Registration reg_AoStrengthSetting(DoubleEntry<&Ref_AoStrengthSetting>("native_x_renderer_ao_strength",
    "The ambient occlusion's strength (read at startup, D178): 1 as computed, 0.5 half, 2 doubled",
    1.0));
Registration reg_AoBrightSetting(DoubleEntry<&Ref_AoBrightSetting>("native_x_renderer_ao_bright",
    "The luminance (0-1) from which the ambient occlusion fades out, to none on white (read at startup, D178): lamps, screens and fire are not darkened. 1: never",
    0.85));
Registration reg_AoDebugSetting(BoolEntry<&Ref_AoDebugSetting>("native_x_renderer_ao_debug",
    "The ambient occlusion's multiplier drawn in place of the 3D view, to tune its radius (read at startup, D178)",
    false));
Registration reg_TextureLodBiasSetting(DoubleEntry<&Ref_TextureLodBiasSetting>("native_x_renderer_texture_lod_bias",
    "The main 3D view's textures sharper (negative) or softer (positive), in mip levels, on top of what its resolution gives (read at startup, D178): -0.5 or -1 sharpen the venue's textures, and may make fine patterns shimmer in motion. Needs the game's views (an upscale point or view hooks). 0: as the resolution gives",
    0.0));
Registration reg_UpscalerLodBiasSetting(DoubleEntry<&Ref_UpscalerLodBiasSetting>("native_x_renderer_upscaler_lod_bias",
    "With DLSS, DLAA or FSR 3.1, a bias added to the main 3D view's textures, in mip levels (read at startup, D178): -1 is AMD's and Arm's advice for temporal upscalers (log2 of the render to the display resolution, which the reduced targets already get, minus one), whose accumulation over frames resolves the detail a single frame would show as shimmer. 0: the resolution's alone",
    0.0));
Registration reg_ShadowScaleSetting(DoubleEntry<&Ref_ShadowScaleSetting>("native_x_renderer_shadow_scale",
    "The shadow maps' scale, host pixels per guest pixel on both axes (read at startup, D92): the depth passes with no color target that are not of the game's output size are drawn at least at this scale (2: twice the game's resolution, 4: four times). 0, or below the render scale: the render scale, as everything else",
    0.0));
Registration reg_UnscaledScreenFractionsSetting(BoolEntry<&Ref_UnscaledScreenFractionsSetting>("native_x_renderer_unscaled_screen_fractions",
    "For a game whose profile asks for it (read at startup, D127): the reduced copies of the screen its post-processing works on (the output size divided by a whole number, as 640x360 and 320x180) are drawn at the game's resolution, as on the console, so that its bloom and blurs show no lattice; false: at the render scale, as everything else",
    true));
Registration reg_Float7e3FullAlphaSetting(BoolEntry<&Ref_Float7e3FullAlphaSetting>("native_x_renderer_float_7e3_full_alpha",
    "For a game whose profile asks for it (read at startup, D137): a resolve of a 2_10_10_10_FLOAT render target keeps its alpha at the host's precision, clamped to 0-1; false: rounded to the format's 2 bits, as the console's EDRAM stores it",
    true));
// The number is a limit in MB on all resolved textures together, not on each one, and 0 changes
// the rule instead of meaning an unlimited amount: textures then go after a minute without use.
Registration reg_ResolvedMemoryMbSetting(IntEntry<&Ref_ResolvedMemoryMbSetting>("native_x_renderer_resolved_memory_mb",
    "Resolved textures unused for a minute that still hold the game's resolve are kept while all the resolved textures take at most this many MB, as the console's memory keeps a resolve until something writes there; above it the least recently used are freed (D96). 0: freed after a minute unused, as before D96",
    384));
Registration reg_RecordThreadSetting(BoolEntry<&Ref_RecordThreadSetting>("native_x_renderer_record_thread",
    "The DiligentCore calls recorded on a thread of their own while the renderer's thread prepares the next commands (D154)",
    false));
Registration reg_DisplayQueueDrainSetting(BoolEntry<&Ref_DisplayQueueDrainSetting>("native_x_renderer_display_queue_drain",
    "With the record thread (D154) and V-Sync: when the display's queue holds a frame more than it needs (the frame before still unfinished at 16 Presents in a row while the GPU works under 80 % of the interval), one frame is not shown, which ends the frame of latency and the uneven frame times it brought (D172); false: never",
    true));
Registration reg_RecordDelaySetting(IntEntry<&Ref_RecordDelaySetting>("native_x_renderer_record_delay",
    "Testing the record stage (record_queue): the DiligentCore calls the renderer has turned into operations run every this many commands instead of at once, on the same thread; 0: at once",
    0));
Registration reg_UploadAheadSetting(IntEntry<&Ref_UploadAheadSetting>("native_x_renderer_upload_ahead",
    "Uploads ahead (D98): the vertex and index data of up to this many draws queued behind a draw are uploaded with its own, up to the frame's end, so that their copies end the render pass once; 0: each draw uploads its own",
    256));
Registration reg_PresentOnePassSetting(BoolEntry<&Ref_PresentOnePassSetting>("native_x_renderer_present_one_pass",
    "The front buffer through the gamma ramp straight into the window's image when it is of the window's size and nothing scales it (D163): one pass instead of the ramp into a texture, a clear and a copy. The same picture (the ramp's result rounded as the texture held it); false: as before",
    true));
Registration reg_UpscaleLateSetting(BoolEntry<&Ref_UpscaleLateSetting>("native_x_renderer_upscale_late",
    "DLSS's evaluation one frame late (D164): at the upscale point the motion vectors are drawn and the last evaluated image is used, and this view's evaluation runs first thing in the next frame. Evens the GPU time of a game whose frames alternate a light and a heavy one (a view over two frames, D159); the 3D image then shows one view later. Not with DLAA, FSR 3.1 nor frame generation; read at startup (experimental)",
    false));
// Takes precedence over native_x_renderer_record_thread, according to its description, but does
// not alter that setting's stored value: RecordThreadSetting() still loads true if it was set so.
Registration reg_GpuPassesEnabled(BoolEntry<&Ref_GpuPassesEnabled>("native_x_renderer_gpu_passes",
    "For measuring: the GPU time of each kind of pass in the log every 600 frames (a timestamp at each change of the draws' target, the clears, the resolves, the antialiasing, the upscaler, the uploads and the present; read at startup). While it is on the record thread (D154) is not started: the DiligentCore calls are recorded on the renderer's thread",
    false));

}  // namespace

// The public accessors return the atomic itself, so a caller can load it and also store to it. A
// direct store skips the entry's `parse` and `changed` callbacks, yet the registry's `format`
// reports it, because both use this one object.
std::atomic<bool>& RendererEnabled() { return Ref_RendererEnabled(); }
// Text comes back as a copy, so holding the result does not follow later changes, and assigning to
// it changes nothing in the storage. Each call locks and copies the string; code that needs the
// value often should keep it.
std::string AntialiasingSetting() { return Text_AntialiasingSetting().Get(); }
std::string DlssModelSetting() { return Text_DlssModelSetting().Get(); }
std::atomic<bool>& DlssLogSetting() { return Ref_DlssLogSetting(); }
std::atomic<bool>& ObjectMotionSetting() { return Ref_ObjectMotionSetting(); }
std::atomic<bool>& CameraVoteSetting() { return Ref_CameraVoteSetting(); }
std::string ViewsSetting() { return Text_ViewsSetting().Get(); }
std::atomic<bool>& FrameGenerationSetting() { return Ref_FrameGenerationSetting(); }
std::atomic<bool>& PipelineStorageEnabled() { return Ref_PipelineStorageEnabled(); }
std::atomic<bool>& WaitOffscreenPipelinesSetting() { return Ref_WaitOffscreenPipelinesSetting(); }
std::atomic<bool>& ReadBackLocksSetting() { return Ref_ReadBackLocksSetting(); }
std::atomic<bool>& SkipSteadyPassesSetting() { return Ref_SkipSteadyPassesSetting(); }
std::atomic<bool>& FillScreenSetting() { return Ref_FillScreenSetting(); }
std::atomic<double>& AspectSetting() { return Ref_AspectSetting(); }
std::atomic<bool>& ThreadSetting() { return Ref_ThreadSetting(); }
std::atomic<bool>& PreciseGateSetting() { return Ref_PreciseGateSetting(); }
std::atomic<bool>& PresentWithSwapsSetting() { return Ref_PresentWithSwapsSetting(); }
std::string ScalingSetting() { return Text_ScalingSetting().Get(); }
std::atomic<double>& SharpnessSetting() { return Ref_SharpnessSetting(); }
std::atomic<double>& ResolutionScaleSetting() { return Ref_ResolutionScaleSetting(); }
std::atomic<double>& SceneScaleSetting() { return Ref_SceneScaleSetting(); }
std::string AoSetting() { return Text_AoSetting().Get(); }
std::atomic<double>& AoRadiusSetting() { return Ref_AoRadiusSetting(); }
std::atomic<double>& AoStrengthSetting() { return Ref_AoStrengthSetting(); }
std::atomic<double>& AoBrightSetting() { return Ref_AoBrightSetting(); }
std::atomic<bool>& AoDebugSetting() { return Ref_AoDebugSetting(); }
std::atomic<double>& TextureLodBiasSetting() { return Ref_TextureLodBiasSetting(); }
std::atomic<double>& UpscalerLodBiasSetting() { return Ref_UpscalerLodBiasSetting(); }
std::atomic<double>& ShadowScaleSetting() { return Ref_ShadowScaleSetting(); }
std::atomic<bool>& UnscaledScreenFractionsSetting() { return Ref_UnscaledScreenFractionsSetting(); }
std::atomic<bool>& Float7e3FullAlphaSetting() { return Ref_Float7e3FullAlphaSetting(); }
std::atomic<int32_t>& ResolvedMemoryMbSetting() { return Ref_ResolvedMemoryMbSetting(); }
std::atomic<bool>& RecordThreadSetting() { return Ref_RecordThreadSetting(); }
std::atomic<bool>& DisplayQueueDrainSetting() { return Ref_DisplayQueueDrainSetting(); }
std::atomic<int32_t>& RecordDelaySetting() { return Ref_RecordDelaySetting(); }
std::atomic<int32_t>& UploadAheadSetting() { return Ref_UploadAheadSetting(); }
std::atomic<bool>& PresentOnePassSetting() { return Ref_PresentOnePassSetting(); }
std::atomic<bool>& UpscaleLateSetting() { return Ref_UpscaleLateSetting(); }
std::atomic<bool>& GpuPassesEnabled() { return Ref_GpuPassesEnabled(); }

// Writes a text setting straight to its storage, without going through the registry. Names are
// compared whole, so "native_x_renderer_ao" with "high" makes AoSetting() return "high", while
// "native_x_renderer_ao_radius" matches no line. An unknown name, or that of a boolean or numeric
// setting, is ignored without any sign to the caller. A new text setting needs its own line here.
void SetTextSetting(std::string_view name, std::string_view value) {
  if (name == "native_x_renderer_antialiasing") Text_AntialiasingSetting().Set(value);
  if (name == "native_x_renderer_dlss_model") Text_DlssModelSetting().Set(value);
  if (name == "native_x_renderer_views") Text_ViewsSetting().Set(value);
  if (name == "native_x_renderer_scaling") Text_ScalingSetting().Set(value);
  if (name == "native_x_renderer_ao") Text_AoSetting().Set(value);
}

// Gives callers the names without a query to the registry. The list is written by hand in the
// order of the registrations above, so a setting added there must be added here too; one left out
// would still work but be absent for whoever walks this list.
const std::vector<std::string_view>& RendererSettingNames() {
  // Built once, at the first call, and returned by reference, so later calls cost nothing and the
  // reference stays good until exit. The string_views point at string literals, which live as long
  // as the program; a view of a temporary string would dangle here.
  static const std::vector<std::string_view> names = {
      "native_x_renderer",
      "native_x_renderer_antialiasing",
      "native_x_renderer_dlss_model",
      "native_x_renderer_dlss_log",
      "native_x_renderer_object_motion",
      "native_x_renderer_camera_vote",
      "native_x_renderer_views",
      "native_x_renderer_frame_generation",
      "native_x_renderer_pipeline_storage",
      "native_x_renderer_wait_offscreen_pipelines",
      "native_x_renderer_read_back_locks",
      "native_x_renderer_skip_steady_passes",
      "native_x_renderer_fill_screen",
      "native_x_renderer_aspect",
      "native_x_renderer_thread",
      "native_x_renderer_precise_gate",
      "native_x_renderer_present_with_swaps",
      "native_x_renderer_scaling",
      "native_x_renderer_sharpness",
      "native_x_renderer_resolution_scale",
      "native_x_renderer_scene_scale",
      "native_x_renderer_ao",
      "native_x_renderer_ao_radius",
      "native_x_renderer_ao_strength",
      "native_x_renderer_ao_bright",
      "native_x_renderer_ao_debug",
      "native_x_renderer_texture_lod_bias",
      "native_x_renderer_upscaler_lod_bias",
      "native_x_renderer_shadow_scale",
      "native_x_renderer_unscaled_screen_fractions",
      "native_x_renderer_float_7e3_full_alpha",
      "native_x_renderer_resolved_memory_mb",
      "native_x_renderer_record_thread",
      "native_x_renderer_display_queue_drain",
      "native_x_renderer_record_delay",
      "native_x_renderer_upload_ahead",
      "native_x_renderer_present_one_pass",
      "native_x_renderer_upscale_late",
      "native_x_renderer_gpu_passes",
  };
  return names;
}

}  // namespace native_x_renderer
