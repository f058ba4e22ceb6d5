// The host draw: one captured draw turned into one host draw, in a fixed
// order: shaders and translations, primitive processing, the pipeline key and
// pipeline, targets, viewport and scissor, guest memory uploads, the four
// constant buffers, textures and samplers, then the recorded state and draw,
// and last the hand-over to object motion and the camera vote. A draw that is
// not drawn leaves a reason in the statistics, the unusual ones also a log
// line once per run.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "device/device.h"
#include "draw/draw_path.h"
#include "draw/draw_settings.h"
#include "draw/pipeline_key_fill.h"
#include "draw/record_ops.h"
#include "fsv/xxh3.h"
#include "guest_memory/guest_memory.h"
#include "guest_textures/guest_textures.h"
#include "primitives/primitives.h"
#include "record_queue.h"
#include "native_x_renderer.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"

namespace native_x_renderer {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;
namespace du = rex::graphics::draw_util;
using Translator = rg::SpirvShaderTranslator;

namespace {

// Steady clock time, so a change of the system clock cannot stretch or cut short the waits in
// DrawInternal. Its readings are meant to be subtracted from each other: they are no time of day.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// PRIMITIVE_TOPOLOGY of a host primitive type the draw path draws.
uint8_t Topology(uint32_t host_type) {
  switch (host_type) {
    case 1:
      return 3;  // point list
    case 2:
      return 4;  // line list
    case 3:
      return 5;  // line strip
    case 4:
      return 1;  // triangle list
    case 6:
      return 2;  // triangle strip
    default:
      // Zero stands for a host type without a case above, such as 5. DrawInternal treats it as
      // unsupported: it warns once per run, counts the draw as failed and leaves before a pipeline
      // is looked up.
      return 0;
  }
}

}  // namespace

// Wraps DrawInternal in a temporary edit of the shared register file. The helpers that compute
// viewport, scissor, depth control and key read that file directly, so the values for this draw
// are written into it and put back afterwards. draw_calls counts each call, drawn only those for
// which DrawInternal returned true.
void DrawPath::Draw(const StateTracker::Program& vertex_program, const StateTracker::Program& pixel_program,
                    std::span<const Copy> copies, const std::array<HostTarget*, 5>& targets, bool tiled_pass) {
  ++statistics_.draw_calls;
  rg::RegisterFile& regs = *registers_;
  // Puts the registers back in its destructor, so that each early return is covered. The window
  // registers are restored only for a tiled pass, because only then are they changed.
  // uploaded_ahead is held by reference and cleared at the end of the call, which makes the flag
  // good for a single draw.
  struct Restore {
    rg::RegisterFile& regs;
    bool tiled;
    uint32_t surface_info, window_offset, scissor_tl, scissor_br;
    bool& uploaded_ahead;
    ~Restore() {
      regs[reg::RB_SURFACE_INFO] = surface_info;
      if (tiled) {
        regs[reg::PA_SC_WINDOW_OFFSET] = window_offset;
        regs[reg::PA_SC_WINDOW_SCISSOR_TL] = scissor_tl;
        regs[reg::PA_SC_WINDOW_SCISSOR_BR] = scissor_br;
      }
      uploaded_ahead = false;
    }
  } restore{regs,
            tiled_pass,
            regs[reg::RB_SURFACE_INFO],
            regs[reg::PA_SC_WINDOW_OFFSET],
            regs[reg::PA_SC_WINDOW_SCISSOR_TL],
            regs[reg::PA_SC_WINDOW_SCISSOR_BR],
            uploaded_ahead};
  // Clears bits 16 and 17, the sample count the game asked for, for as long as the draw runs. Code
  // that needs the game's own value has to read game_surface_info_, which is taken from the saved
  // copy below.
  regs[reg::RB_SURFACE_INFO] &= ~(3u << 16);
  if (tiled_pass) {
    // A tiled pass draws to the whole surface at once, so the game's per-tile window must not move
    // or cut the draw. The offset becomes 0, the top left corner 0,0 with only its highest bit
    // kept, and the bottom right corner 0x2000 in both halves, that is 8192 by 8192. Step 18 then
    // narrows the scissor to the width of the target.
    regs[reg::PA_SC_WINDOW_OFFSET] = 0;
    regs[reg::PA_SC_WINDOW_SCISSOR_TL] &= 0x80000000u;
    regs[reg::PA_SC_WINDOW_SCISSOR_BR] = 0x20002000u;
  }
  // Has to come from the saved copy: the live register has already lost its sample count bits, and
  // step 14 would take every surface for one without MSAA.
  game_surface_info_ = restore.surface_info;
  if (DrawInternal(vertex_program, pixel_program, copies, targets, tiled_pass)) ++statistics_.drawn;
}

// Returns true only after the draw itself has been recorded. False does not mean that nothing
// happened: guest memory may have been uploaded, and the last exits come after targets and
// pipeline state were set. The cached bindings are updated together with the calls that set them,
// so the next draw still compares against what was really recorded.
bool DrawPath::DrawInternal(const StateTracker::Program& vertex_program, const StateTracker::Program& pixel_program,
                            std::span<const Copy> copies, const std::array<HostTarget*, 5>& targets,
                            bool tiled_pass) {
  const rg::RegisterFile& regs = *registers_;
  RecordQueue& queue = *device_->record_queue;
  // This total is compared again in step 24, where a difference means that this draw had to upload
  // something itself. It is a separate counter from counters.uploads, which step 25 sets back to
  // zero.
  const uint64_t uploads_at_start = guest_memory_->counters.uploads_in_all;

  // 1. Edram mode and the vertex program.
  const uint32_t edram_mode = regs[reg::RB_MODECONTROL] & 7;
  // Modes other than 4 and 5 are not drawn here. Both go through the same steps, but only mode 4
  // looks for a pixel shader, so mode 5 draws depth and stencil alone. This exit touches no
  // statistic besides draw_calls.
  if ((edram_mode != 4 && edram_mode != 5) || vertex_program.microcode.empty()) return false;

  // 2. Vertex shader.
  bool analysis_failed = false;
  rg::SpirvShader* vertex_shader = FindShader(0, vertex_program, &analysis_failed);
  if (!vertex_shader) {
    // The program is dumped only if its analysis failed; a shader missing for another reason is
    // counted without the dump.
    if (analysis_failed) LogProgram("vertex", vertex_program);
    ++statistics_.failed;
    return false;
  }
  if (vertex_shader->memexport_used()) {
    // std::exchange sets the flag and returns its old value, so the warning appears for the first
    // such draw and the later ones are left out silently. The other logged_ flags work the same
    // way.
    if (!std::exchange(logged_vertex_memexport_, true)) {
      CORE_LOG_WARN("[native_x_renderer] a vertex shader uses memory export: not supported yet");
    }
    return false;
  }

  // 3. Polygonal, and whether anything can be rasterized.
  const uint32_t draw_initiator = regs[reg::VGT_DRAW_INITIATOR];
  const uint32_t primitive = draw_initiator & 0x3F;
  const bool tessellated = (regs[reg::VGT_OUTPUT_PATH_CNTL] & 3) == 1;
  const bool polygonal = rg::xenos::IsPrimitivePolygonal(primitive, tessellated);
  // Depends on the polygonal flag worked out just above, since face culling concerns polygons and
  // not points or lines. A draw that cannot produce a pixel ends before the costlier steps.
  if (!du::IsRasterizationPotentiallyDone(regs, polygonal)) return false;

  // 4. Pixel shader.
  rg::SpirvShader* pixel_shader = nullptr;
  uint32_t interpolator_mask = 0;
  // All bits set means that no interpolator receives generated parameters.
  // GetInterpolatorInputMask may replace it, and steps 10 and later test for this value, so it
  // must stay outside the valid range 0 to 15.
  uint32_t param_gen = ~0u;
  if (edram_mode == 4 && !pixel_program.microcode.empty()) {
    pixel_shader = FindShader(1, pixel_program, &analysis_failed);
    if (!pixel_shader) {
      if (analysis_failed) LogProgram("pixel", pixel_program);
      ++statistics_.failed;
      return false;
    }
    if (pixel_shader->memexport_used()) {
      if (!std::exchange(logged_pixel_memexport_, true)) {
        CORE_LOG_WARN("[native_x_renderer] a pixel shader uses memory export: not supported yet");
      }
      return false;
    }
    if (!du::IsPixelShaderNeededWithRasterization(regs, pixel_shader->writes_color_targets(),
                                                  pixel_shader->writes_depth(), pixel_shader->kills_pixels(),
                                                  pixel_shader->memexport_used())) {
      // The shader would have no effect on the targets, so the draw goes on as depth only: its
      // interpolator mask stays 0, its color mask becomes 0 in step 12 and its key holds no pixel
      // shader.
      pixel_shader = nullptr;
    } else {
      // Keeps the interpolators that the vertex shader writes and the pixel shader also reads.
      // With 0b0111 written and 0b0101 read the mask is 0b0101. Step 10 puts the same mask into
      // both modifications, because the outputs of one stage have to match the inputs of the
      // other.
      interpolator_mask = vertex_shader->writes_interpolators() &
                          pixel_shader->GetInterpolatorInputMask(regs[reg::SQ_PROGRAM_CNTL],
                                                                 regs[reg::SQ_CONTEXT_MISC], &param_gen);
    }
  }

  // 5-6. Primitive processing.
  if (uploaded_ahead) primitives_->index_range_requested_ahead = true;
  rg::PrimitiveProcessor::ProcessingResult processing;
  // Fills in the host primitive type, vertex count and index source that the remaining steps rely
  // on. It must run before the translations, since the host vertex shader type it chooses is part
  // of the vertex modification.
  if (!primitives_->Process(processing)) {
    if (!std::exchange(logged_processing_failed_, true)) {
      CORE_LOG_WARN("[native_x_renderer] primitive processing failed (primitive type {})", primitive);
    }
    ++statistics_.failed;
    return false;
  }
  const uint32_t host_type = uint32_t(processing.host_primitive_type);
  const uint32_t vs_type = uint32_t(processing.host_vertex_shader_type);

  // 7. Draw log.
  if (int32_t(draws_logged_) < DrawLogCount()) {
    // Counts the draws that got as far as this step, not all calls. With a setting of 10 the first
    // ten of them are logged, including draws that the vertex count check just below drops.
    ++draws_logged_;
    CORE_LOG_INFO(
        "[native_x_renderer] draw {}: VGT_DRAW_INITIATOR {:08X} DMA base {:08X} size {:08X}; guest {} x{} -> host {} "
        "x{}, index buffer type {}, VS type {}, VS {:016X} PS {:016X}",
        draws_logged_, draw_initiator, regs[reg::VGT_DMA_BASE], regs[reg::VGT_DMA_SIZE],
        uint32_t(processing.guest_primitive_type), processing.guest_draw_vertex_count, host_type,
        processing.host_draw_vertex_count, uint32_t(processing.index_buffer_type), vs_type, vertex_program.hash,
        pixel_shader ? pixel_program.hash : 0);
  }
  // 8-9.
  if (processing.host_draw_vertex_count == 0) return false;
  const uint8_t topology = Topology(host_type);
  if (!topology) {
    if (!std::exchange(logged_host_primitive_, true)) {
      CORE_LOG_WARN("[native_x_renderer] host primitive type {} not supported", host_type);
    }
    ++statistics_.failed;
    return false;
  }

  // 10. Translations.
  Translator* translator = shader_cache_->translator();
  // The register field holds the count minus one, and a shader may also name registers beyond it
  // directly, so the larger of the two is used: field 5 with a static bound of 9 gives 9. Shaders
  // without dynamic addressing get 0, which keeps a changing register count from asking for
  // translations that would not differ.
  auto dynamic_count = [&](const rg::SpirvShader* shader, uint32_t field) -> uint32_t {
    if (!shader->uses_register_dynamic_addressing()) return 0;
    return std::max(field + 1, shader->register_static_address_bound());
  };
  const uint32_t program_cntl = regs[reg::SQ_PROGRAM_CNTL];
  uint64_t vertex_modification = translator->GetDefaultVertexShaderModification(
      dynamic_count(vertex_shader, program_cntl & 0x3F), processing.host_vertex_shader_type);
  {
    // Builds the modification by clearing each bit field before setting it, so that nothing from
    // the default value remains. Bits 0 to 15 take the interpolator mask, bit 16 the point size,
    // and bits 30 and 31 take bits 14 and 15 of PA_CL_CLIP_CNTL. Bits 25 to 29, 36 and 37 are left
    // at zero.
    uint64_t m = vertex_modification;
    m &= ~0xFFFFull;
    m |= interpolator_mask & 0xFFFF;
    // For host type 9 the bit depends on whether the pixel shader uses generated parameters. For
    // the other types it is set when the guest draws points and the shader writes a size itself.
    bool point_size = vs_type == 9 ? param_gen != ~0u : (primitive == 1 && vertex_shader->writes_point_size());
    m &= ~(1ull << 16);
    if (point_size) m |= 1ull << 16;
    m &= ~(0x1Full << 25);
    m &= ~(3ull << 30);
    m |= uint64_t((regs[reg::PA_CL_CLIP_CNTL] >> 14) & 3) << 30;
    m &= ~(3ull << 36);
    vertex_modification = m;
  }
  bool vertex_pending = false, pixel_pending = false;
  // A null result has two meanings: with pending set the translation is still being made, without
  // it the translation has failed. The checks below depend on that difference, so both values must
  // be looked at together.
  Diligent::IShader* vertex_translation = FindTranslation(vertex_shader, vertex_modification, &vertex_pending);
  uint64_t pixel_modification = 0;
  Diligent::IShader* pixel_translation = nullptr;
  if (pixel_shader) {
    uint64_t m =
        translator->GetDefaultPixelShaderModification(dynamic_count(pixel_shader, (program_cntl >> 8) & 0x3F));
    // Clears the low 32 bits and bits 40 to 48, then fills in what this draw needs. For param_gen
    // 3 on a point list, bit 40 is set, the 3 sets bits 41 and 42, and bit 45 marks the points.
    // The test against 15 keeps the "none" value out of the four bits at 41.
    m &= ~0xFFFFFFFFull;
    m |= interpolator_mask & 0xFFFF;
    m &= ~(0x1FFull << 40);
    if (param_gen <= 15) {
      m |= 1ull << 40;
      m |= uint64_t(param_gen) << 41;
      if (primitive == 1) m |= 1ull << 45;
    }
    const uint32_t cc = regs[reg::RB_COLORCONTROL];
    // Depth may be tested before the shader only if the shader cannot change or drop the pixel;
    // otherwise depth would be written for pixels that are discarded later. If target 0 is
    // written, alpha to coverage (0x10) must be off and the alpha test (bit 3) either off or using
    // function 7, which passes everything. So 0x0F allows it and 0x0C does not.
    bool early = !pixel_shader->writes_depth() && !pixel_shader->kills_pixels() &&
                 (!pixel_shader->writes_color_target(0) || (!(cc & 0x10) && (!(cc & 8) || (cc & 7) == 7)));
    if (early) m |= 1ull << 46;
    pixel_modification = m;
    pixel_translation = FindTranslation(pixel_shader, pixel_modification, &pixel_pending);
  }
  // Missing and not pending means failed for good, so waiting would not help. The same test is
  // repeated inside the wait loop, because a translation can fail while the draw waits for it.
  if ((!vertex_translation && !vertex_pending) || (pixel_shader && !pixel_translation && !pixel_pending)) {
    ++statistics_.failed;
    return false;
  }
  // 11. Pending translations.
  int64_t wait_start = 0;
  if (vertex_pending || pixel_pending) {
    if (wait_for_pipelines) {
      wait_start = NowNs();
      // Polls every 200 microseconds for at most three seconds. wait_for_pipelines is part of the
      // condition and so is tested again at each turn. Only the stage still pending is asked for
      // again, which leaves a translation already found untouched.
      while ((vertex_pending || pixel_pending) && wait_for_pipelines && NowNs() - wait_start < 3000000000ll) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (vertex_pending) vertex_translation = FindTranslation(vertex_shader, vertex_modification, &vertex_pending);
        if (pixel_pending) pixel_translation = FindTranslation(pixel_shader, pixel_modification, &pixel_pending);
        if ((!vertex_translation && !vertex_pending) || (pixel_shader && !pixel_translation && !pixel_pending)) {
          ++statistics_.failed;
          return false;
        }
      }
    }
    // Reached without waiting, or after the time ran out. The draw is left out this time and
    // counted as waiting, not as failed, since the translation may be there for the next one.
    if (vertex_pending || pixel_pending) {
      ++statistics_.waiting_for_translations;
      if (steady_pass) ++statistics_.skipped_steady_passes;
      return false;
    }
  }

  // 12. Targets.
  uint32_t color_mask = pixel_shader ? du::GetNormalizedColorMask(regs, pixel_shader->writes_color_targets()) : 0;
  const uint32_t depth_control = du::GetNormalizedDepthControl(regs);
  HostTarget* colors[4] = {};
  int32_t last_color = -1, first_color = -1;
  // The mask has four bits per target. A target without a view loses its bits, so the key cannot
  // ask for writes to something that is not bound. For example 0x0F0F with no view for target 2
  // becomes 0x000F, and first_color and last_color are both 0.
  for (uint32_t i = 0; i < 4; ++i) {
    if (((color_mask >> (4 * i)) & 0xF) && targets[i] && targets[i]->target_view) {
      colors[i] = targets[i];
      last_color = int32_t(i);
      if (first_color < 0) first_color = int32_t(i);
    } else {
      color_mask &= ~(0xFu << (4 * i));
    }
  }
  // The depth target counts only if one of the two low bits, stencil and depth test, is on. With
  // both off it stays unbound, even if the pass has one.
  HostTarget* depth = (depth_control & 3) && targets[4] && targets[4]->target_view ? targets[4] : nullptr;
  if (last_color < 0 && !depth) {
    ++statistics_.without_targets;
    return false;
  }
  if (depth && last_color >= 0) {
    const HostTarget* first = colors[first_color];
    // Color and depth are drawn together with the one sample count stored in the key, so a
    // mismatch cannot be expressed and the draw is given up.
    if (depth->samples != colors[last_color]->samples) {
      if (!std::exchange(logged_sample_counts_, true)) {
        CORE_LOG_WARN("[native_x_renderer] color and depth targets with different sample counts");
      }
      ++statistics_.failed;
      return false;
    }
    // Viewport and scissor are scaled once, with the scale of the reference target. A depth target
    // of another kind would be hit at the wrong place, so such a pair is refused.
    if (depth->reduced != first->reduced || depth->shadow != first->shadow || depth->native != first->native) {
      if (!std::exchange(logged_scales_, true)) {
        CORE_LOG_WARN(
            "[native_x_renderer] color and depth targets at different scales (one reduced, D49, a shadow map, D92, "
            "or a native reduced copy of the screen, D127)");
      }
      ++statistics_.failed;
      return false;
    }
  }
  // Gives the scale and guest size for everything below: viewport, scissor, LOD bias and
  // constants. It cannot be null, as step 12 has left when there was neither color nor depth.
  HostTarget* reference = first_color >= 0 ? colors[first_color] : depth;

  // 13. The pipeline key.
  PipelineKey key;
  // The address of a translation serves as its identity, which makes comparing keys cheap. An
  // address means nothing in another run, so the stored record in step 15 names the shaders by
  // microcode hash and modification instead.
  key.vertex_shader = reinterpret_cast<uint64_t>(vertex_translation);
  key.pixel_shader = reinterpret_cast<uint64_t>(pixel_translation);
  for (uint32_t i = 0; i < 4; ++i) {
    if (colors[i]) key.color_formats[i] = colors[i]->host_format;
  }
  key.depth_format = depth ? depth->host_format : 0;
  // This is the highest slot used plus one, not the number of targets: colors 0 and 2 give 3, and
  // slot 1 stays in between without a format or a view.
  key.color_target_count = uint8_t(last_color + 1);
  key.sample_count = uint8_t(last_color >= 0 ? colors[last_color]->samples : depth->samples);
  key.topology = topology;
  KeyFillInputs fill;
  fill.polygonal = polygonal;
  fill.depth_target = depth != nullptr;
  fill.depth_control = depth_control;
  fill.color_mask = color_mask;
  const Diligent::DeviceFeatures& features = device_->device->GetDeviceInfo().Features;
  // A feature reported as optional counts as present here; only an explicitly disabled one makes
  // FillKeyFromRegisters do without it.
  fill.wireframe_fill = features.WireframeFill != Diligent::DEVICE_FEATURE_STATE_DISABLED;
  fill.depth_clamp = features.DepthClamp != Diligent::DEVICE_FEATURE_STATE_DISABLED;
  fill.reference_scale = std::max(reference->scale[0], reference->scale[1]);
  // Completes the key from the registers. The return value stays outside the key: its low byte is
  // the stencil reference that step 33 sets on the queue, so draws that differ only in the
  // reference can share a pipeline.
  const uint32_t stencil_ref_mask = FillKeyFromRegisters(regs, fill, key);
  // 14. Alpha to coverage drawn as blending (native_x_renderer_alpha_to_coverage).
  bool alpha_to_coverage_blend = false;
  if (pixel_shader && (regs[reg::RB_COLORCONTROL] & 0x10)) {
    // Uses the surface info as the game wrote it, because the live register has had these two bits
    // cleared by Draw. The two settings then decide separately for surfaces with and without MSAA.
    bool game_msaa = (game_surface_info_ >> 16) & 3;
    alpha_to_coverage_blend = game_msaa ? alpha_to_coverage_blend_on_msaa : alpha_to_coverage_blend_always;
    if (alpha_to_coverage_blend) {
      for (uint32_t i = 0; i < 4; ++i) {
        uint8_t* slot = key.blend[i];
        // Leaves out slots without a target, slots whose entry 7 is zero and slots that already
        // blend, so the game's own blending is kept. The others become source times alpha plus
        // destination times one minus alpha: a pixel with alpha 0.25 adds a quarter of itself to
        // three quarters of what was there. The key has to be changed before step 15 looks up the
        // pipeline.
        if (!colors[i] || !slot[7] || slot[0]) continue;
        slot[0] = 1;
        slot[1] = 5;  // source alpha
        slot[2] = 6;  // inverse source alpha
        slot[3] = 1;
        slot[4] = 5;
        slot[5] = 6;
        slot[6] = 1;
      }
    }
  }

  // 15. The pipeline.
  PipelineCache::Pipeline* pipeline = nullptr;
  // Consecutive draws often share a key, and this comparison saves them the lookup. A null
  // pipeline is remembered as well, but the first test sends the next draw with that key through
  // Get again.
  if (last_pipeline_ && key == last_key_) {
    pipeline = last_pipeline_;
  } else {
    bool created = false;
    pipeline = pipeline_cache_->Get(key, vertex_shader, pixel_shader, &created, 0);
    last_key_ = key;
    last_pipeline_ = pipeline;
    if (created) {
      // Only pipelines created just now are appended, so a key found in the cache adds no second
      // record. Storage is optional. A pixel hash of 0 records that the pipeline has no pixel
      // shader.
      if (storage_) {
        StoredPipeline record;
        record.vertex_hash = vertex_shader->ucode_data_hash();
        record.vertex_modification = vertex_modification;
        record.pixel_hash = pixel_shader ? pixel_shader->ucode_data_hash() : 0;
        record.pixel_modification = pixel_modification;
        record.key = key.Stored();
        storage_->AppendPipeline(record);
      }
      PipelineCreated(true);
    }
  }
  if (!pipeline) {
    if (!std::exchange(logged_pipeline_failed_, true)) {
      CORE_LOG_WARN("[native_x_renderer] pipeline creation failed (more failures are not logged)");
    }
    ++statistics_.failed;
    return false;
  }
  // 16-17. Waiting for the pipeline (offscreen draws wait rather than leave
  // their texture unfinished).
  bool ready = pipeline_cache_->Ready(pipeline);
  // Continues from the wait_start of step 11 if there was one, so both waits share a single limit
  // of three seconds: after two seconds on translations, one second is left for the pipeline.
  if (!ready && !pipeline->failed && wait_for_pipelines) {
    if (!wait_start) wait_start = NowNs();
    while (!ready && !pipeline->failed && wait_for_pipelines && NowNs() - wait_start < 3000000000ll) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ready = pipeline_cache_->Ready(pipeline);
    }
  }
  // wait_start is nonzero if the draw waited in either place, which makes it the flag as well as
  // the start time. A draw that gave up during the translation wait has already returned and does
  // not appear in these numbers.
  if (wait_start) {
    double waited = double(NowNs() - wait_start) / 1e6;
    ++statistics_.waited_draws;
    statistics_.wait_total_ms += waited;
    statistics_.wait_largest_ms = std::max(statistics_.wait_largest_ms, waited);
    if (waited >= 50) {
      const HostTarget* t = depth ? depth : colors[last_color];
      CORE_LOG_INFO("[native_x_renderer] a draw waited {:.0f} ms for its pipeline (D101): target {}x{}{}, drawn on {} "
                    "frames",
                    waited, t->guest_width, t->guest_height, t == depth ? " depth" : "", t->steady_frames);
    }
  }
  if (!ready) {
    // A failed pipeline will not become ready, while one still being made may serve a later draw;
    // the statistics keep the two apart.
    if (pipeline->failed) {
      ++statistics_.failed;
    } else {
      ++statistics_.waiting_for_pipeline;
      if (steady_pass) ++statistics_.skipped_steady_passes;
    }
    return false;
  }

  // 18. Viewport and scissor, in guest pixels.
  auto axis_max = [](uint32_t device_max, float scale) {
    // The viewport is computed in guest pixels and multiplied by the scale in step 32, so the
    // device limit is divided by the scale first: 32768 at scale 3 allows 10922 guest pixels.
    // Scales below 1 count as 1, and the result stays between 1 and 16384.
    return std::clamp<uint32_t>(uint32_t(float(device_max) / std::max(1.0f, scale)), 1, 16384);
  };
  du::ViewportInfo viewport_info{};
  // The GPU layer keeps Vulkan's viewport convention, host NDC y pointing
  // down (no flipped viewport), so the origin is the top left here.
  du::GetHostViewportInfo(regs, 1, 1, false, axis_max(device_->max_viewport_width, reference->scale[0]),
                          axis_max(device_->max_viewport_height, reference->scale[1]), true, depth_control, false,
                          false, pixel_shader && pixel_shader->writes_depth(), viewport_info);
  if (viewport_info.xy_extent[0] == 0 || viewport_info.xy_extent[1] == 0) return false;
  du::Scissor scissor;
  // The last argument turns off clamping to the surface pitch for a tiled pass, whose limit is the
  // width of the target used just below.
  du::GetScissor(regs, scissor, !tiled_pass);
  if (tiled_pass) {
    uint32_t width = reference->guest_width;
    // Limiting the left edge first keeps the unsigned subtraction on the next line from wrapping.
    // On a target 1280 wide, an extent of 8192 from 0 becomes 1280; a scissor starting at 1300 is
    // moved to 1280 with extent 0, and the draw ends at the test below.
    uint32_t left = std::min(scissor.offset[0], width);
    scissor.extent[0] = std::min(scissor.extent[0], width - left);
    scissor.offset[0] = left;
  }
  if (scissor.extent[0] == 0 || scissor.extent[1] == 0) return false;

  // 19. Textures.
  const uint32_t used_textures =
      vertex_shader->used_texture_mask() | (pixel_shader ? pixel_shader->used_texture_mask() : 0);
  guest_textures_->PrepareUsedTextures(used_textures);
  // A reduced target has fewer pixels than the render scale would give it, so the GPU would pick
  // smaller mips. The negative bias makes up for that: target scale 1 with render scale 2 gives
  // log2(0.5) = -1. Only the horizontal scale is used.
  float lod_bias = reference->reduced ? std::log2(reference->scale[0] / render_scale_[0]) : 0.0f;
  // Tells draws to a target of the output's guest size from the rest; the LOD bias, the camera
  // search and the jitter apply to these. An output width of 0 turns all of it off.
  const bool output_sized =
      reference->guest_width == output_size[0] && reference->guest_height == output_size[1] && output_size[0] != 0;
  if (output_sized) lod_bias += main_view_lod_bias;

  // 20. Binding reuse.
  const int32_t anisotropy = texture_bindings_->AnisotropicOverride();
  // Refresh has to come before the epoch is read, so that the snapshot is compared with the
  // current state of the textures and not with that of the draw before.
  texture_bindings_->Refresh();
  const uint64_t epoch = texture_bindings_->epoch();
  const uint32_t* fetch_words = &regs.values[reg::SHADER_CONSTANT_FETCH_00_0];
  // The binding set of the draw before can serve again if everything that chose its views and
  // samplers is unchanged: pipeline, texture epoch, textures used, LOD bias and anisotropy. A new
  // input to View or Sampler must be added here and to the snapshot in step 28, or draws would
  // keep old textures.
  bool reuse = pipeline->uses_binding_sets && snapshot_.pipeline == pipeline && snapshot_.set &&
               snapshot_.epoch == epoch && snapshot_.used_textures == used_textures &&
               snapshot_.lod_bias == lod_bias && snapshot_.anisotropy == anisotropy;
  // Visits the set bits from the lowest up, as m &= m - 1 clears the lowest one: 0b1010 gives
  // slots 1 and 3. Each fetch constant has six words, 24 bytes, and the first difference ends the
  // loop.
  for (uint32_t m = used_textures; reuse && m; m &= m - 1) {
    uint32_t i = uint32_t(std::countr_zero(m));
    reuse = std::memcmp(snapshot_.fetch[i], fetch_words + 6 * i, 24) == 0;
  }
  // Step 28 sets it again once a new set has been built, so a draw that fails in between leaves no
  // snapshot to reuse.
  if (!reuse) snapshot_.set = nullptr;

  // 21. Vertex data.
  uint32_t first_vertex_address = 0;
  bool first_vertex_seen = false;
  const auto& vertex_map = vertex_shader->constant_register_map();
  for (uint32_t word = 0; word < 3; ++word) {
    // Three words of 32 bits cover the 96 vertex fetch constants. The address of the first valid
    // one is kept in words rather than bytes and helps step 35 to recognise the same mesh in the
    // next frame, even if its data was uploaded ahead.
    for (uint32_t bits = vertex_map.vertex_fetch_bitmap[word]; bits; bits &= bits - 1) {
      VertexFetchRange r = ReadVertexFetch(regs, word * 32 + uint32_t(std::countr_zero(bits)));
      if (!r.vertex) continue;
      if (!first_vertex_seen) {
        first_vertex_seen = true;
        first_vertex_address = r.address >> 2;
      }
      // The same bounds as uploads ahead.
      if (!uploaded_ahead && r.in_memory) guest_memory_->RequestRange(r.address, r.size);
    }
  }
  // 22. Inline copies.
  for (const Copy& copy : copies) {
    // Written after the range requests, so that the bytes captured for this draw win over whatever
    // those requests took from guest memory at the same addresses.
    if (guest_memory_->WriteCaptured(copy.address, copy.bytes, copy.length)) ++statistics_.copies_written;
  }
  // 23. Converted indices.
  if (primitives_->FlushConvertedIndices()) ++statistics_.uploads;
  // 24. Uploads ahead: the next batch is collected now, after this draw's own
  // requests and copies, so nothing it uploads can overwrite bytes this draw
  // was given.
  if (upload_ahead_hook && guest_memory_->counters.uploads_in_all != uploads_at_start) upload_ahead_hook();
  // 25. Guest memory statistics.
  statistics_.uploads += std::exchange(guest_memory_->counters.uploads, 0);
  // Reads and clears the counter in one atomic step, so an increment from another thread falls
  // either into this sum or into the next and is not lost.
  statistics_.copies_without_barrier +=
      uint32_t(guest_memory_->copies_without_barrier.exchange(0, std::memory_order_acq_rel));
  statistics_.bytes_uploaded += std::exchange(guest_memory_->counters.bytes_uploaded, 0);
  statistics_.bytes_requested_unchanged += std::exchange(guest_memory_->counters.bytes_unchanged, 0);
  statistics_.unwatched_bytes_compared += std::exchange(guest_memory_->counters.unwatched_bytes_compared, 0);
  // Must follow the last write to guest memory above, that is requests, captured copies and the
  // uploads of the hook, because the draw reads its vertices and possibly its indices from that
  // buffer.
  guest_memory_->MakeReadable();

  // 26. System constants and the specialized pixel shader.
  TextureConstants textures[32];
  // On reuse the array keeps its defaults, and binding_set_reused below tells FillSystemConstants
  // so. The texture state cannot differ in that case, since the fetch constants and the epoch were
  // compared in step 20.
  if (!reuse) {
    for (uint32_t m = used_textures; m; m &= m - 1) {
      uint32_t i = uint32_t(std::countr_zero(m));
      TextureBindings::Fetch fetch;
      std::memcpy(fetch.words, fetch_words + 6 * i, 24);
      TextureBindings::SwizzleAndSigns s = texture_bindings_->Swizzle(i, fetch);
      textures[i].signs = s.signs;
      textures[i].swizzle = uint16_t(s.swizzle & 0xFFF);
      textures[i].resolution_scaled = texture_bindings_->ResolvedScaled(i, fetch);
    }
  }
  SystemConstantsInput constants;
  constants.registers = &regs;
  constants.processing = &processing;
  constants.viewport = &viewport_info;
  constants.polygonal = polygonal;
  constants.used_texture_mask = used_textures;
  constants.alpha_to_coverage_blend = alpha_to_coverage_blend;
  constants.depth_tested_and_written = key.depth_test && key.depth_write;
  constants.target_scale[0] = reference->scale[0];
  constants.target_scale[1] = reference->scale[1];
  constants.render_scale[0] = render_scale_[0];
  constants.render_scale[1] = render_scale_[1];
  constants.binding_set_reused = reuse;
  constants.textures = textures;
  FillSystemConstants(constants, system_constants_);
  Diligent::IPipelineState* state = pipeline->state;
  // Comes after FillSystemConstants because the specialization takes its values from
  // system_constants_. The result may still be the generic state, for instance while the variant
  // is being made.
  if (pixel_shader && shader_cache_->specialize() && pipeline->on_signature && !pipeline->motion) {
    state = SpecializedPipeline(pipeline, key, pixel_shader, pixel_modification);
  }

  // 27. Constant buffers.
  UploadConstants(pipeline, vertex_shader, pixel_shader);

  // 28. Textures and samplers.
  PipelineCache::BindingSet* set = nullptr;
  bool variables_changed = false;
  if (reuse) {
    // Reuse skips the calls to View and Sampler, and with them the notes they would leave. The
    // notes kept from the draw that built the set are applied in their place.
    texture_bindings_->ApplyNotes(snapshot_notes_);
    set = snapshot_.set;
  } else {
    texture_bindings_->notes.Clear();
    binding_entries_.clear();
    // The order is fixed: textures, then samplers of the vertex stage, then the same for the pixel
    // stage. binding_entries_ is a plain list without slot names, so its order has to agree with
    // what BindingFor expects.
    for (uint32_t stage = 0; stage < 2; ++stage) {
      const rg::SpirvShader* shader = stage == 0 ? vertex_shader : pixel_shader;
      if (!shader) continue;
      const auto& texture_bindings = shader->texture_bindings();
      const auto& sampler_bindings = shader->sampler_bindings();
      for (size_t b = 0; b < texture_bindings.size(); ++b) {
        const rg::TextureBinding& binding = texture_bindings[b];
        TextureBindings::Fetch fetch;
        std::memcpy(fetch.words, fetch_words + 6 * binding.fetch_constant, 24);
        Diligent::ITextureView* view =
            texture_bindings_->View(binding.fetch_constant, fetch, uint32_t(binding.dimension), binding.is_signed);
        if (pipeline->uses_binding_sets) {
          binding_entries_.push_back(view);
        } else if (b < pipeline->texture_variables[stage].size() && pipeline->texture_variables[stage][b] &&
                   pipeline->bound_textures[stage][b] != view) {
          SetTextureVariable(queue, pipeline->texture_variables[stage][b], view);
          pipeline->bound_textures[stage][b] = view;
          ++statistics_.bindings_set;
          variables_changed = true;
        }
      }
      for (size_t b = 0; b < sampler_bindings.size(); ++b) {
        const rg::SamplerBinding& binding = sampler_bindings[b];
        TextureBindings::Fetch fetch;
        std::memcpy(fetch.words, fetch_words + 6 * binding.fetch_constant, 24);
        Diligent::ISampler* sampler = texture_bindings_->Sampler(fetch, binding.word(), lod_bias);
        if (pipeline->uses_binding_sets) {
          binding_entries_.push_back(sampler);
        } else if (b < pipeline->sampler_variables[stage].size() && pipeline->sampler_variables[stage][b] &&
                   pipeline->bound_samplers[stage][b] != sampler) {
          SetSamplerVariable(queue, pipeline->sampler_variables[stage][b], sampler);
          pipeline->bound_samplers[stage][b] = sampler;
          ++statistics_.bindings_set;
          variables_changed = true;
        }
      }
    }
    if (pipeline->uses_binding_sets) {
      bool created = false;
      set = pipeline_cache_->BindingFor(pipeline, binding_entries_, device_->present_commands.load(), &created);
      if (!set) {
        snapshot_.set = nullptr;
        ++statistics_.failed;
        return false;
      }
      if (created) ++statistics_.binding_sets_created;
      // Looking up the views may itself have changed the textures. If the epoch moved, the set is
      // still used for this draw but not kept, since a snapshot under the old epoch would describe
      // a state that is gone.
      texture_bindings_->Refresh();
      if (texture_bindings_->epoch() == epoch) {
        snapshot_.pipeline = pipeline;
        snapshot_.set = set;
        snapshot_.epoch = epoch;
        snapshot_.used_textures = used_textures;
        snapshot_.lod_bias = lod_bias;
        snapshot_.anisotropy = anisotropy;
        for (uint32_t m = used_textures; m; m &= m - 1) {
          uint32_t i = uint32_t(std::countr_zero(m));
          std::memcpy(snapshot_.fetch[i], fetch_words + 6 * i, 24);
        }
        snapshot_notes_ = texture_bindings_->notes;
      } else {
        snapshot_.set = nullptr;
      }
    } else if (variables_changed) {
      pipeline->holds_textures = true;
    }
  }
  resolved_source_ = texture_bindings_->TakeResolvedSource();

  // 29. Render targets.
  Diligent::ITextureView* color_views[4] = {};
  for (uint32_t i = 0; i < 4; ++i) color_views[i] = colors[i] ? colors[i]->target_view : nullptr;
  Diligent::ITextureView* depth_view = depth ? depth->target_view : nullptr;
  const uint32_t color_count = uint32_t(last_color + 1);
  // Compares all four color slots, including the empty ones, so moving a target to another slot
  // counts as a change even if the count stays the same.
  if (!bound_targets_valid_ || bound_depth_ != depth_view || bound_color_count_ != color_count ||
      std::memcmp(bound_colors_, color_views, sizeof(color_views)) != 0) {
    SetRenderTargets(queue, color_views, depth_view, color_count);
    std::memcpy(bound_colors_, color_views, sizeof(color_views));
    bound_depth_ = depth_view;
    bound_color_count_ = color_count;
    bound_targets_valid_ = true;
    // Setting targets makes the remembered viewport, scissor and committed resources worthless, so
    // they are all given again for this draw, even if the values are equal.
    viewport_scissor_valid_ = false;
    last_committed_ = nullptr;
  }
  // 30. Pipeline state.
  SetPipelineState(queue, state);
  // A commit belongs to the pipeline state it was made under. The generic and the specialized
  // state can share one binding, so comparing bindings alone in step 31 would miss a switch
  // between them.
  if (state != last_state_set_) {
    last_state_set_ = state;
    last_committed_ = nullptr;
  }
  // 31. Commit.
  if (set) {
    // CommitResources is called at each draw and told whether anything changed; the statistic
    // counts only the changes. last_committed_ holds either a set or a pipeline, depending on
    // which of the two ways was taken last.
    bool changed = last_committed_ != set;
    if (changed) ++statistics_.committed_draws;
    CommitSource source;
    source.binding = set->binding;
    source.bound[0] = &set->objects;
    source.lists_fixed = true;  // a set's list is its key
    source.view_textures = &set->view_textures;
    CommitResources(queue, source, changed);
    last_committed_ = set;
  } else {
    bool changed = variables_changed || last_committed_ != pipeline;
    if (changed) ++statistics_.committed_draws;
    CommitSource source;
    source.binding = pipeline->binding;
    source.bound[0] = &pipeline->bound_textures[0];
    source.bound[1] = &pipeline->bound_textures[1];
    CommitResources(queue, source, changed);
    last_committed_ = pipeline;
  }
  pipeline->last_drawn_frame = device_->present_commands.load();

  // 32. Viewport and scissor in host pixels.
  float scale[2] = {reference->scale[0], reference->scale[1]};
  float offset[2] = {0, 0};
  // With different scales per axis this keeps the picture's shape by using the smaller scale and
  // centering the result. At scales 3 and 2 on a 1280x720 target both become 2 and the horizontal
  // offset is (3 - 2) * 1280 / 2 = 640, so 2560 pixels sit in the middle of 3840.
  if (uniform_scale_viewport && scale[0] != scale[1]) {
    float smaller = std::min(scale[0], scale[1]);
    offset[0] = (scale[0] - smaller) * float(reference->guest_width) * 0.5f;
    offset[1] = (scale[1] - smaller) * float(reference->guest_height) * 0.5f;
    scale[0] = scale[1] = smaller;
  }
  Diligent::Viewport viewport(float(viewport_info.xy_offset[0]) * scale[0] + offset[0],
                              float(viewport_info.xy_offset[1]) * scale[1] + offset[1],
                              float(viewport_info.xy_extent[0]) * scale[0],
                              float(viewport_info.xy_extent[1]) * scale[1], viewport_info.z_min, viewport_info.z_max);
  depth_tested = key.depth_test;
  depth_written = key.depth_write;
  camera_held = false;
  // WriteFloatConstants keeps vertex constants only while keep_motion_draws or
  // keep_camera_constants is set. With both off the lists are empty, and the searches below find
  // nothing without further notice.
  const bool constants_kept = !vertex_constant_registers_.empty();
  const uint32_t kept_count = uint32_t(vertex_constant_registers_.size());
  const float* kept_values = vertex_constant_values_.data();
  const uint8_t* kept_registers = vertex_constant_registers_.data();
  // Looks for the camera matrix in the vertex constants of draws to the output-sized target.
  // camera_held reports any match; the match is adopted only if the draw writes depth, or tests it
  // while camera_depth_test_only is set. Adopting ends the search, and because the jitter is
  // applied further down, this same draw can already be jittered. The projection is searched
  // again, as the old one belonged to the former camera.
  if (camera_search_wanted && !main_view_jitter && output_sized &&
      (key.depth_write || camera_depth_test_only) && constants_kept) {
    CameraMatch match = FindCameraMatrix(kept_values, kept_registers, kept_count);
    camera_held = match.found;
    if (match.found && (key.depth_write || (key.depth_test && camera_depth_test_only))) {
      main_view_jitter = camera_adopt_jitter;
      camera_search_wanted = false;
      camera_found = true;
      camera = MatrixFromConstants(kept_values, match.position, match.transposed);
      camera_depth_range[0] = viewport_info.z_min;
      camera_depth_range[1] = viewport_info.z_max;
      projection_found = false;
    }
  }
  // Waits until the camera search is over; the draw that ended it can also supply the projection,
  // since the flag was cleared just above. projection_test decides whether the matrix is accepted,
  // and without a test none is.
  if (projection_search_wanted && !projection_found && !camera_search_wanted && output_sized &&
      (key.depth_test || key.depth_write) && constants_kept) {
    CameraMatch match = FindCameraMatrix(kept_values, kept_registers, kept_count);
    if (match.found) {
      Matrix4 m = MatrixFromConstants(kept_values, match.position, match.transposed);
      if (projection_test && projection_test(m)) {
        projection = m;
        projection_depth_range[0] = viewport_info.z_min;
        projection_depth_range[1] = viewport_info.z_max;
        projection_found = true;
      }
    }
  }
  if (main_view_jitter && output_sized) {
    // The jitter is in host pixels and is added after scaling. Depth range and target scale are
    // remembered here because the other branch needs that scale to carry the jitter over to a
    // later target.
    viewport.TopLeftX += jitter[0];
    viewport.TopLeftY += jitter[1];
    main_view_depth_range[0] = viewport_info.z_min;
    main_view_depth_range[1] = viewport_info.z_max;
    main_view_target_scale[0] = reference->scale[0];
    main_view_target_scale[1] = reference->scale[1];
    jitter_after_upscale_given = false;
  } else {
    jitter_after_upscale_given = false;
    // Output-sized draws outside the main view get the same shift relative to the picture, if they
    // test depth and hold a camera matrix. A jitter of 0.25 at main view scale 1 becomes 0.5 on a
    // target at scale 2. The scale tests keep out draws before any main view was seen and avoid a
    // division by zero.
    if (jitter_after_upscale_wanted && output_sized && key.depth_test && main_view_target_scale[0] > 0 &&
        main_view_target_scale[1] > 0 && constants_kept &&
        FindCameraMatrix(kept_values, kept_registers, kept_count).found) {
      viewport.TopLeftX += jitter[0] * (reference->scale[0] / main_view_target_scale[0]);
      viewport.TopLeftY += jitter[1] * (reference->scale[1] / main_view_target_scale[1]);
      jitter_after_upscale_given = true;
    }
  }
  // Rounds edges and not widths, so that neighbouring scissors meet without a gap or overlap: at
  // scale 1.5 a shared edge at 3 lands on 5 for both. The jitter is left out, which keeps the
  // scissor in place from frame to frame.
  auto edge = [](double v) { return int32_t(std::floor(v + 0.5)); };
  Diligent::Rect rect(edge(double(scissor.offset[0]) * scale[0] + offset[0]),
                      edge(double(scissor.offset[1]) * scale[1] + offset[1]),
                      edge(double(scissor.offset[0] + scissor.extent[0]) * scale[0] + offset[0]),
                      edge(double(scissor.offset[1] + scissor.extent[1]) * scale[1] + offset[1]));
  auto same_viewport = [](const Diligent::Viewport& a, const Diligent::Viewport& b) {
    return a.TopLeftX == b.TopLeftX && a.TopLeftY == b.TopLeftY && a.Width == b.Width && a.Height == b.Height &&
           a.MinDepth == b.MinDepth && a.MaxDepth == b.MaxDepth;
  };
  // Only changes are recorded. The valid flag is false after new targets were set and forces both
  // viewport and scissor once; it may be set to true only after both have been handled.
  if (!viewport_scissor_valid_ || !same_viewport(viewport, viewport_cache_)) {
    SetViewport(queue, viewport);
    viewport_cache_ = viewport;
  }
  if (!viewport_scissor_valid_ || rect.left != scissor_cache_.left || rect.top != scissor_cache_.top ||
      rect.right != scissor_cache_.right || rect.bottom != scissor_cache_.bottom) {
    SetScissor(queue, rect);
    scissor_cache_ = rect;
  }
  viewport_scissor_valid_ = true;

  // 33. Stencil reference and blend constants.
  if (key.stencil_test) SetStencilReference(queue, uint8_t(stencil_ref_mask));
  float blend_factors[4] = {regs.AsFloat(reg::RB_BLEND_RED), regs.AsFloat(reg::RB_BLEND_GREEN),
                            regs.AsFloat(reg::RB_BLEND_BLUE), regs.AsFloat(reg::RB_BLEND_ALPHA)};
  SetBlendFactors(queue, blend_factors);

  // 34. The draw. A vertex shader that reads the guest's indices itself
  // (rectangles) is given host vertex numbers only, so indices apply once.
  Diligent::IBuffer* index_buffer = nullptr;
  uint64_t index_offset = 0;
  const uint32_t count = processing.host_draw_vertex_count;
  const bool indices_32 = processing.host_index_format == rg::xenos::IndexFormat::kInt32;
  // With the index buffer bound as well, such a shader would look up an index by an already
  // fetched index. The flag in system_constants_ says that the shader reads the guest's layout, so
  // this test depends on FillSystemConstants having run for this draw.
  const bool shader_loads_indices =
      processing.host_vertex_shader_type == rg::HostVertexShaderType::kRectangleListAsTriangleStrip &&
      (system_constants_.flags & Translator::kSysFlagVertexIndexGuestLayout) &&
      (processing.index_buffer_type == rg::PrimitiveProcessor::kGuestDMA ||
       processing.index_buffer_type == rg::PrimitiveProcessor::kHostConverted);
  switch (processing.index_buffer_type) {
    case rg::PrimitiveProcessor::kNone:
      break;
    case rg::PrimitiveProcessor::kGuestDMA:
      // The guest's own indices are read in place: guest memory is bound as the index buffer, with
      // the guest address as the byte offset.
      index_buffer = guest_memory_->buffer();
      index_offset = processing.guest_index_base;
      break;
    case rg::PrimitiveProcessor::kHostConverted:
      index_buffer = primitives_->converted_index_buffer();
      index_offset = primitives_->converted_offset(processing.host_index_buffer_handle);
      break;
    case rg::PrimitiveProcessor::kHostBuiltinForAuto:
    case rg::PrimitiveProcessor::kHostBuiltinForDMA:
      index_buffer = primitives_->builtin_index_buffer();
      index_offset = processing.host_index_buffer_handle;
      break;
    default:
      ++statistics_.failed;
      return false;
  }
  if (shader_loads_indices) index_buffer = nullptr;
  if (index_buffer) {
    DrawIndexed(queue, index_buffer, index_offset, IndexedDrawAttribs(count, indices_32));
  } else {
    // The namespace is needed because the member DrawPath::Draw hides the free function of the
    // same name.
    native_x_renderer::Draw(queue, DrawAttribsFor(count));
  }

  // 35. Object motion and the camera vote: the draw is kept with both
  // frames' constants.
  if (main_view_jitter && output_sized && key.depth_write && (keep_motion_draws || keep_camera_constants) &&
      constants_kept) {
    // Identifies the same mesh in two frames by its shader, first vertex address, index address,
    // vertex count and index source. The bytes are hashed as they lie in memory, so the struct
    // must have no padding, whose contents would be undefined; 8 + 4 * 4 = 24 is what the
    // assertion checks.
    struct {
      uint64_t hash;
      uint32_t words[4];
    } motion_key{vertex_program.hash,
                 {first_vertex_address, regs[reg::VGT_DMA_BASE], processing.guest_draw_vertex_count,
                  uint32_t(processing.index_buffer_type)}};
    static_assert(sizeof(motion_key) == 24);
    const float* last = nullptr;
    const float* moved =
        object_motion_.Match(fsv::Xxh3(&motion_key, sizeof(motion_key)), kept_values, kept_registers, kept_count,
                             &last);
    const Matrix4* reprojection = nullptr;
    CameraMatch match;
    // Offers the vote this draw's camera matrix together with the one from its earlier constants.
    // The position found now is used for both, as the same shader keeps its matrix in the same
    // registers.
    if (keep_camera_constants && last) {
      match = FindCameraMatrix(kept_values, kept_registers, kept_count);
      if (match.found) {
        reprojection = camera_vote.Offer(MatrixFromConstants(kept_values, match.position, match.transposed),
                                         MatrixFromConstants(last, match.position, match.transposed));
      }
    }
    // Draws whose vertex shader reads textures are not kept, because their positions depend on
    // more than the constants held here.
    if (moved && keep_motion_draws && vertex_shader->used_texture_mask() == 0) {
      // Checks whether the constants differ only within the four registers of the camera matrix.
      // If so, the object itself stood still and any movement comes from its matrix.
      bool outside_same =
          reprojection && object_motion_.SameOutside(kept_values, moved, match.position, match.position + 4);
      Matrix4 winner;
      uint32_t offers = 0, votes = 0;
      // The camera alone explains the movement if the winner has at least 8 votes, at least half
      // of the offers, and agrees with this draw within 0.1. With 20 offers 10 votes are enough
      // and 9 are not. Such a draw is counted but not kept. outside_same also ensures that
      // reprojection is not null here.
      if (outside_same && camera_vote.Winner(winner, offers, votes) && votes >= 8 && uint64_t(votes) * 2 >= offers &&
          MotionMatches(*reprojection, winner, output_size[0], output_size[1], 0.1)) {
        ++statistics_.moved_with_camera;
      } else {
        KeepMotionDraw(vertex_shader, vertex_modification, key, moved, viewport, rect, index_buffer, index_offset,
                       indices_32 ? Diligent::VT_UINT32 : Diligent::VT_UINT16, count,
                       outside_same ? reprojection : nullptr);
      }
    }
  }
  return true;
}

// Gives the shaders their constants for this draw. It has to run after FillSystemConstants, and
// before step 32, which searches the vertex constants collected here.
void DrawPath::UploadConstants(PipelineCache::Pipeline* pipeline, rg::SpirvShader* vertex_shader,
                               rg::SpirvShader* pixel_shader) {
  RecordQueue& queue = *device_->record_queue;
  const rg::RegisterFile& regs = *registers_;
  // The three buffers all pipelines share keep what they were given last: the
  // same bytes are given again only in a new frame (consecutive draws mostly
  // differ in their float constants alone).
  const int64_t frame = int64_t(device_->present_commands.load());
  // The frame counter is compared because equal bytes are not enough: the contents of a dynamic
  // buffer do not last beyond the frame in which they were written.
  const bool new_frame = frame != shared_uploads_frame_;
  shared_uploads_frame_ = frame;
  auto upload = [&](Diligent::IBuffer* buffer, void* image, const void* bytes, size_t size) {
    if (!new_frame && std::memcmp(image, bytes, size) == 0) return;
    DynamicBufferWrite write(queue, buffer);
    if (write.data()) std::memcpy(write.data(), bytes, size);
    std::memcpy(image, bytes, size);
  };
  upload(system_constants_buffer_, &uploaded_system_constants_, &system_constants_, sizeof(system_constants_));
  // Cleared at each draw, before the vertex stage fills them again. Otherwise a shader that reads
  // no float constants would leave those of the draw before for the camera search.
  vertex_constant_values_.clear();
  vertex_constant_registers_.clear();
  // The float constant buffers belong to the pipeline and are written at each draw without a
  // comparison, unlike the shared ones.
  WriteFloatConstants(0, vertex_shader, pipeline->vertex_float_constants);
  if (pixel_shader) WriteFloatConstants(1, pixel_shader, pipeline->pixel_float_constants);
  upload(bool_loop_constants_buffer_, bool_loop_image_, &regs.values[reg::SHADER_CONSTANT_BOOL_000_031],
         sizeof(bool_loop_image_));
  upload(fetch_constants_buffer_, uploaded_fetch_constants_, &regs.values[reg::SHADER_CONSTANT_FETCH_00_0],
         sizeof(uploaded_fetch_constants_));
}

// Copies the float constants a shader reads into its buffer, packed without gaps, and replaces
// those listed as texture sizes or sample offsets on the way. For the vertex stage it also
// collects the values and their register numbers for the camera search and object motion.
void DrawPath::WriteFloatConstants(uint32_t stage, rg::SpirvShader* shader, Diligent::IBuffer* buffer) {
  const auto& map = shader->constant_register_map();
  // Whether any constant is read, without a count (a population count is a
  // library call on this target, at every draw).
  if (!buffer || !(map.float_bitmap[0] | map.float_bitmap[1] | map.float_bitmap[2] | map.float_bitmap[3])) return;
  const rg::RegisterFile& regs = *registers_;
  // The register file holds the vertex shader's 256 constants first and the pixel shader's after
  // them; constant numbers below count from the start of the stage.
  const uint32_t base = stage == 0 ? reg::SHADER_CONSTANT_000_X : reg::SHADER_CONSTANT_256_X;
  // Four words of 64 bits: constant 70 is bit 6 of word 1.
  auto used = [&](uint32_t c) { return (map.float_bitmap[c >> 6] >> (c & 63)) & 1; };
  const char* stage_name = stage == 0 ? "vertex" : "pixel";

  // Texture-size constants, rewritten to the host size: at most one per stage.
  int32_t size_constant = -1;
  float size_value[4] = {};
  for (const TexelConstant& entry : texture_size_constants) {
    // The limits on constant and slot are tested before used() and the shift, which would
    // otherwise reach beyond the bitmap or the mask. Entries for constants or textures this shader
    // does not use are passed over.
    if (entry.stage != stage || entry.constant > 255 || entry.fetch_slot > 31 || !used(entry.constant) ||
        !((shader->used_texture_mask() >> entry.fetch_slot) & 1)) {
      continue;
    }
    TextureBindings::Fetch fetch;
    std::memcpy(fetch.words, &regs.values[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * entry.fetch_slot], 24);
    const ResolvedTexture* texture = texture_bindings_->ResolvedTextureFor(fetch);
    if (!texture) continue;
    TextureSizes sizes{texture->guest_width, texture->guest_height, texture->host_width, texture->host_height};
    std::memcpy(size_value, &regs.values[base + 4 * entry.constant], 16);
    // Changes size_value only in the local copy; the register file keeps the game's value. If the
    // constant turns out not to hold the size, the next entry is tried.
    if (!ReplaceTextureSizeConstant(size_value, sizes)) continue;
    size_constant = int32_t(entry.constant);
    if (!std::exchange(logged_texture_size_, true)) {
      CORE_LOG_INFO("[native_x_renderer] the {} shader's c{} holds the size of the texture at fetch constant {}: its "
                    "host size {}x{} instead of the game's {}x{} (D93)",
                    stage_name, entry.constant, entry.fetch_slot, sizes.host_width, sizes.host_height,
                    sizes.guest_width, sizes.guest_height);
    }
    break;
  }
  // Sample offsets in texels, divided by the host's factor: at most one range
  // per stage.
  int32_t offsets_first = -1;
  uint32_t offsets_count = 0;
  float offsets[32] = {};
  if (texel_offset_constants_) {
    for (const TexelConstantRange& entry : sample_offset_constants) {
      // At most 8 constants fit, as the local arrays hold 32 floats, and the range must end within
      // the 256 of the stage.
      if (entry.stage != stage || entry.count < 1 || entry.count > 8 || entry.first_constant + entry.count > 256 ||
          entry.fetch_slot > 31 || !((shader->used_texture_mask() >> entry.fetch_slot) & 1)) {
        continue;
      }
      bool any_used = false;
      for (uint32_t c = entry.first_constant; c < entry.first_constant + entry.count; ++c) any_used |= used(c);
      if (!any_used) continue;
      TextureBindings::Fetch fetch;
      std::memcpy(fetch.words, &regs.values[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * entry.fetch_slot], 24);
      const ResolvedTexture* texture = texture_bindings_->ResolvedTextureFor(fetch);
      // There is nothing to divide unless the host texture is larger than the guest's in at least
      // one direction. Guest sizes of 0 are left out too.
      if (!texture || !texture->guest_width || !texture->guest_height ||
          (texture->host_width <= texture->guest_width && texture->host_height <= texture->guest_height)) {
        continue;
      }
      TextureSizes sizes{texture->guest_width, texture->guest_height, texture->host_width, texture->host_height};
      float values[32];
      std::memcpy(values, &regs.values[base + 4 * entry.first_constant], 16 * entry.count);
      float first_value = values[0];
      float factor = 1;
      // For a texture 1280 wide on the guest and 2560 on the host, an offset of one guest texel,
      // 1/1280, becomes 1/2560, one host texel. The result is taken over only on success, and the
      // first range that fits ends the search.
      if (ScaleSampleOffsets(values, entry.count, sizes, &factor)) {
        std::memcpy(offsets, values, 16 * entry.count);
        offsets_first = int32_t(entry.first_constant);
        offsets_count = entry.count;
        if (!std::exchange(logged_sample_offsets_, true)) {
          CORE_LOG_INFO("[native_x_renderer] the {} shader's c{}-c{} hold sample offsets in texels of the texture at "
                        "fetch constant {} ({} = {:.2f} texels of its {}x{}): divided by {:.4f}, its host size {}x{} "
                        "(D143)",
                        stage_name, entry.first_constant, entry.first_constant + entry.count - 1, entry.fetch_slot,
                        first_value, first_value * float(sizes.guest_width), sizes.guest_width, sizes.guest_height,
                        factor, sizes.host_width, sizes.host_height);
        }
        break;
      }
      if (!std::exchange(logged_not_offsets_, true)) {
        CORE_LOG_WARN("[native_x_renderer] the {} shader's c{}-c{} (texture at fetch constant {}, {}x{}) are not "
                      "offsets in its texels: {} {} {} {}... left as they are (D143)",
                      stage_name, entry.first_constant, entry.first_constant + entry.count - 1, entry.fetch_slot,
                      sizes.guest_width, sizes.guest_height, values[0], values[1], values[2], values[3]);
      }
    }
  }

  DynamicBufferWrite write(*device_->record_queue, buffer);
  auto* out = static_cast<float*>(write.data());
  const bool keep = stage == 0 && (keep_motion_draws || keep_camera_constants);
  uint32_t packed = 0;
  // Zero if the buffer could not be written. The loop below still runs in that case, because the
  // constants kept for the camera and object motion do not depend on the buffer.
  const uint32_t capacity = out ? uint32_t(write.size() / 16) : 0;
  // The constants read, in ascending order: a shader reads a few of the 256.
  for (uint32_t word = 0; word < 4; ++word) {
    // The place in the buffer is the rank among the constants read, not the register number: c3,
    // c10 and c64 go to places 0, 1 and 2. The shader's translation relies on this order.
    for (uint64_t bits = map.float_bitmap[word]; bits; bits &= bits - 1) {
      const uint32_t c = 64 * word + uint32_t(std::countr_zero(bits));
      float value[4];
      std::memcpy(value, &regs.values[base + 4 * c], 16);
      if (int32_t(c) == size_constant) std::memcpy(value, size_value, 16);
      if (offsets_first >= 0 && c >= uint32_t(offsets_first) && c < uint32_t(offsets_first) + offsets_count) {
        std::memcpy(value, offsets + 4 * (c - uint32_t(offsets_first)), 16);
      }
      if (packed < capacity) std::memcpy(out + 4 * packed, value, 16);
      ++packed;
      // Keeps the values after the replacements above, so the kept constants match what the shader
      // was given. The register number fits a byte, as c is at most 255.
      if (keep) {
        vertex_constant_values_.insert(vertex_constant_values_.end(), value, value + 4);
        vertex_constant_registers_.push_back(uint8_t(c));
      }
    }
  }
}

// Returns a state whose pixel shader has some system constants built in as fixed values, or the
// generic state as long as there is none. It does not wait for a variant, so a draw looks the same
// with either and at worst runs the generic shader. specialization is 0 while undecided, 1 when
// usable and -1 when ruled out.
Diligent::IPipelineState* DrawPath::SpecializedPipeline(PipelineCache::Pipeline* pipeline, const PipelineKey& key,
                                                        rg::SpirvShader* pixel_shader, uint64_t pixel_modification) {
  Diligent::IPipelineState* generic = pipeline->state;
  if (pipeline->specialization < 0) return generic;
  if (pipeline->specialization == 0) {
    const std::vector<uint32_t>* dwords = shader_cache_->FindReadyTranslation(pixel_shader, pixel_modification);
    // Null means the translation is not ready yet, so the question stays open for a later draw. An
    // empty list means there is nothing to specialize and rules the pipeline out for good.
    if (!dwords) return generic;
    if (dwords->empty()) {
      pipeline->specialization = -1;
      return generic;
    }
    pipeline->specialization = 1;
    pipeline->specializable = dwords;
    const uint32_t u = pixel_shader->used_texture_mask();
    pipeline->specialization_masks.clear();
    // Masks away the bits of textures the shader does not use, which would otherwise create
    // variants that differ in nothing. Word 43 has one bit per texture, words 44 to 51 a byte each
    // for four textures, and words 52 to 67 twelve bits each for two. If only texture 5 is used,
    // word 45 gets 0xFF00 and word 54 gets 0xFFF000. The other words count in full.
    for (uint32_t d : *dwords) {
      uint32_t mask = ~0u;
      if (d == 43) {
        mask = u;
      } else if (d >= 44 && d <= 51) {
        mask = 0;
        for (uint32_t k = 0; k < 4; ++k) {
          if ((u >> (4 * (d - 44) + k)) & 1) mask |= 0xFFu << (8 * k);
        }
      } else if (d >= 52 && d <= 67) {
        mask = 0;
        if ((u >> (2 * (d - 52))) & 1) mask |= 0xFFF;
        if ((u >> (2 * (d - 52) + 1)) & 1) mask |= 0xFFF000;
      }
      pipeline->specialization_masks.push_back(mask);
    }
  }
  ++statistics_.specialized_draws;
  const std::vector<uint32_t>& dwords = *pipeline->specializable;
  specialization_values_.resize(dwords.size());
  const uint32_t* image = reinterpret_cast<const uint32_t*>(&system_constants_);
  for (size_t k = 0; k < dwords.size(); ++k) {
    uint32_t d = dwords[k];
    // Reads the constants as an array of words; an index beyond the structure gives 0 instead of
    // reading past its end.
    specialization_values_[k] = (d < sizeof(SystemConstants) / 4 ? image[d] : 0) & pipeline->specialization_masks[k];
  }
  const uint64_t hash = fsv::Xxh3(specialization_values_.data(), specialization_values_.size() * 4);
  PipelineCache::Variant* variant = nullptr;
  if (pipeline->last_variant && pipeline->last_specialization == hash) {
    variant = pipeline->last_variant;
  } else {
    auto it = pipeline->variants.find(hash);
    if (it == pipeline->variants.end()) {
      // A pipeline keeps at most 16 variants. Further combinations of values are drawn with the
      // generic state, which bounds the number of shaders made for constants that change often.
      if (pipeline->variants.size() > 15) return generic;
      it = pipeline->variants.emplace(hash, std::make_unique<PipelineCache::Variant>()).first;
    }
    variant = it->second.get();
    pipeline->last_variant = variant;
    pipeline->last_specialization = hash;
  }
  if (variant->failed) return generic;
  if (!variant->state) {
    bool pending = false;
    Diligent::IShader* shader =
        shader_cache_->RequestSpecialized(pixel_shader, pixel_modification, hash, specialization_values_, &pending);
    // Still pending leaves the variant open, and a later draw asks again. Otherwise it is marked
    // as failed, so the request is not repeated at each draw.
    if (!shader) {
      if (!pending) variant->failed = true;
      return generic;
    }
    variant->state = pipeline_cache_->MakeVariant(key, shader);
    if (!variant->state) {
      variant->failed = true;
      return generic;
    }
    PipelineCreated(false);
  }
  // The state exists but may still be in preparation; until it is ready the generic one is drawn.
  // drawn_specialized below therefore counts fewer draws than specialized_draws, which counts the
  // attempts.
  if (!pipeline_cache_->VariantReady(variant)) return generic;
  ++statistics_.drawn_specialized;
  return variant->state;
}

void DrawPath::LogProgram(const char* stage, const StateTracker::Program& program) {
  std::string dwords;
  // At most 512 words are written out, which limits the length of the log line; a longer program
  // is cut off there.
  const size_t count = std::min<size_t>(program.microcode.size(), 512);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = program.microcode[i];
    // The guest's value: the microcode is kept in the guest's byte order.
    v = __builtin_bswap32(v);
    dwords += fmt::format(" {:08X}", v);
  }
  CORE_LOG_ERROR("[native_x_renderer] the {} program came from {} at {:#x} (packet {:#x}) in {}:{}", stage,
                 program.immediate ? "IM_LOAD_IMMEDIATE" : "IM_LOAD", program.address, program.packet_address,
                 CallName(program.call_id), dwords);
}

}  // namespace native_x_renderer
