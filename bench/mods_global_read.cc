// bench-links: fsvelvetine_core rex
// The global-read hook runs for every read of a global by every script: with
// no override it must cost an atomic load and a branch; with a per-script
// override for the reader, one map lookup more.
#include <benchmark/benchmark.h>

#include <memory>

#include "fsv/crc32.h"
#include "fsv/endian.h"
#include "mods/mods.h"
#include "mods/script_globals.h"
#include "mods/script_hooks.h"
#include "rex/memory.h"
#include "rex/system/kernel_state.h"

namespace {

struct GuestSetup {
  GuestSetup() : memory(std::make_unique<rex::memory::Memory>()), state(memory.get()) {
    rex::system::SetKernelState(&state);
  }
  std::unique_ptr<rex::memory::Memory> memory;
  rex::system::KernelState state;
};

GuestSetup& Guest() {
  static GuestSetup setup;
  return setup;
}

constexpr uint32_t kToken = 0x40000000u;
constexpr uint32_t kReader = 0x40001000u;

void Configure(bool with_override) {
  Guest();
  fsvelvetine::ResetScriptHooksForTesting();
  fsvelvetine::mods::ResetForTesting();
  fsvelvetine::script::ResetForTesting();
  if (with_override) fsvelvetine::script::SetIntForScript("reader_script", "some_global", 3);
  // Configuration happens at the first hook call; do it outside the timing.
  fsvelvetine::ConfigureOnce();
}

// Setup runs once before each run's threads start.
void SetUpNoOverride(const benchmark::State&) { Configure(false); }
void SetUpWithOverride(const benchmark::State&) {
  Configure(true);
  fsv::StoreBE32(Guest().memory->virtual_membase() + kReader + 216, fsv::NameKey("reader_script"));
}

void BM_GlobalReadNoOverride(benchmark::State& state) {
  PPCRegister r3;
  r3.u64 = kToken;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FSVelvetineGlobalReadHook(r3));
  }
}
BENCHMARK(BM_GlobalReadNoOverride)->Setup(SetUpNoOverride)->ThreadRange(1, 8)->UseRealTime();

void BM_GlobalReadWithOverride(benchmark::State& state) {
  uint8_t* base = Guest().memory->virtual_membase();
  // Each thread reads through its own token and its own script stack.
  const uint32_t token = kToken + 0x100u * static_cast<uint32_t>(state.thread_index() + 1);
  PPCRegister script;
  script.u64 = kReader;
  FSVelvetineScriptEnterHook(script);
  PPCRegister r3;
  r3.u64 = token;
  const uint32_t global = fsv::NameKey("some_global");
  for (auto _ : state) {
    base[token + 1] = 0x0D;
    fsv::StoreBE32(base + token + 8, global);
    benchmark::DoNotOptimize(FSVelvetineGlobalReadHook(r3));
  }
  FSVelvetineScriptLeaveHook();
}
BENCHMARK(BM_GlobalReadWithOverride)->Setup(SetUpWithOverride)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
