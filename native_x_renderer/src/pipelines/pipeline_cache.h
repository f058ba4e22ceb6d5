// Game pipelines by key. The draw path condenses a draw's state into a
// PipelineKey; the cache maps each distinct key to one entry owning the
// pipeline state object, its shader resource binding, the texture and sampler
// variables the draw path writes and the pipeline's own float-constant
// buffers, and keeps it for the rest of the run. All game pipelines share one
// resource signature whose textures and samplers are named by their place, so
// one pipeline layout serves all of them; a pipeline whose shaders do not fit
// gets a layout of its own. Pipelines compile asynchronously on the engine's
// compilation threads; Ready is polled until one can be drawn with.
//
// One thread uses a cache: the renderer thread, or the preparation tool's.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "Diligent/PipelineState.h"
#include "pipelines/pipeline_key.h"
#include "rex/graphics/shader.h"

namespace native_x_renderer {

// Linking a pipeline from graphics-pipeline-library parts at once, the whole
// pipeline replacing it later.
constexpr uint32_t kPsoCreateFlagLinkFromParts = 0x10;

// The value of native_x_renderer_resource_signature.
bool ResourceSignatureEnabled();
// The value of native_x_renderer_binding_cache.
bool BindingCacheEnabled();
// True for a null shader and for one none of whose resources keeps a
// translator name ("xe_texture…", "xe_sampler…"): one with more textures or
// samplers than the signature's places.
bool FitsResourceSignature(const Diligent::IShader* shader);

class PipelineCache {
 public:
  struct SharedResources {
    Diligent::IDeviceObject* shared_memory = nullptr;  // guest-memory buffer view
    Diligent::IBuffer* system_constants = nullptr;
    Diligent::IBuffer* bool_loop_constants = nullptr;
    Diligent::IBuffer* fetch_constants = nullptr;
    Diligent::IBuffer* motion_constants = nullptr;
  };

  // A shader resource binding written once for one list of textures and
  // samplers a pipeline draws with (the list is its key).
  struct BindingSet {
    Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding;
    std::vector<Diligent::IDeviceObject*> objects;
    // The texture views the binding holds: those of the list that went to a
    // variable (the binding keeps them alive), read when the set is dropped.
    std::vector<Diligent::ITextureView*> textures;
    // The textures of those views, found once as the set is made: a commit's
    // state test reads them (a type test of every listed object at every
    // commit cost more than the commit).
    std::vector<Diligent::ITexture*> view_textures;
    uint64_t last_use = 0;
  };

  // A specialized pipeline of a draw pipeline (its pixel shader with the
  // draw's values fixed); it shares the generic pipeline's bindings.
  struct Variant {
    Diligent::RefCntAutoPtr<Diligent::IPipelineState> state;
    bool ready = false;
    bool failed = false;
  };

  struct Pipeline {
    Diligent::RefCntAutoPtr<Diligent::IPipelineState> state;
    bool ready = false;
    bool failed = false;
    // The shader cache's guest shaders; the cache reads their hashes, float
    // constant counts and texture and sampler bindings.
    const rex::graphics::Shader* vertex_shader = nullptr;
    const rex::graphics::Shader* pixel_shader = nullptr;
    std::string name;
    Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding;
    // Per stage (0 vertex, 1 pixel), one per binding of the shader in order.
    std::vector<Diligent::IShaderResourceVariable*> texture_variables[2];
    std::vector<Diligent::IShaderResourceVariable*> sampler_variables[2];
    std::vector<Diligent::IDeviceObject*> bound_textures[2];
    std::vector<Diligent::IDeviceObject*> bound_samplers[2];
    uint64_t last_drawn_frame = 0;
    bool holds_textures = false;
    Diligent::RefCntAutoPtr<Diligent::IBuffer> vertex_float_constants;
    Diligent::RefCntAutoPtr<Diligent::IBuffer> pixel_float_constants;
    bool on_signature = false;
    bool motion = false;
    Diligent::RefCntAutoPtr<Diligent::IBuffer> last_vertex_float_constants;  // motion pipelines
    bool uses_binding_sets = false;
    std::vector<uint32_t> texture_indices[2];  // GetIndex of each variable, ~0u when missing
    std::vector<uint32_t> sampler_indices[2];
    // Binding sets by the XXH3 of their object lists, and the one returned last.
    std::unordered_multimap<uint64_t, std::unique_ptr<BindingSet>> binding_sets;
    BindingSet* last_set = nullptr;
    // Specialization, as the draw path keeps it: 0 not yet known, 1 the pixel
    // shader has specializable values, -1 it has none; the shader cache's
    // list of those values (system-constant dwords), the mask of each, the
    // variants by specialization hash, and the last one looked up.
    int8_t specialization = 0;
    const std::vector<uint32_t>* specializable = nullptr;
    std::vector<uint32_t> specialization_masks;
    std::unordered_map<uint64_t, std::unique_ptr<Variant>> variants;
    uint64_t last_specialization = 0;
    Variant* last_variant = nullptr;
  };

  // What ReleaseTextures let go of.
  struct Released {
    uint32_t pipelines = 0;     // pipelines that unbound their textures
    uint32_t binding_sets = 0;  // sets dropped
    uint32_t textures = 0;      // textures freed by it (no other holder left)
    uint64_t bytes = 0;         // their size
  };


  struct Statistics {
    uint32_t pipelines = 0;
    uint32_t variants = 0;
    uint32_t on_signature = 0;
    uint32_t own_layout = 0;
    uint32_t binding_sets = 0;
    uint32_t variables_written = 0;
    uint32_t created = 0;
    double total_ms = 0;
    double largest_ms = 0;
  };

  PipelineCache() = default;
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  void Initialize(Diligent::IRenderDevice* device, const SharedResources& shared, bool link_from_parts);
  // The owner's pipeline state cache, passed to every pipeline created after.
  void SetPipelineStateCache(Diligent::IPipelineStateCache* cache) { state_cache_ = cache; }

  // kind 0 draw pipeline, 1 motion pipeline (no pixel shader). Null when the
  // key's creation failed, now or earlier.
  Pipeline* Get(const PipelineKey& key, const rex::graphics::Shader* vertex_shader,
                const rex::graphics::Shader* pixel_shader, bool* created, uint8_t kind);
  bool Ready(Pipeline* pipeline);
  // A pipeline of the key with a specialized pixel shader; null when none can be
  // made (it must share the generic pipeline's signature).
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> MakeVariant(const PipelineKey& key,
                                                                Diligent::IShader* pixel_shader);
  bool VariantReady(Variant* variant);

  // The binding set of the pipeline for `objects`: one entry per binding in
  // the order of the pipeline's variable lists (vertex textures, vertex
  // samplers, pixel textures, pixel samplers; null where nothing is bound).
  // Made and written when the list is new; null when no shader resource
  // binding could be made.
  BindingSet* BindingFor(Pipeline* pipeline, const std::vector<Diligent::IDeviceObject*>& objects, uint64_t frame,
                         bool* created);
  // Called once, before the first binding set is dropped or the first
  // pipeline lets go of its textures: work recorded and not yet run may name
  // them, and the owner finishes it there. Empty: nothing to finish.
  using BeforeRelease = std::function<void()>;
  // Drops the sets not used since frame - age; returns how many.
  uint32_t DropUnusedBindingSets(uint64_t frame, uint64_t age, const BeforeRelease& before = {});
  // Drops the sets not used since frame - age and makes the pipelines not
  // drawn since then unbind their directly bound textures; counts the
  // textures nothing holds any more.
  Released ReleaseTextures(uint64_t frame, uint64_t age, const BeforeRelease& before = {});
  uint32_t binding_sets_alive() const { return binding_sets_alive_; }
  // The current counts, without taking the statistics.
  size_t pipeline_count() const { return pipelines_.size(); }
  uint32_t variant_count() const { return variants_; }
  uint32_t on_signature_count() const { return on_signature_; }
  uint32_t own_layout_count() const { return own_layout_; }

  // The frame end's rule, which bounds the binding sets kept for reuse:
  // above kBindingSetLimit sets alive, those not
  // used for kBindingSetDropAge frames go at every frame end; every
  // kTextureReleasePeriod frames, ReleaseTextures with that age.
  static constexpr uint32_t kBindingSetLimit = 16384;
  static constexpr uint64_t kBindingSetDropAge = 8;
  static constexpr uint64_t kTextureReleasePeriod = 600;
  struct FrameEndRelease {
    uint32_t over_limit_dropped = 0;  // sets dropped for the limit
    bool periodic = false;            // ReleaseTextures ran
    Released released;
  };
  FrameEndRelease ReleaseAtFrameEnd(uint64_t frame, const BeforeRelease& before = {});

  // Fills a description from the key; true when it uses the shared signature.
  bool Describe(const PipelineKey& key, Diligent::IShader* pixel_override, bool motion, const char* name,
                Diligent::GraphicsPipelineStateCreateInfo& info);

  // Counts for the 600-frame log; variables written and timing are reset.
  Statistics TakeStatistics();
  Diligent::IPipelineResourceSignature* signature() const { return signature_; }
  bool binding_cache() const { return binding_cache_; }

 private:
  void AddTiming(double ms);
  // Runs the owner's BeforeRelease the first time something is let go of.
  struct ReleaseGate {
    const BeforeRelease& before;
    bool opened = false;
    void Open() {
      if (opened) return;
      opened = true;
      if (before) before();
    }
  };
  // Drops one pipeline's sets not used since frame - age; the textures of
  // each are handed to `note` before it goes.
  template <typename Note>
  uint32_t DropSets(Pipeline& pipeline, uint64_t frame, uint64_t age, ReleaseGate& gate, Note&& note);
  uint32_t DropUnused(uint64_t frame, uint64_t age, ReleaseGate& gate);
  Released Release(uint64_t frame, uint64_t age, ReleaseGate& gate);

  Diligent::IRenderDevice* device_ = nullptr;
  Diligent::IPipelineStateCache* state_cache_ = nullptr;
  SharedResources shared_;
  Diligent::RefCntAutoPtr<Diligent::IPipelineResourceSignature> signature_;
  Diligent::IPipelineResourceSignature* signature_list_[1] = {};
  bool binding_cache_ = true;
  bool link_from_parts_ = false;
  uint32_t binding_sets_alive_ = 0;
  uint32_t variables_written_ = 0;
  uint32_t on_signature_ = 0;
  uint32_t own_layout_ = 0;
  uint32_t variants_ = 0;
  bool variant_failure_logged_ = false;
  uint32_t timing_count_ = 0;
  double timing_total_ms_ = 0;
  double timing_largest_ms_ = 0;
  std::unordered_map<PipelineKey, std::unique_ptr<Pipeline>, PipelineKeyHash> pipelines_;
};

}  // namespace native_x_renderer
