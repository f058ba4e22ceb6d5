/*
 * Turns guest microcode into Diligent shaders without holding up the caller. Get analyses a shader
 * at once and keeps the result; the Request methods look up an entry, queue a job the first time
 * and return null until a worker has finished. Workers fill the entry and then publish it through
 * its atomic state, which is what the requesting side reads. The specialized and motion variants
 * build on a finished generic translation, so they are declined until that one is ready. The maps
 * have no lock and belong to the requesting thread; the mutexes cover only the job queue and the
 * statistics.
 */
#include "shaders/shader_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "Diligent/Vulkan.h"
#include "device/device.h"
#include "device/vulkan_loader.h"
#include "fsv/xxh3.h"
#include "pipelines/pipeline_cache.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "shaders/motion_vertex.h"
#include "shaders/specialize.h"
#include "shaders/spirv_names.h"
#include "storage/pipeline_storage.h"

namespace native_x_renderer {
namespace {

rex::cvar::Var<bool> specialize_setting(
    "native_x_renderer_specialize", "RizoreZAzazided",
    "Pixel shaders specialized to what each draw sets per texture and per state (the textures' signs and swizzles, "
    "the textures at the render scale, the flags), compiled behind the generic ones and drawn with once ready (read "
    "at startup, D146). False: the generic shaders only, as before",
    true);

// The uniform block in which Translate looks for replaceable dwords and MakeSpecializedShader
// replaces them. Both must name the same block and ranges, or the list found by one would not fit
// the other.
constexpr const char* kSystemConstantsBlock = "xe_uniform_system_constants";
// Where the motion vertex shader writes last frame's and this frame's
// positions; the motion pixel shader reads the same locations.
constexpr uint32_t kMotionPreviousLocation = 30;
// MakeMotionVertexSpirv declines a shader that already has an output at either location.
constexpr uint32_t kMotionCurrentLocation = 31;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const char* StageWord(rex::graphics::ShaderType type) {
  return type == rex::graphics::ShaderType::kPixel ? "pixel" : "vertex";
}

// The device's largest storage-buffer range, from the physical device's
// limits; 0 when they cannot be read.
uint32_t StorageBufferRangeLimit(Diligent::IRenderDevice* device) {
  // Stays empty when the device has no Vulkan interface, and the limit is then reported as 0.
  Diligent::RefCntAutoPtr<Diligent::IRenderDeviceVk> vk(device, Diligent::IID_RenderDeviceVk);
  VulkanLoader& loader = ActiveVulkanLoader();
  auto properties =
      vk && loader.Load() ? loader.Get<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties") : nullptr;
  if (!properties) return 0;
  VkPhysicalDeviceProperties p{};
  properties(vk->GetVkPhysicalDevice(), &p);
  return p.limits.maxStorageBufferRange;
}

}  // namespace

// The setting alone; Initialize also requires the resource signature before it turns
// specialization on.
bool SpecializeEnabled() { return specialize_setting.get(); }

// Three hardware threads give 1 worker, four or sixteen give 2. The standard library may report 0
// when the number is unknown, which also gives 1.
uint32_t ShaderCache::AutomaticWorkerCount(uint32_t hardware_threads) { return hardware_threads < 4 ? 1 : 2; }

// Reads the features and scale fields, so Initialize must have set them first. Each worker calls
// this for a translator of its own.
std::unique_ptr<rex::graphics::SpirvShaderTranslator> ShaderCache::MakeTranslator() const {
  // Alpha test and gamma targets on, 24-bit float depth off, integer scale
  // 1 x 1; the render scale either read from each draw's constants or fixed
  // here (never below 1 on an axis).
  auto translator = std::make_unique<rex::graphics::SpirvShaderTranslator>(features_, true, true, false, 1, 1, 1.0f,
                                                                           1.0f, false);
  if (scale_in_constants_)
    translator->set_render_scale_from_constants(true);
  else
    translator->set_render_scale(std::max(render_scale_x_, 1.0f), std::max(render_scale_y_, 1.0f));
  return translator;
}

// The fields are set before the first worker starts, because WorkerLoop and the jobs read them
// without a lock. Changing one later would race with the workers.
bool ShaderCache::Initialize(Diligent::IRenderDevice* device, float render_scale_x, float render_scale_y,
                             bool scale_in_constants, uint32_t worker_count) {
  device_ = device;
  render_scale_x_ = render_scale_x;
  render_scale_y_ = render_scale_y;
  scale_in_constants_ = scale_in_constants;

  features_ = {};
  if (device_) {
    const Diligent::Version v = device_->GetDeviceInfo().APIVersion;
    // Vulkan 1.2 and later get SPIR-V 1.5, and 1.1 gets 1.3, which is below the 1.4 that
    // MakeMotionVertexSpirv accepts. Vulkan 1.0 keeps the default.
    if (v.Major > 1 || (v.Major == 1 && v.Minor >= 2))
      features_.spirv_version = 0x10500;
    else if (v.Major == 1 && v.Minor == 1)
      features_.spirv_version = 0x10300;
  }
  // The device's own limit: the translator must not assume more than a
  // storage buffer can cover (guest memory is read through a texel buffer).
  if (const uint32_t limit = StorageBufferRangeLimit(device_)) features_.max_storage_buffer_range = limit;
  features_.multiply_zero_gives_zero = true;
  features_.sample_rate_shading = SampleRateShadingSupported(device_);
  CORE_LOG_INFO("[native_x_renderer] sample rate shading {}: alpha to coverage on 1x targets {}",
                features_.sample_rate_shading ? "on" : "off",
                features_.sample_rate_shading ? "dithers in 2x2 as on the console (D138)" : "is off");

  translator_ = MakeTranslator();
  // With this off, Translate leaves the list of replaceable dwords empty, and RequestSpecialized
  // then returns null without queueing anything.
  specialize_ = SpecializeEnabled() && ResourceSignatureEnabled();
  CORE_LOG_INFO("[native_x_renderer] pixel shaders specialized to each draw's texture signs, swizzles and flags "
                "(D146): {}",
                specialize_ ? "on" : "off");

  if (worker_count == 0) worker_count = AutomaticWorkerCount(std::thread::hardware_concurrency());
  for (uint32_t i = 0; i < worker_count; ++i) workers_.emplace_back(&ShaderCache::WorkerLoop, this);
  return true;
}

ShaderCache::~ShaderCache() {
  {
    // Under the job mutex, so that a worker cannot miss it between its check
    // and its wait.
    std::lock_guard<std::mutex> lock(job_mutex_);
    stop_ = true;
  }
  job_condition_.notify_all();
  // Joined before anything is cleared, since a running job holds raw pointers to its translation
  // and its entry. A job in progress is finished; those still queued are dropped.
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  jobs_.clear();
  // The three entry maps are keyed by pointers to translations obtained from the shaders, so they
  // go before the shaders do.
  specialized_.clear();
  motion_.clear();
  translations_.clear();
  shaders_.clear();
  translator_.reset();
}

// A shader is analysed once per hash and type, on the calling thread. A failure is remembered as a
// null pointer, so later calls return null without trying again; *failed is set only by the call
// that ran the analysis.
rex::graphics::SpirvShader* ShaderCache::Get(uint32_t type, const uint32_t* dwords, uint32_t dword_count,
                                             uint64_t hash, bool* failed) {
  if (failed) *failed = false;
  const ShaderKey key{hash, type};
  auto found = shaders_.find(key);
  if (found != shaders_.end()) return found->second.get();

  const auto start = std::chrono::steady_clock::now();
  // Type 1 is a pixel shader; any other value is treated as a vertex shader.
  const auto shader_type = type == 1 ? rex::graphics::ShaderType::kPixel : rex::graphics::ShaderType::kVertex;
  auto shader = std::make_unique<rex::graphics::SpirvShader>(shader_type, hash, dwords, dword_count);
  // The shader reads its own copy of the microcode, every read bounds-checked,
  // so malformed microcode is a failed analysis, never a fault; what the
  // analyser may still throw is caught.
  std::string reason;
  try {
    if (!shader->AnalyzeUcode(analysis_buffer_))
      reason = shader->analysis_error().empty() ? "not a valid shader" : shader->analysis_error();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!reason.empty()) {
    CORE_LOG_ERROR("[native_x_renderer] {} shader {:016X} ({} dwords): analysis failed: {}", StageWord(shader_type),
                   hash, dword_count, reason);
    // A failed analysis may have stopped midway, so the shared text buffer is emptied before the
    // next shader uses it.
    analysis_buffer_.Reset();
    shader.reset();
    if (failed) *failed = true;
  }
  {
    // The workers update the same statistics, hence the lock. Failed analyses are counted and
    // timed too.
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    const double ms = MillisecondsSince(start);
    ++statistics_.analyses;
    statistics_.analysis_ms += ms;
    statistics_.longest_analysis_ms = std::max(statistics_.longest_analysis_ms, ms);
  }
  // Only shaders that passed the analysis are stored, and each once, because a known key returns
  // before this point.
  if (shader && storage_) storage_->AppendShader(static_cast<uint8_t>(type), hash, dwords, dword_count);
  return (shaders_[key] = std::move(shader)).get();
}

// For callers without a hash: it is XXH3 over the microcode's bytes, four per dword, with the size
// widened first so that the product cannot overflow 32 bits.
rex::graphics::SpirvShader* ShaderCache::GetByMicrocode(uint32_t type, const uint32_t* dwords, uint32_t dword_count,
                                                        bool* failed) {
  return Get(type, dwords, dword_count, fsv::Xxh3(dwords, size_t{dword_count} * 4), failed);
}

// Null means either never seen or failed in analysis; nothing is analysed here.
rex::graphics::SpirvShader* ShaderCache::Find(uint32_t type, uint64_t hash) const {
  auto found = shaders_.find(ShaderKey{hash, type});
  return found != shaders_.end() ? found->second.get() : nullptr;
}

void ShaderCache::PushJob(Job job) {
  {
    std::lock_guard<std::mutex> lock(job_mutex_);
    jobs_.push_back(std::move(job));
  }
  // Notified after the mutex is released, so that the woken worker does not run straight into a
  // held lock. One job needs one worker.
  job_condition_.notify_one();
}

// Entries sit behind unique_ptr so that their addresses stay fixed when the map grows; a queued
// job keeps a raw pointer to its entry.
ShaderCache::Entry& ShaderCache::TranslationEntry(rex::graphics::Shader::Translation* translation, bool* is_new) {
  auto& slot = translations_[translation];
  *is_new = !slot;
  if (!slot) slot = std::make_unique<Entry>();
  return *slot;
}

// Never waits. Null with *pending true means ask again later; null with *pending false means there
// is no shader or its translation failed, and a failed one is not queued again.
Diligent::IShader* ShaderCache::RequestTranslation(rex::graphics::SpirvShader* shader, uint64_t modification,
                                                   bool* pending) {
  if (pending) *pending = false;
  if (!shader) return nullptr;
  rex::graphics::Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
  bool is_new = false;
  Entry& entry = TranslationEntry(translation, &is_new);
  if (is_new) {
    // Recorded once, when the translation is first asked for, whether or not it later succeeds.
    if (storage_)
      storage_->AppendTranslation(static_cast<uint8_t>(shader->type()), shader->ucode_data_hash(), modification);
    Job job;
    job.translation = translation;
    job.target = &entry;
    job.kind = JobKind::kTranslate;
    PushJob(std::move(job));
  }
  // The acquire pairs with the worker's release store: once kReady is seen, the entry's shader and
  // its dword list are completely written and can be read without a lock.
  const EntryState state = entry.state.load(std::memory_order_acquire);
  if (pending) *pending = state == EntryState::kPending;
  return state == EntryState::kReady ? entry.shader.RawPtr() : nullptr;
}

// Only looks; it queues no job, so a modification that was never requested through
// RequestTranslation gives null like one that is pending or failed.
const ShaderCache::Entry* ShaderCache::ReadyTranslationEntry(rex::graphics::SpirvShader* shader,
                                                             uint64_t modification) {
  if (!shader) return nullptr;
  auto found = translations_.find(shader->GetOrCreateTranslation(modification));
  if (found == translations_.end()) return nullptr;
  if (found->second->state.load(std::memory_order_acquire) != EntryState::kReady) return nullptr;
  return found->second.get();
}

// Null means the translation is not ready. A ready one may still give an empty list, as a vertex
// shader does or any shader with specialization off.
const std::vector<uint32_t>* ShaderCache::FindReadyTranslation(rex::graphics::SpirvShader* shader,
                                                               uint64_t modification) {
  const Entry* entry = ReadyTranslationEntry(shader, modification);
  return entry ? &entry->specializable_dwords : nullptr;
}

// The key alone identifies the variant. The values are read only when the key is new for this
// translation, so the caller must give equal keys to equal values.
Diligent::IShader* ShaderCache::RequestSpecialized(rex::graphics::SpirvShader* shader, uint64_t modification,
                                                   uint64_t key, std::span<const uint32_t> values, bool* pending) {
  if (pending) *pending = false;
  const Entry* generic = ReadyTranslationEntry(shader, modification);
  if (!generic || generic->specializable_dwords.empty()) return nullptr;
  rex::graphics::Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
  auto& slot = specialized_[translation][key];
  if (!slot) {
    slot = std::make_unique<Entry>();
    Job job;
    job.translation = translation;
    job.target = slot.get();
    job.kind = JobKind::kSpecialize;
    // The worker reads the dword list from this entry without a lock, which works because the list
    // is not changed after the entry became ready.
    job.translation_entry = generic;
    const size_t n = generic->specializable_dwords.size();
    // The values run parallel to the dword list and are brought to its length. For a list of 5,
    // three values are padded with two zeros, and of seven only the first five are kept.
    job.values.assign(values.begin(), values.begin() + std::min(n, values.size()));
    job.values.resize(n, 0);
    job.key = key;
    PushJob(std::move(job));
    ++specialized_requests_;
  }
  const EntryState state = slot->state.load(std::memory_order_acquire);
  if (pending) *pending = state == EntryState::kPending;
  return state == EntryState::kReady ? slot->shader.RawPtr() : nullptr;
}

// Waits for the generic translation to be ready because the worker starts from its SPIR-V words,
// which Translate produces. Unlike a translation, the request is not written to storage.
Diligent::IShader* ShaderCache::RequestMotion(rex::graphics::SpirvShader* shader, uint64_t modification,
                                              bool* pending) {
  if (pending) *pending = false;
  if (!ReadyTranslationEntry(shader, modification)) return nullptr;
  rex::graphics::Shader::Translation* translation = shader->GetOrCreateTranslation(modification);
  auto& slot = motion_[translation];
  if (!slot) {
    slot = std::make_unique<Entry>();
    Job job;
    job.translation = translation;
    job.target = slot.get();
    job.kind = JobKind::kMotion;
    PushJob(std::move(job));
  }
  const EntryState state = slot->state.load(std::memory_order_acquire);
  if (pending) *pending = state == EntryState::kPending;
  return state == EntryState::kReady ? slot->shader.RawPtr() : nullptr;
}

// Copied and cleared under one lock, so a job that ends meanwhile is counted either in this result
// or in the next.
ShaderCache::Statistics ShaderCache::TakeStatistics() {
  std::lock_guard<std::mutex> lock(statistics_mutex_);
  Statistics s = statistics_;
  statistics_ = {};
  return s;
}

void ShaderCache::WorkerLoop() {
  // One translator per worker, so that jobs running in parallel share no translator state.
  std::unique_ptr<rex::graphics::SpirvShaderTranslator> translator = MakeTranslator();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(job_mutex_);
      // The condition is tested before sleeping and after each wake-up, so neither an early
      // notification nor a spurious wake-up does harm.
      job_condition_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Tested before the queue, so shutdown does not wait for the remaining jobs.
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called outside the lock and before the clock starts, so a delay made here does not appear in
    // the job times.
    if (before_job_for_testing) before_job_for_testing();
    const auto start = std::chrono::steady_clock::now();
    switch (job.kind) {
      case JobKind::kTranslate: Translate(*translator, job); break;
      case JobKind::kMotion: MakeMotionShader(job); break;
      case JobKind::kSpecialize: MakeSpecializedShader(job); break;
    }
    const double ms = MillisecondsSince(start);
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    ++statistics_.jobs;
    statistics_.job_ms += ms;
    statistics_.longest_job_ms = std::max(statistics_.longest_job_ms, ms);
  }
}

// Translate and MakeSpecializedShader both start from this result. It must come out the same each
// time, since the dword list found in the first is applied to the second.
std::vector<uint32_t> ShaderCache::PatchTranslatedSpirv(const rex::graphics::Shader::Translation& translation) const {
  const std::vector<uint32_t>& words = translation.spirv_words();
  // Works on a copy; the translation's own words stay as they were, and MakeMotionShader needs
  // them unchanged.
  std::vector<uint32_t> patched = RemapSpirvBindings(words.data(), words.size(), {});
  if (ResourceSignatureEnabled()) {
    const TextureStage& stage = translation.shader().type() == rex::graphics::ShaderType::kVertex
                                    ? kVertexTextureStage
                                    : kPixelTextureStage;
    // A module this refuses keeps the translator's names; its pipelines then
    // get a layout of their own.
    NameTexturesByPlace(patched, stage.set, stage.prefix, stage.textures, stage.samplers);
  }
  return patched;
}

// Returns an empty pointer, after logging, when there is no device or the module is rejected;
// callers turn that into kFailed. The byte code size is in bytes, so 300 words are passed as 1200.
Diligent::RefCntAutoPtr<Diligent::IShader> ShaderCache::CreateShader(const std::vector<uint32_t>& words, bool pixel,
                                                                     const std::string& name) const {
  Diligent::ShaderCreateInfo ci;
  ci.ByteCode = words.data();
  ci.ByteCodeSize = words.size() * 4;
  ci.EntryPoint = "main";
  ci.Desc.Name = name.c_str();
  ci.Desc.ShaderType = pixel ? Diligent::SHADER_TYPE_PIXEL : Diligent::SHADER_TYPE_VERTEX;
  Diligent::RefCntAutoPtr<Diligent::IShader> shader;
  if (device_) device_->CreateShader(ci, &shader);
  if (!shader)
    CORE_LOG_ERROR("[native_x_renderer] {}: DiligentCore did not accept the SPIR-V ({} bytes)", name,
                   words.size() * 4);
  return shader;
}

// Every path must end by storing a state. An entry left at kPending would keep its callers waiting
// for good, as no second job is queued for it.
void ShaderCache::Translate(rex::graphics::SpirvShaderTranslator& translator, const Job& job) {
  rex::graphics::Shader::Translation& translation = *job.translation;
  const rex::graphics::Shader& shader = translation.shader();
  bool translated = false;
  // An exception must not leave the worker thread, where it would end the program. It is logged
  // and then handled as a failed translation.
  try {
    translated = translator.TranslateAnalyzedShader(translation);
  } catch (const std::exception& e) {
    CORE_LOG_ERROR("[native_x_renderer] translation threw: {}", e.what());
  }
  if (!translated) {
    CORE_LOG_ERROR("[native_x_renderer] {} shader {:016X} (modification {:016X}): translation failed",
                   StageWord(shader.type()), shader.ucode_data_hash(), translation.modification());
    job.target->state.store(EntryState::kFailed, std::memory_order_release);
    return;
  }
  if (!translation.is_valid()) {
    job.target->state.store(EntryState::kFailed, std::memory_order_release);
    return;
  }
  const std::vector<uint32_t> words = PatchTranslatedSpirv(translation);
  const bool pixel = shader.type() == rex::graphics::ShaderType::kPixel;
  // Filled in before the state is stored, because requesters read the list as soon as they see
  // kReady.
  if (pixel && specialize_)
    job.target->specializable_dwords =
        FindSpecializableDwords(words.data(), words.size(), kSystemConstantsBlock, SpecializableRanges());
  const std::string name =
      fmt::format("{} {} mod {}", pixel ? "PS" : "VS", shader.ucode_data_hash(), translation.modification());
  job.target->shader = CreateShader(words, pixel, name);
  // The release store comes last and publishes the shader and the list together.
  job.target->state.store(job.target->shader ? EntryState::kReady : EntryState::kFailed, std::memory_order_release);
}

void ShaderCache::MakeMotionShader(const Job& job) {
  const rex::graphics::Shader::Translation& translation = *job.translation;
  const rex::graphics::Shader& shader = translation.shader();
  // From the translator's own module, not the one with the place names.
  const std::vector<uint32_t>& words = translation.spirv_words();
  const std::vector<uint32_t> motion =
      MakeMotionVertexSpirv(words.data(), words.size(), kMotionPreviousLocation, kMotionCurrentLocation);
  // Some shaders simply cannot be rewritten, so this is logged at debug level only. The failed
  // state keeps RequestMotion from queueing the shader again.
  if (motion.empty()) {
    CORE_LOG_DEBUG("[native_x_renderer] VS {:016X} (modification {:016X}): no motion vertex shader",
                   shader.ucode_data_hash(), translation.modification());
    job.target->state.store(EntryState::kFailed, std::memory_order_release);
    return;
  }
  // Remapped after the rewrite, so that the binding added for last frame's constants goes through
  // the same step as the others.
  const std::vector<uint32_t> named = RemapSpirvBindings(motion.data(), motion.size(), {});
  const std::string name = fmt::format("Motion VS {} mod {}", shader.ucode_data_hash(), translation.modification());
  job.target->shader = CreateShader(named, false, name);
  job.target->state.store(job.target->shader ? EntryState::kReady : EntryState::kFailed, std::memory_order_release);
}

// Patches the translation again instead of keeping the generic module's words, then replaces the
// listed dwords with the job's values.
void ShaderCache::MakeSpecializedShader(const Job& job) {
  const rex::graphics::Shader::Translation& translation = *job.translation;
  const rex::graphics::Shader& shader = translation.shader();
  const std::vector<uint32_t> words = PatchTranslatedSpirv(translation);
  const std::vector<uint32_t> specialized =
      SpecializeSpirv(words.data(), words.size(), kSystemConstantsBlock, SpecializableRanges(),
                      job.translation_entry->specializable_dwords, job.values);
  const std::string name = fmt::format("PS {} mod {} specialized {}", shader.ucode_data_hash(),
                                       translation.modification(), job.key);
  // Only this variant fails; the generic shader's entry is untouched and remains usable.
  if (specialized.empty()) {
    CORE_LOG_WARN("[native_x_renderer] {}: could not be specialized (D146)", name);
    job.target->state.store(EntryState::kFailed, std::memory_order_release);
    return;
  }
  job.target->shader = CreateShader(specialized, true, name);
  job.target->state.store(job.target->shader ? EntryState::kReady : EntryState::kFailed, std::memory_order_release);
}

}  // namespace native_x_renderer
