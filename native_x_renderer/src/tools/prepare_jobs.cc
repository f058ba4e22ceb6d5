/*
 * Gathers shader translations and pipelines as jobs, then polls the two caches until each job is
 * marked done. Adding a pipeline also lists its translations, so the add calls come first and Run
 * takes the finished list. In each pass translations are polled before pipelines, and a pipeline
 * moves from waiting for its shaders, through one request to the pipeline cache, to polling the
 * state of the entry it got.
 */
#include "tools/prepare_jobs.h"

#include <thread>

namespace native_x_renderer {

void PrepareJobs::AddTranslation(rex::graphics::SpirvShader* shader, uint64_t modification) {
  // The set insertion is the duplicate test, so two pipelines sharing a vertex shader and
  // modification add one translation job. The null test comes first to keep null out of the set.
  if (!shader || !listed_.emplace(shader, modification).second) return;
  translations_.push_back({shader, modification, false});
}

void PrepareJobs::AddPipeline(rex::graphics::SpirvShader* vertex_shader, uint64_t vertex_modification,
                              rex::graphics::SpirvShader* pixel_shader, uint64_t pixel_modification,
                              const PipelineKey& key) {
  AddTranslation(vertex_shader, vertex_modification);
  if (pixel_shader) AddTranslation(pixel_shader, pixel_modification);
  Pipeline job;
  job.vertex_shader = vertex_shader;
  job.vertex_modification = vertex_modification;
  job.pixel_shader = pixel_shader;
  job.pixel_modification = pixel_modification;
  job.key = key;
  pipelines_.push_back(job);
}

PrepareJobs::Outcome PrepareJobs::Run(ShaderCache& shaders, PipelineCache& pipelines,
                                      std::chrono::milliseconds stall_limit,
                                      const std::function<void(uint64_t, uint64_t)>& progress) {
  using Clock = std::chrono::steady_clock;
  Outcome out;
  const uint64_t jobs = total();
  auto last_progress = Clock::now();
  auto last_finished = last_progress;
  // Called once for each job, which the done flags ensure; out.done can therefore reach the total
  // exactly and end the loop. Each finish also restarts the stall clock.
  auto finish = [&](bool* done, bool failed) {
    *done = true;
    ++out.done;
    if (failed) ++out.failed;
    last_finished = Clock::now();
  };
  while (out.done < jobs) {
    for (Translation& t : translations_) {
      if (t.done) continue;
      bool pending = false;
      shaders.RequestTranslation(t.shader, t.modification, &pending);
      // A failed translation is done as well; its pipelines count the failure.
      if (!pending) finish(&t.done, false);
    }
    for (Pipeline& p : pipelines_) {
      if (p.done) continue;
      if (!p.asked) {
        bool vertex_pending = false, pixel_pending = false;
        Diligent::IShader* vs = shaders.RequestTranslation(p.vertex_shader, p.vertex_modification, &vertex_pending);
        Diligent::IShader* ps =
            p.pixel_shader ? shaders.RequestTranslation(p.pixel_shader, p.pixel_modification, &pixel_pending) : nullptr;
        // Both shaders are requested before this test, so neither waits for the other to finish. A
        // pending one leaves the job untouched for the next pass.
        if (vertex_pending || pixel_pending) continue;
        if (!vs || (p.pixel_shader && !ps)) {
          finish(&p.done, true);
          continue;
        }
        // The handles are the addresses of the translated shaders, known only now; without a pixel
        // shader the null pointer is stored.
        p.key.vertex_shader = reinterpret_cast<uintptr_t>(vs);
        p.key.pixel_shader = reinterpret_cast<uintptr_t>(ps);
        p.entry = pipelines.Get(p.key, p.vertex_shader, p.pixel_shader, nullptr, 0);
        // Later passes skip the request and only poll the entry.
        p.asked = true;
        if (!p.entry) {
          finish(&p.done, true);
          continue;
        }
      }
      if (!p.entry->state) {
        finish(&p.done, true);
        continue;
      }
      // The false argument asks for the status without waiting, so one slow compile does not hold
      // up the other jobs.
      const Diligent::PIPELINE_STATE_STATUS status = p.entry->state->GetStatus(false);
      if (status == Diligent::PIPELINE_STATE_STATUS_COMPILING) continue;
      finish(&p.done, status != Diligent::PIPELINE_STATE_STATUS_READY);
    }
    const auto now = Clock::now();
    // Giving up marks each job left, which ends the loop. With 10 jobs, 7 of them finished, the
    // outcome is 10 done, with 3 more failed and 3 stalled.
    if (out.done < jobs && now - last_finished > stall_limit) {
      for (Translation& t : translations_)
        if (!t.done) {
          finish(&t.done, true);
          ++out.stalled;
        }
      for (Pipeline& p : pipelines_)
        if (!p.done) {
          finish(&p.done, true);
          ++out.stalled;
        }
    }
    if (now - last_progress > std::chrono::milliseconds(100)) {
      if (progress) progress(out.done, jobs);
      last_progress = now;
    }
    if (out.done < jobs) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

}  // namespace native_x_renderer
