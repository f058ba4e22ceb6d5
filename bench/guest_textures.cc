// bench-links: native_x_renderer diligent
// Guest textures on lavapipe:
// - the skip path of a texture whose guest data did not change, as the cache
//   takes it whenever the base asks for the base and the mips again (two XXH3
//   passes, no GPU work), per MB of the texture, beside one XXH3 pass over the
//   same bytes: the ratio of the two rates is the figure (at most 2);
// - the texture bindings' hit path: the view and the sampler of a fetch
//   constant whose answers are cached, in ns per look-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Diligent/Vulkan.h"
#include "draw/texture_bindings.h"
#include "fsv/xxh3.h"
#include "guest_memory/guest_memory.h"
#include "guest_textures/guest_textures.h"
#include "record_queue.h"
#include "rex/cvar.h"
#include "rex/graphics/register_file.h"
#include "rex/graphics/registers.h"
#include "rex/memory.h"
#include "targets/resolved_textures.h"

namespace {

using namespace Diligent;
using native_x_renderer::GuestTextures;

uint64_t StillClock() { return 0; }

// One device, mirror and cache for the whole program.
struct World {
  RefCntAutoPtr<IRenderDevice> device;
  RefCntAutoPtr<IDeviceContext> context;
  rex::memory::Memory memory;
  std::unique_ptr<native_x_renderer::RecordQueue> queue;
  std::unique_ptr<native_x_renderer::GuestMemory> mirror;
  native_x_renderer::ResolvedTextures resolved;
  rex::graphics::RegisterFile registers;
  std::unique_ptr<GuestTextures> textures;
  std::unique_ptr<native_x_renderer::TextureBindings> bindings;
  bool ok = false;

  World() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "false");
    EngineVkCreateInfo ci;
    IDeviceContext* contexts[1] = {};
    GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device, contexts);
    context.Attach(contexts[0]);
    if (!device || !memory.ok()) return;
    queue = std::make_unique<native_x_renderer::RecordQueue>(context);
    mirror = std::make_unique<native_x_renderer::GuestMemory>(memory, device, *queue);
    mirror->SetClockForTesting(&StillClock);
    if (!mirror->Initialize()) return;
    resolved.device = device;
    textures = std::make_unique<GuestTextures>(registers, *mirror, resolved, device, *queue);
    textures->Initialize();
    textures->BeginFrame(1, 0);
    bindings = std::make_unique<native_x_renderer::TextureBindings>();
    ok = bindings->Initialize(device, &resolved, textures.get());
  }
  ~World() {
    bindings.reset();
    textures.reset();
    mirror.reset();
    queue.reset();
  }

  // A tiled 2D k_8_8_8_8 texture of size x size with every level, at slot 0.
  GuestTextures::HostTexture* Texture(uint32_t size, uint32_t base, uint32_t mips) {
    uint32_t levels = 1;
    while ((1u << (levels - 1)) < size) ++levels;
    uint32_t* w = &registers[rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0];
    w[0] = 2u | ((size + 31) / 32) << 22 | 1u << 31;
    w[1] = 6u | base;
    w[2] = (size - 1) | (size - 1) << 13;
    w[3] = 0x688u << 1;
    w[4] = (levels - 1) << 6;
    w[5] = 1u << 9 | mips;
    for (uint32_t i = 0; i < size * size * 4; ++i) memory.TranslatePhysical<uint8_t>(base)[i] = uint8_t(i * 7);
    textures->PrepareUsedTextures(1);
    queue->Flush();
    return static_cast<GuestTextures::HostTexture*>(textures->binding(0).texture);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

World* Ready(benchmark::State& state) {
  World& world = TheWorld();
  if (world.ok) return &world;
  state.SkipWithError("no Vulkan device (lavapipe)");
  return nullptr;
}

uint64_t TextureBytes(const GuestTextures::HostTexture& t) {
  return t.guest_layout().base.level_data_extent_bytes + t.guest_layout().mips_total_extent_bytes;
}

// Argument: the texture's side in texels.
void BM_UnchangedTextureSkip(benchmark::State& state) {
  World* ready = Ready(state);
  if (!ready) return;
  World& world = *ready;
  const uint32_t size = uint32_t(state.range(0));
  GuestTextures::HostTexture* texture = world.Texture(size, 0x04000000, 0x08000000);
  if (!texture) {
    state.SkipWithError("the texture was not made");
    return;
  }
  const uint64_t skipped = world.textures->loads_skipped, loads = world.textures->texture_loads;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.textures->LoadTextureDataFromResidentMemoryImpl(*texture, true, true));
  }
  if (world.textures->texture_loads != loads || world.textures->loads_skipped - skipped != uint64_t(state.iterations()))
    state.SkipWithError("a load was not skipped");
  state.SetBytesProcessed(int64_t(state.iterations() * TextureBytes(*texture)));
}
BENCHMARK(BM_UnchangedTextureSkip)->Arg(256)->Arg(1024)->Arg(2048);

// One XXH3 pass over as many bytes as the texture of that side takes.
void BM_OneHashPass(benchmark::State& state) {
  World* ready = Ready(state);
  if (!ready) return;
  World& world = *ready;
  const uint32_t size = uint32_t(state.range(0));
  GuestTextures::HostTexture* texture = world.Texture(size, 0x04000000, 0x08000000);
  const uint64_t bytes = TextureBytes(*texture);
  const uint8_t* data = world.memory.TranslatePhysical<uint8_t>(0x04000000);
  for (auto _ : state) benchmark::DoNotOptimize(fsv::Xxh3(data, bytes));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_OneHashPass)->Arg(256)->Arg(1024)->Arg(2048);

// A full bind's view of a bound guest texture, its answer cached.
void BM_ViewHit(benchmark::State& state) {
  World* ready = Ready(state);
  if (!ready) return;
  World& world = *ready;
  world.Texture(64, 0x04000000, 0x04100000);
  native_x_renderer::TextureBindings::Fetch fetch;
  std::copy_n(&world.registers[rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0], 6, fetch.words);
  world.bindings->View(0, fetch, 1, false);
  for (auto _ : state) {
    world.bindings->notes.Clear();  // as each draw's full bind begins
    benchmark::DoNotOptimize(world.bindings->View(0, fetch, 1, false));
  }
}
BENCHMARK(BM_ViewHit);

void BM_SamplerHit(benchmark::State& state) {
  World* ready = Ready(state);
  if (!ready) return;
  World& world = *ready;
  native_x_renderer::TextureBindings::Fetch fetch;
  std::copy_n(&world.registers[rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0], 6, fetch.words);
  fetch.words[3] |= 1u << 19 | 1u << 21 | 1u << 23 | 4u << 25;
  const uint32_t word = 3u << 5 | 3u << 7 | 3u << 9 | 7u << 11;
  world.bindings->Sampler(fetch, word, -0.5f);
  for (auto _ : state) benchmark::DoNotOptimize(world.bindings->Sampler(fetch, word, -0.5f));
}
BENCHMARK(BM_SamplerHit);

}  // namespace
