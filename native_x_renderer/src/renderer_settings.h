// The renderer's settings: 39 entries of the runtime's registry, each with a
// typed storage of its own that the renderer reads directly (no lookup by name
// on any hot path). Scalars are atomics, so a value set through the registry
// while the game runs is seen whole by the renderer's threads; text settings
// are under a lock and read as copies.
//
// Most settings are read once when the renderer starts; a few at each use
// (see the help texts).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace native_x_renderer {

// native_x_renderer
std::atomic<bool>& RendererEnabled();
// native_x_renderer_antialiasing (a copy of the text)
std::string AntialiasingSetting();
// native_x_renderer_dlss_model (a copy of the text)
std::string DlssModelSetting();
// native_x_renderer_dlss_log
std::atomic<bool>& DlssLogSetting();
// native_x_renderer_object_motion
std::atomic<bool>& ObjectMotionSetting();
// native_x_renderer_camera_vote
std::atomic<bool>& CameraVoteSetting();
// native_x_renderer_views (a copy of the text)
std::string ViewsSetting();
// native_x_renderer_frame_generation
std::atomic<bool>& FrameGenerationSetting();
// native_x_renderer_pipeline_storage
std::atomic<bool>& PipelineStorageEnabled();
// native_x_renderer_wait_offscreen_pipelines
std::atomic<bool>& WaitOffscreenPipelinesSetting();
// native_x_renderer_read_back_locks
std::atomic<bool>& ReadBackLocksSetting();
// native_x_renderer_skip_steady_passes
std::atomic<bool>& SkipSteadyPassesSetting();
// native_x_renderer_fill_screen
std::atomic<bool>& FillScreenSetting();
// native_x_renderer_aspect
std::atomic<double>& AspectSetting();
// native_x_renderer_thread
std::atomic<bool>& ThreadSetting();
// native_x_renderer_precise_gate
std::atomic<bool>& PreciseGateSetting();
// native_x_renderer_present_with_swaps
std::atomic<bool>& PresentWithSwapsSetting();
// native_x_renderer_scaling (a copy of the text)
std::string ScalingSetting();
// native_x_renderer_sharpness
std::atomic<double>& SharpnessSetting();
// native_x_renderer_resolution_scale
std::atomic<double>& ResolutionScaleSetting();
// native_x_renderer_scene_scale
std::atomic<double>& SceneScaleSetting();
// native_x_renderer_ao (a copy of the text)
std::string AoSetting();
// native_x_renderer_ao_radius
std::atomic<double>& AoRadiusSetting();
// native_x_renderer_ao_strength
std::atomic<double>& AoStrengthSetting();
// native_x_renderer_ao_bright
std::atomic<double>& AoBrightSetting();
// native_x_renderer_ao_debug
std::atomic<bool>& AoDebugSetting();
// native_x_renderer_texture_lod_bias
std::atomic<double>& TextureLodBiasSetting();
// native_x_renderer_upscaler_lod_bias
std::atomic<double>& UpscalerLodBiasSetting();
// native_x_renderer_shadow_scale
std::atomic<double>& ShadowScaleSetting();
// native_x_renderer_unscaled_screen_fractions
std::atomic<bool>& UnscaledScreenFractionsSetting();
// native_x_renderer_float_7e3_full_alpha
std::atomic<bool>& Float7e3FullAlphaSetting();
// native_x_renderer_resolved_memory_mb
std::atomic<int32_t>& ResolvedMemoryMbSetting();
// native_x_renderer_record_thread
std::atomic<bool>& RecordThreadSetting();
// native_x_renderer_display_queue_drain
std::atomic<bool>& DisplayQueueDrainSetting();
// native_x_renderer_record_delay
std::atomic<int32_t>& RecordDelaySetting();
// native_x_renderer_upload_ahead
std::atomic<int32_t>& UploadAheadSetting();
// native_x_renderer_present_one_pass
std::atomic<bool>& PresentOnePassSetting();
// native_x_renderer_upscale_late
std::atomic<bool>& UpscaleLateSetting();
// native_x_renderer_gpu_passes
std::atomic<bool>& GpuPassesEnabled();

// Replaces a text setting's value (what its parse callback does).
void SetTextSetting(std::string_view name, std::string_view value);

// The settings' names in registration order.
const std::vector<std::string_view>& RendererSettingNames();

}  // namespace native_x_renderer
