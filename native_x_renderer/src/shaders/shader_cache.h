// Guest shaders by hash and type, and the host shaders made from them. A
// guest shader is analysed once, on the owner's thread, when it is first
// named; its translations to SPIR-V (one per modification), their motion
// vertex shaders and specialized pixel shaders are made on worker threads,
// patched and handed to the GPU layer as shader objects. Requests never wait:
// they return the finished shader or null, with a flag that says whether the
// work is still pending. New shaders and translations are appended to the
// attached pipeline storage, so a later run can make them ahead.
//
// Threads: every method is called on the owner's thread (the renderer thread,
// or the preparation tool's). Workers touch only the job queue, the entry of
// their job and the statistics. An entry's state is its publication point:
// a worker writes the shader and the specializable dwords, then the state
// (release); the owner reads the state (acquire) before anything else.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/string/string_buffer.h"

namespace native_x_renderer {

class PipelineStorage;

// The value of native_x_renderer_specialize.
bool SpecializeEnabled();

class ShaderCache {
 public:
  enum class EntryState : int32_t { kPending = 0, kReady = 1, kFailed = 2 };

  // One host shader (a translation, its motion variant or a specialized
  // variant), owned by its map; never freed before the cache.
  struct Entry {
    std::atomic<EntryState> state{EntryState::kPending};
    Diligent::RefCntAutoPtr<Diligent::IShader> shader;
    // Pixel translations with specialization on: the sorted system-constant
    // dwords the shader reads that a specialized variant may fix.
    std::vector<uint32_t> specializable_dwords;
  };

  enum class JobKind : uint8_t { kTranslate = 0, kMotion = 1, kSpecialize = 2 };
  struct Job {
    rex::graphics::Shader::Translation* translation = nullptr;
    Entry* target = nullptr;
    JobKind kind = JobKind::kTranslate;
    const Entry* translation_entry = nullptr;  // kSpecialize: whose dwords are fixed
    std::vector<uint32_t> values;              // kSpecialize: one per specializable dword
    uint64_t key = 0;                          // kSpecialize
  };

  struct Statistics {
    uint32_t analyses = 0;
    double analysis_ms = 0;
    double longest_analysis_ms = 0;
    uint32_t jobs = 0;
    double job_ms = 0;
    double longest_job_ms = 0;
  };

  ShaderCache() = default;
  // Stops and joins the workers (the jobs they run finish first; queued ones
  // are dropped), then frees everything.
  ~ShaderCache();
  ShaderCache(const ShaderCache&) = delete;
  ShaderCache& operator=(const ShaderCache&) = delete;

  // Sets the translators up, reads the specialization settings and starts
  // the workers (0: one on a machine of fewer than 4 hardware threads, else
  // two). Always true; a thread that cannot start raises std::system_error.
  bool Initialize(Diligent::IRenderDevice* device, float render_scale_x, float render_scale_y,
                  bool scale_in_constants, uint32_t worker_count);
  // Attached after the stored records were replayed, so the replay appends
  // nothing.
  void SetStorage(PipelineStorage* storage) { storage_ = storage; }

  // The shader of (hash, type) (0 vertex, 1 pixel), analysed now when new;
  // null when its analysis failed (`failed` set the first time only). The
  // microcode is in the guest's byte order.
  rex::graphics::SpirvShader* Get(uint32_t type, const uint32_t* dwords, uint32_t dword_count, uint64_t hash,
                                  bool* failed = nullptr);
  // Get with the hash of the microcode's bytes (XXH3, seed 0).
  rex::graphics::SpirvShader* GetByMicrocode(uint32_t type, const uint32_t* dwords, uint32_t dword_count,
                                             bool* failed = nullptr);
  // Never analyses.
  rex::graphics::SpirvShader* Find(uint32_t type, uint64_t hash) const;

  // The translation's shader object, or null with `pending` telling whether
  // it is still being made (a failed one is final).
  Diligent::IShader* RequestTranslation(rex::graphics::SpirvShader* shader, uint64_t modification, bool* pending);
  // The specializable dwords of a finished translation; null while there is
  // none or it is not ready. Queues nothing.
  const std::vector<uint32_t>* FindReadyTranslation(rex::graphics::SpirvShader* shader, uint64_t modification);
  // A pixel translation specialized to `values` (one per specializable
  // dword), named by the caller's `key`: equal keys must mean equal values.
  Diligent::IShader* RequestSpecialized(rex::graphics::SpirvShader* shader, uint64_t modification, uint64_t key,
                                        std::span<const uint32_t> values, bool* pending);
  // The motion vertex shader of a finished vertex translation.
  Diligent::IShader* RequestMotion(rex::graphics::SpirvShader* shader, uint64_t modification, bool* pending);

  // The running statistics, zeroed.
  Statistics TakeStatistics();
  // Shaders met, failed analyses included.
  size_t ShaderCount() const { return shaders_.size(); }
  uint64_t SpecializedRequestCount() const { return specialized_requests_; }

  // The owner's translator: the draw path asks it for each draw's default
  // modifications.
  rex::graphics::SpirvShaderTranslator* translator() const { return translator_.get(); }
  const rex::graphics::SpirvShaderTranslator::Features& features() const { return features_; }
  bool specialize() const { return specialize_; }
  size_t worker_count() const { return workers_.size(); }
  // Workers for a worker count of 0.
  static uint32_t AutomaticWorkerCount(uint32_t hardware_threads);

  // Called by a worker before each job it takes, outside every lock (tests
  // hold jobs with it). Set before Initialize.
  std::function<void()> before_job_for_testing;

 private:
  struct ShaderKey {
    uint64_t hash;
    uint32_t type;
    bool operator<(const ShaderKey& o) const { return hash != o.hash ? hash < o.hash : type < o.type; }
  };

  std::unique_ptr<rex::graphics::SpirvShaderTranslator> MakeTranslator() const;
  void PushJob(Job job);
  void WorkerLoop();
  void Translate(rex::graphics::SpirvShaderTranslator& translator, const Job& job);
  void MakeMotionShader(const Job& job);
  void MakeSpecializedShader(const Job& job);
  // The translator's words with the renderer's names (OpSource, places).
  std::vector<uint32_t> PatchTranslatedSpirv(const rex::graphics::Shader::Translation& translation) const;
  Diligent::RefCntAutoPtr<Diligent::IShader> CreateShader(const std::vector<uint32_t>& words, bool pixel,
                                                          const std::string& name) const;
  // The entry of a translation, made and queued when new.
  Entry& TranslationEntry(rex::graphics::Shader::Translation* translation, bool* is_new);
  const Entry* ReadyTranslationEntry(rex::graphics::SpirvShader* shader, uint64_t modification);

  Diligent::IRenderDevice* device_ = nullptr;
  rex::graphics::SpirvShaderTranslator::Features features_;
  float render_scale_x_ = 1.0f;
  float render_scale_y_ = 1.0f;
  bool scale_in_constants_ = true;
  PipelineStorage* storage_ = nullptr;
  std::unique_ptr<rex::graphics::SpirvShaderTranslator> translator_;
  rex::string::StringBuffer analysis_buffer_;
  std::map<ShaderKey, std::unique_ptr<rex::graphics::SpirvShader>> shaders_;
  std::unordered_map<const rex::graphics::Shader::Translation*, std::unique_ptr<Entry>> translations_;
  std::unordered_map<const rex::graphics::Shader::Translation*, std::unique_ptr<Entry>> motion_;
  std::unordered_map<const rex::graphics::Shader::Translation*,
                     std::unordered_map<uint64_t, std::unique_ptr<Entry>>>
      specialized_;
  bool specialize_ = false;
  uint64_t specialized_requests_ = 0;
  std::vector<std::thread> workers_;
  std::mutex job_mutex_;
  std::condition_variable job_condition_;
  std::deque<Job> jobs_;
  bool stop_ = false;  // under the job mutex
  std::mutex statistics_mutex_;
  Statistics statistics_;
};

}  // namespace native_x_renderer
