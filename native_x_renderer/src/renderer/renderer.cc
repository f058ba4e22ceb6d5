// The renderer's start: whether the native renderer draws the game and, when
// it does, the device, the render scales, the post-processing stages, the
// occlusion queries, the register file, the draw path and the command queue
// with its links to the runtime's graphics system.
#include "renderer/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/graphics_link.h"
#include "renderer/kept_at_exit.h"
#include "renderer/render_scale.h"
#include "renderer/upload_ahead.h"
#include "renderer/upscale_point.h"
#include "record_queue.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/window.h"
#include "state/state_tracker.h"

namespace native_x_renderer {
namespace {
std::atomic<DrawPathFactory> g_draw_path_factory{&MakeDrawPath};
}
void SetDrawPathFactory(DrawPathFactory factory) { g_draw_path_factory.store(factory ? factory : &MakeDrawPath); }
DrawPathFactory GetDrawPathFactory() { return g_draw_path_factory.load(); }
}  // namespace native_x_renderer

namespace native_x_renderer::renderer {
namespace {

// Constructed at static initialisation, destroyed at normal exit in reverse
// order of the members: the device last. Kept instead while a renderer
// thread left running may still use them.
KeptAtExit<Globals> g_globals;
KeptAtExit<StartState> g_start;
std::atomic<uint8_t> g_main_activity{0};
std::atomic<ClockFunction> g_clock{nullptr};

uint64_t SteadyNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t ClockNs(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

const char* KindShortName(uint8_t kind) { return kind == 0 ? "DLSS" : "FSR 3.1"; }

// The destruction of the overlay comes before the device's (the overlay
// holds GPU objects of it); the overlay object itself stays, as the runtime's
// drawer may still reach it.
template <class T>
void Renew(T& object) {
  object.~T();
  new (&object) T();
}

void ReleaseStages() {
  Globals& g = G();
  g.draw_path.reset();
  Renew(g.blitter);
}

// Makes the draw path; null on success, else why it could not be made.
const char* TryDrawPath(Device& device) {
  Globals& g = G();
  StartState& s = Start();
  DrawPathFactory factory = GetDrawPathFactory();
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::memory::Memory* memory = kernel ? kernel->memory() : nullptr;
  if (!memory) return "no guest memory for the draw path";
  std::unique_ptr<DrawPathPort> path = factory ? factory() : nullptr;
  if (!path) return "no draw path";
  std::filesystem::path base;
  if (!s.storage_folder.empty() && PipelineStorageEnabled().load()) {
    base = s.storage_folder / "native_x_renderer" / fmt::format("{:08X}", s.profile->title_id);
  }
  if (!path->Initialize(device, *g.register_file, *memory, g.resolved_textures, s.render_scale, base)) {
    return "the draw path could not be set up";
  }
  path->SetUploadAheadCallback(&UploadAhead);
  g.draw_path = std::move(path);
  return nullptr;
}

// Steps 18 and 19: a stage that needs the view, with views found from the
// draws, takes the profile's upscale point (and its pause) unless it is
// taken already.
void TakeProfileUpscalePoint(bool hooks) {
  StartState& s = Start();
  if (hooks || s.profile_upscale_point) return;
  s.profile_upscale_point = true;
  s.pause_view = s.profile->pause_resolve_caller != 0;
}

void SetReducedScale(float x, float y) {
  Globals& g = G();
  StartState& s = Start();
  s.reduced_targets = true;
  s.reduced_scale[0] = x;
  s.reduced_scale[1] = y;
  g.render_targets.reduced_scale[0] = x;
  g.render_targets.reduced_scale[1] = y;
  g.resolved_textures.reduced_scale[0] = x;
  g.resolved_textures.reduced_scale[1] = y;
}

// Step 16: the upscaler of the antialiasing setting's row, its view source
// and its log lines. `local` becomes the scene antialiasing that goes with it.
void StartUpscaler(Device& device, const UpscalerMode& row, bool hooks, uint32_t rw, uint32_t rh, std::string& local) {
  Globals& g = G();
  StartState& s = Start();
  const Profile& profile = *s.profile;
  const uint32_t W = std::max<uint32_t>(1, profile.output_width);
  const uint32_t H = std::max<uint32_t>(1, profile.output_height);
  Upscaler& up = g.upscaler;
  const bool generation = FrameGenerationSetting().load();
  up.set_frame_generation(generation);
  if (row.kind == Upscaler::kDlss) up.SetDlssModel(DlssModelSetting(), DlssLogSetting().load());
  s.upscaler_on = up.Initialize(device.device, rw, rh, row.mode, row.kind);
  const bool equal = up.input_width() == up.output_width() && up.input_height() == up.output_height();
  if (UpscaleLateSetting().load()) {
    const bool late = row.kind == Upscaler::kDlss && s.upscaler_on && !equal && !generation;
    up.set_late_evaluation(late);
    CORE_LOG_INFO("[native_x_renderer] native_x_renderer_upscale_late: {} (D164)",
                  late ? "DLSS's evaluation one frame late, first thing in the next frame"
                       : "not applied: it needs a DLSS mode that upscales (not DLAA), without frame generation");
  }
  s.object_motion_on = s.upscaler_on && ObjectMotionSetting().load();
  s.camera_vote_on = s.upscaler_on && CameraVoteSetting().load();
  // 16.5: a view found from the draws needs the profile's upscale point.
  if (s.upscaler_on && !hooks) {
    if (profile.upscale_resolve_caller != 0) {
      s.profile_upscale_point = true;
      s.camera_vote_on = true;
    } else {
      CORE_LOG_WARN(
          "[native_x_renderer] {}: the game marks no views and its profile names no upscale point (D119): SMAA "
          "instead",
          up.ModeName());
      s.upscaler_on = false;
    }
  }
  if (!s.upscaler_on) {
    s.object_motion_on = false;
    s.camera_vote_on = false;
    s.profile_upscale_point = false;
  }
  local = s.upscaler_on ? "off" : "smaa";
  // 16.6, 16.7.
  std::string text;
  if (s.upscaler_on && !equal) {
    SetReducedScale(static_cast<float>(up.input_width()) / W, static_cast<float>(up.input_height()) / H);
    text = fmt::format("{} (experimental, D53): the 3D view drawn at {}x{} (scale {:.3f}x{:.3f}), upscaled to {}x{} by {}",
                       up.ModeName(), up.input_width(), up.input_height(), s.reduced_scale[0], s.reduced_scale[1], rw,
                       rh, KindShortName(uint8_t(row.kind)));
  } else if (s.upscaler_on) {
    text = row.kind == Upscaler::kFsr31 ? "FSR 3.1 Native AA (AMD FSR 3.1 at the render resolution)"
                                        : "DLAA (NVIDIA DLSS at the render resolution)";
  } else {
    text = fmt::format("{} not available, SMAA instead", KindShortName(uint8_t(row.kind)));
  }
  const char* motion = !s.upscaler_on ? ""
                       : s.object_motion_on ? ", with the motion of objects that move on their own"
                                            : ", with the camera's motion only";
  const char* camera = s.profile_upscale_point ? "; the main 3D view and the camera's motion found from the draws (D118, D119)"
                       : s.camera_vote_on      ? "; the camera's motion from a vote of the main view's draws (D118)"
                                               : "";
  CORE_LOG_INFO("[native_x_renderer] antialiasing: {}{}{}", text, motion, camera);
  // 16.8.
  s.late_jitter = s.upscaler_on && profile.jitter_late_perspective_draws != 0;
  if (s.late_jitter) {
    CORE_LOG_INFO(
        "[native_x_renderer] {}: after the upscale point, a perspective draw of the output's size that tests depth "
        "against the main 3D view's depth gets the view's jitter (D161)",
        up.ModeName());
  }
  // 16.9.
  s.pause_view = s.profile_upscale_point && profile.pause_resolve_caller != 0;
  if (s.pause_view) {
    const std::string at = profile.upscale_resolve_caller2
                               ? fmt::format("at the copy from {:#x}", profile.upscale_resolve_caller2)
                               : std::string("at the next copy of that size through it");
    CORE_LOG_INFO(
        "[native_x_renderer] {}: the main 3D view may span two frames (D159): the copy of the output's size returning "
        "to {:#x} from {:#x} pauses it, without {}, and the rest of that frame is drawn at the render scale; the next "
        "frame takes the view up with the same jitter{}, and {} runs once a pair, {}; its history, the draws' "
        "matching (D48) and the camera vote (D118) go from pair to pair; a frame the game draws whole is one view, as "
        "before",
        up.ModeName(), profile.upscale_resolve_caller, profile.pause_resolve_caller, KindShortName(uint8_t(row.kind)),
        s.reduced_targets ? " and the reduced targets" : "", KindShortName(uint8_t(row.kind)), at);
  }
}

// Step 17 with a view to scale: the reduced targets of the main 3D view and
// the view's scaling.
void StartSceneScale(Device& device, double scene_scale, bool hooks, uint32_t rw, uint32_t rh) {
  Globals& g = G();
  StartState& s = Start();
  const Profile& profile = *s.profile;
  const uint32_t W = std::max<uint32_t>(1, profile.output_width);
  const uint32_t H = std::max<uint32_t>(1, profile.output_height);
  const double q = std::max(0.125, scene_scale);
  const uint32_t vw = static_cast<uint32_t>(std::max<long>(1, std::lround(rw * q)));
  const uint32_t vh = static_cast<uint32_t>(std::max<long>(1, std::lround(rh * q)));
  s.scene_scale_on = true;
  s.profile_upscale_point = !hooks;
  s.pause_view = !hooks && profile.pause_resolve_caller != 0;
  SetReducedScale(static_cast<float>(vw) / W, static_cast<float>(vh) / H);
  const int32_t filter = Scaling::ParseFilter(ScalingSetting());
  g.view_scaling.Initialize(device.device, filter, static_cast<float>(SharpnessSetting().load()), "the 3D view (D174)");
  const std::string place =
      hooks ? std::string("at the view's end (the game's view hooks)")
            : fmt::format("at the copy from {:#x} (the view found from the draws, D119{})", profile.upscale_resolve_caller,
                          s.pause_view ? ", over two frames: D159" : "");
  CORE_LOG_INFO(
      "[native_x_renderer] the main 3D view drawn at {}x{} ({:.0f} % of the render resolution, scale {:.3f}x{:.3f}; "
      "native_x_renderer_scene_scale, D174), scaled up to {}x{} by {} {}; the HUD and the game's effects at {}x{}",
      vw, vh, 100.0 * q, s.reduced_scale[0], s.reduced_scale[1], rw, rh, Scaling::FilterName(filter), place, rw, rh);
}

}  // namespace

Globals& G() { return *g_globals; }
StartState& Start() { return *g_start; }

uint64_t NowNs() {
  if (ClockFunction clock = g_clock.load()) return clock();
  return SteadyNs();
}
void SetClockForTesting(ClockFunction clock) { g_clock.store(clock); }
uint64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
uint64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system, rex::ui::Window* window,
                const std::filesystem::path& storage_folder) {
  Globals& g = G();
  StartState& s = Start();
  // 1.
  s.profile = &profile;
  s.storage_folder = storage_folder;
  // 2. Preconditions: the emulation keeps drawing.
  if (!RendererEnabled().load()) return false;
  if (!DeviceLayoutComplete(profile, "renderer")) return false;
  if (!ObjectLayoutComplete(profile)) {
    CORE_LOG_WARN(
        "[native_x_renderer] renderer: the profile's object layout lacks the texture or surface fields; off");
    return false;
  }
  if (!window || !window->native_handle() || !graphics_system) {
    CORE_LOG_ERROR("[native_x_renderer] renderer: needs the graphics system and the game's window; off");
    return false;
  }
  const std::string antialiasing = AntialiasingSetting();
  // 3. Device.
  window->SetPresenter(nullptr);
  auto device = std::make_unique<Device>();
  auto fail = [&](const char* reason) {
    ReleaseStages();
    // The device goes: nothing keeps pointing at it, and no draw path is
    // made for it later.
    g.resolved_textures.device = nullptr;
    g.executor.draw_path_failed = true;
    device.reset();
    g.register_file.reset();
    FallBackToXenos(graphics_system, window, reason);
    return false;
  };
  if (!Device::Create(*device, window->native_handle(), antialiasing.rfind("fsr", 0) == 0, 0)) {
    return fail("no host device");
  }
  // 4.
  if (!g.blitter.Initialize(device->device)) return fail("no host device");

  // 7. Render scale (before the draw path, which takes it).
  const uint32_t W = std::max<uint32_t>(1, profile.output_width);
  const uint32_t H = std::max<uint32_t>(1, profile.output_height);
  const TextureLimits limits = DeviceTextureLimits(device->device);
  const uint32_t D = limits.max_dimension;
  RenderScaleInput in;
  in.output_width = W;
  in.output_height = H;
  if (device->swap_chain) {
    in.window_width = device->swap_chain->GetDesc().Width;
    in.window_height = device->swap_chain->GetDesc().Height;
  }
  in.fallback_width = window->width();
  in.fallback_height = window->height();
  in.aspect_setting = AspectSetting().load();
  in.widening_allowed = profile.hooks_widen_cameras != 0;
  in.fill_screen = FillScreenSetting().load();
  in.resolution_scale = ResolutionScaleSetting().load();
  in.texture_limit = D;
  const RenderScale rs = ComputeRenderScale(in);
  s.render_scale[0] = rs.x;
  s.render_scale[1] = rs.y;
  s.camera_widening = rs.camera_widening;
  const uint32_t rw = rs.rendered_width, rh = rs.rendered_height;

  // The draw path is tried before the emulation stops drawing, so that a
  // failed set-up leaves the game drawn by the emulation instead of nobody.
  g.register_file = std::make_unique<rex::graphics::RegisterFile>();
  g.resolved_textures.device = device->device;
  g.resolved_textures.scale[0] = rs.x;
  g.resolved_textures.scale[1] = rs.y;
  // A draw path that cannot be made leaves the renderer off, and the
  // emulation draws: the failure line names the reason.
  if (const char* reason = TryDrawPath(*device)) return fail(reason);
  // 5.
  if (!graphics_system->SetHostRendering(false)) {
    return fail("the graphics system cannot turn host rendering off (SDK patch missing?)");
  }
  // From here on nothing fails the whole operation.
  // 6.
  if (rex::cvar::Query<bool>("store_shaders").value_or(false) && rex::cvar::SetFlagByName("store_shaders", "false")) {
    CORE_LOG_INFO("[native_x_renderer] store_shaders set to false: the SDK's shader storage is for the Xenos path");
  }
  CORE_LOG_INFO(
      "[native_x_renderer] render scale {:.4f} x {:.4f} ({}{}): the game's {}x{} rendered at {}x{}, for a {}x{} "
      "output",
      rs.x, rs.y, in.resolution_scale > 0 ? "native_x_renderer_resolution_scale" : "from the output",
      rs.filling ? fmt::format(", filling it: the game's cameras widened by {:.4f}", rs.camera_widening)
                 : std::string(),
      W, H, rw, rh, rs.image_width, rs.image_height);
  // 8.
  g.render_targets.Initialize(device->device, rs.x, rs.y);
  s.render_scale_below_1 = rs.x < 1.0f || rs.y < 1.0f;
  if (s.render_scale_below_1) {
    CORE_LOG_INFO(
        "[native_x_renderer] the render scale is below 1 (D175): the targets of the game's {}x{} output at {}x{}, "
        "every smaller one at least at its own size (scale 1), the shadow maps at least at scale 1",
        W, H, rw, rh);
  }
  // 9. Shadow maps.
  double S = ShadowScaleSetting().load();
  if (s.render_scale_below_1) S = std::max(S, 1.0);
  S = std::min(S, D > 0 ? D / 2048.0 : 1.0);
  s.shadow_scale_on = S > std::max(rs.x, rs.y);
  if (s.shadow_scale_on) {
    s.shadow_scale[0] = s.shadow_scale[1] = static_cast<float>(S);
    g.render_targets.shadow_scale[0] = g.render_targets.shadow_scale[1] = static_cast<float>(S);
    g.resolved_textures.shadow_scale[0] = g.resolved_textures.shadow_scale[1] = static_cast<float>(S);
    const double side = std::max(1.0, std::floor(1024.0 * S + 0.5));
    CORE_LOG_INFO(
        "[native_x_renderer] shadow maps at scale {:.4f} (native_x_renderer_shadow_scale; the render scale is "
        "{:.4f} x {:.4f}): a 1024x1024 map is {}x{} on the host",
        S, rs.x, rs.y, side, side);
  }
  // 10.
  s.full_alpha_resolves = profile.float_7e3_full_alpha && Float7e3FullAlphaSetting().load();
  if (s.full_alpha_resolves) {
    CORE_LOG_INFO(
        "[native_x_renderer] resolves of 2_10_10_10_FLOAT targets keep their alpha at the host's precision (D137)");
  }
  // 11.
  s.reduced_copies = profile.reduced_copies_unscaled && UnscaledScreenFractionsSetting().load() &&
                     (rs.x != 1.0f || rs.y != 1.0f);
  if (s.reduced_copies) {
    CORE_LOG_INFO(
        "[native_x_renderer] reduced copies of the screen at the game's resolution (D127): the surfaces of the "
        "{}x{} output divided by a whole number ({}x{}, {}x{}...) and the textures resolved through them at scale 1",
        W, H, W / 2, H / 2, W / 4, H / 4);
  }
  // 12. Occlusion queries.
  bool queries_wanted = true;
  if (rex::cvar::GetFlagByName("occlusion_query_enable")) {
    queries_wanted = rex::cvar::Query<bool>("occlusion_query_enable").value_or(true);
  }
  if (queries_wanted) {
    if (g.occlusion_queries.Initialize(device->device)) {
      s.occlusion_queries_on = graphics_system->SetOcclusionAnswers(&OcclusionQueries::Answer, &g.occlusion_queries);
    }
    if (!s.occlusion_queries_on) {
      CORE_LOG_WARN(
          "[native_x_renderer] occlusion queries not measured (SDK patch 0003 missing, or no device support)");
    }
  } else {
    CORE_LOG_INFO(
        "[native_x_renderer] occlusion queries not measured (occlusion_query_enable = false): the command "
        "processor's fake sample count, as on the Xenos path");
  }
  // 13.
  g.display_gamma.Initialize(device->device, graphics_system);
  // 14.
  s.window = window;
  s.graphics_system = graphics_system;
  if (!g.overlay) g.overlay = new Overlay();
  Diligent::TEXTURE_FORMAT window_format =
      device->swap_chain ? device->swap_chain->GetDesc().ColorBufferFormat : Diligent::TEX_FORMAT_RGBA8_UNORM;
  if (!g.overlay->Initialize(device->device, window_format)) {
    CORE_LOG_WARN("[native_x_renderer] the SDK's dialogs cannot be drawn (no overlay pipeline)");
  }
  // 15.
  std::string local = antialiasing;
  // 16.5 View source: hooks, or draws with an upscale point named by the
  // profile.
  const std::string views = ViewsSetting();
  const bool hooks = views == "hooks" || (views != "auto" && profile.views_from_hooks);
  const bool has_view = hooks || profile.upscale_resolve_caller != 0;
  // 16. Upscaler.
  const UpscalerMode* row = FindUpscalerMode(antialiasing);
  if (row) StartUpscaler(*device, *row, hooks, rw, rh, local);
  // 17. Scene scale: the 3D view drawn reduced and scaled up on its own.
  const double scene_scale = SceneScaleSetting().load();
  if (scene_scale > 0.0 && scene_scale < 0.999) {
    if (s.upscaler_on) {
      CORE_LOG_INFO("[native_x_renderer] native_x_renderer_scene_scale ignored with {} (D174)",
                    g.upscaler.ModeName());
    } else if (s.render_scale_below_1) {
      CORE_LOG_INFO(
          "[native_x_renderer] native_x_renderer_scene_scale ignored: the whole image is below the game's "
          "resolution already (D175)");
    } else if (has_view) {
      StartSceneScale(*device, scene_scale, hooks, rw, rh);
    } else {
      CORE_LOG_WARN(
          "[native_x_renderer] native_x_renderer_scene_scale: the game marks no views and its profile names no "
          "upscale point (D119): the 3D view at the render resolution");
    }
  }
  // 18. Ambient occlusion.
  AmbientOcclusion::Settings ao;
  ao.quality = AmbientOcclusion::ParseQuality(AoSetting());
  if (ao.quality != AmbientOcclusion::kOff) {
    const double radius = AoRadiusSetting().load();
    ao.radius = radius > 0.0 ? static_cast<float>(radius) : profile.ao_radius;
    ao.strength = static_cast<float>(AoStrengthSetting().load());
    ao.fade_luminance = static_cast<float>(AoBrightSetting().load());
    ao.debug = AoDebugSetting().load();
    if (has_view) {
      // A stage that cannot start has logged why (no radius, no pipeline).
      if (g.ambient_occlusion.Initialize(device->device, ao) && g.ambient_occlusion.ready()) {
        s.ao_on = true;
        TakeProfileUpscalePoint(hooks);
        CORE_LOG_INFO("[native_x_renderer] ambient occlusion ({}) on the main 3D view, radius {:.2f} (D178)",
                      AmbientOcclusion::QualityName(ao.quality), ao.radius);
      }
    } else {
      CORE_LOG_WARN(
          "[native_x_renderer] native_x_renderer_ao: the game marks no views and its profile names no upscale point "
          "(D119): off");
    }
  }
  // 19. The 3D view's mip bias.
  float bias = static_cast<float>(TextureLodBiasSetting().load());
  if (s.upscaler_on) bias += static_cast<float>(UpscalerLodBiasSetting().load());
  if (bias != 0.0f) {
    if (!has_view) {
      CORE_LOG_WARN(
          "[native_x_renderer] the 3D view's mip bias: the game marks no views and its profile names no upscale "
          "point (D119): none");
    } else {
      s.mip_bias = std::clamp(bias, -4.0f, 4.0f);
      TakeProfileUpscalePoint(hooks);
      CORE_LOG_INFO("[native_x_renderer] the main 3D view's textures with a mip bias of {:+.2f} (D178{}){}",
                    s.mip_bias, s.upscaler_on ? ", with the upscaler's" : "",
                    s.reduced_targets ? ", added to the reduced targets' own (D49)" : "");
    }
  }
  // 20. Frame generation.
  if (FrameGenerationSetting().load()) {
    if (!s.upscaler_on) {
      CORE_LOG_WARN(
          "[native_x_renderer] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion vectors): off");
    } else if (g.frame_generation.Load(device->device)) {
      s.frame_generation_on = true;
      device->vsync_forced = true;
      device->present_mode_applied = false;
      CORE_LOG_INFO(
          "[native_x_renderer] frame generation: AMD FSR 3.1's, a frame between each two of the game's, with V-Sync "
          "(D123)");
    }
  }
  // 21. Antialiasing of the scene.
  int32_t mode = Antialiasing::ParseMode(local);
  if (mode != 0 && profile.scene_resolve_return == 0) {
    CORE_LOG_INFO("[native_x_renderer] antialiasing: off, the game's profile names no scene resolve");
    mode = 0;
  }
  g.scene_antialiasing.Initialize(device->device, mode);
  s.scene_antialiasing_on = mode != 0;
  if (mode != 0 && s.scene_scale_on && s.profile_upscale_point &&
      profile.upscale_resolve_caller == profile.scene_resolve_return) {
    g.reduced_antialiasing.Initialize(device->device, mode);
    CORE_LOG_INFO("[native_x_renderer] antialiasing ({}) on the main 3D view's reduced image, before it is scaled up "
                  "(D174)",
                  Antialiasing::ModeName(mode));
  }
  // 22. Scaling into the window.
  if (s.scene_scale_on) {
    g.window_scaling.Initialize(device->device, 0, 0.0f, "to the window");
  } else {
    g.window_scaling.Initialize(device->device, Scaling::ParseFilter(ScalingSetting()),
                                static_cast<float>(SharpnessSetting().load()), "to the window");
  }
  // The draw path finds the projection for ambient occlusion with its test.
  if (s.ao_on && g.draw_path) g.draw_path->SetProjectionTest(&ProjectionTest);

  // 23. GPU timing: the first frame is open before the first command runs.
  g.frame_timer.Initialize(device->device);
  device->record_queue->Flush();
  g.frame_timer.Begin(device->context);
  g.pass_timer.Initialize(device->device, GpuPassesEnabled().load(), device->record_queue.get());
  if (g.pass_timer.on()) {
    device->record_queue->Flush();
    g.pass_timer.Collect(device->context);
  }

  // 24. Publishing. The capture reads the game's device through the profile
  // and asks the graphics system for its swap counts.
  g.device = std::move(device);
  Links().profile = &profile;
  Links().graphics_system = graphics_system;
  Links().device_ready.store(true);
  Links().occlusion_queries_on.store(s.occlusion_queries_on);
  Links().upscaler_on.store(s.upscaler_on);
  SetFramePoll(&PollFrameImages);
  // 24 to 28: the thread decision, the command queue, the gates and the
  // swap callback.
  LinkMode link = InstallGraphicsLink(graphics_system, &RunCommand);
  s.swap_counting = link.swap_counting;
  return true;
}

namespace {

// Stops the renderer thread and releases every GPU object, the device last.
// A thread that did not stop within a second is left running, and nothing it
// uses is destroyed (see CommandQueue::Stop), not even at exit (KeptAtExit).
void ReleaseAll() {
  Links().device_ready.store(false);
  Queue().Stop();
  if (Queue().detached()) return;
  Globals& g = G();
  if (g.device && g.device->record_queue) g.device->record_queue->Flush();
  if (g.device && g.device->context) g.device->context->WaitForIdle();
  g.draw_path.reset();
  for (FrameImage& image : g.swap_images) image = {};
  g.generation_image = {};
  g.hudless_image = {};
  g.hudless_scene.Release();
  g.waiting_count = 0;
  g.next_swap_image = 0;
  Renew(g.render_targets);
  Renew(g.resolved_textures);
  Renew(g.blitter);
  if (g.overlay) {
    delete g.overlay;
    g.overlay = nullptr;
  }
  Renew(g.display_gamma);
  Renew(g.window_scaling);
  Renew(g.scene_antialiasing);
  g.upscale.frame_generation_inputs = {};
  g.upscale.reduced_list.clear();
  Renew(g.overlay_motion);
  Renew(g.frame_generation);
  Renew(g.ambient_occlusion);
  Renew(g.upscaler);
  Renew(g.view_scaling);
  Renew(g.reduced_antialiasing);
  Renew(g.occlusion_queries);
  Renew(g.pass_timer);
  Renew(g.frame_timer);
  g.register_file.reset();
  g.device.reset();
}

}  // namespace

// Called by the application while its window and the runtime's dialog drawer
// still exist: the overlay leaves the drawer and the device goes before the
// window its swap chain was made on (at process exit the window system and
// the driver may already be gone).
void Shutdown() { ReleaseAll(); }

double CameraWidening() { return Start().camera_widening; }

void SetMainActivity(uint8_t active) { g_main_activity.store(active); }
bool MainActivity() { return g_main_activity.load() != 0; }

void ResetForTesting() {
  ReleaseAll();
  Globals& g = G();
  Renew(g.executor);
  Renew(g.upscale);
  {
    std::lock_guard lock(g.statistics.mutex);
    g.statistics.wait_sum = g.statistics.wait_max = 0;
    g.statistics.interval_sum = g.statistics.interval_max = 0;
    g.statistics.interval_count = 0;
    g.statistics.intervals.clear();
    g.statistics.last_present_ns = 0;
    g.statistics.smoothed_present_interval = 0;
    g.statistics.main_activity_frames = 0;
    g.statistics.shown_at_swap = g.statistics.shown_before_swap = 0;
    g.statistics.shown_after_waiting = g.statistics.frames_passed_over = 0;
    g.statistics.all_frames = {};
    g.statistics.main_activity = {};
  }
  g.statistics.frames_not_shown.store(0);
  g.late_presents_in_a_row = 0;
  *g_start = StartState{};
  Links().occlusion_queries_on.store(false);
  Links().upscaler_on.store(false);
  ResetFrameEndForTesting();
}

}  // namespace native_x_renderer::renderer
