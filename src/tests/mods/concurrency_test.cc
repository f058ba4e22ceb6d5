// Hooks that game threads call at once: run together on several threads (the
// ThreadSanitizer build checks them for data races), each with a result that
// only holds when no update was lost.
#include <atomic>
#include <thread>
#include <vector>

#include "mods/hooks.h"
#include "mods/highway_images.h"
#include "mods/mods.h"
#include "mods/script_globals.h"
#include "mods_fixture.h"

namespace {
using namespace mods_test;
namespace script = fsvelvetine::script;

// Releases eight threads at the same moment into the mods' hooks, then checks totals that come out
// right only if no call was lost or repeated. One test lets the threads configure and change
// script globals through the read hook while each queues a change of its own. The other gives them
// different roles, such as frame timing, controller reads and waits, which meet in the hooks'
// shared state. That state is reset before and after each test. Guest globals and scripts are
// created before the threads start, and the totals are read after the join.
constexpr int kThreads = 8;

template <typename Body>
void RunThreads(Body body) {
  std::vector<std::thread> threads;
  // Holds early threads back until the last one exists; otherwise the first could finish before
  // the others start, and the calls would hardly overlap.
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The flag and the body
    // are captured by reference, which holds only because the threads are joined before this
    // function returns.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    fsvelvetine::ResetServicesForTesting();
    fsvelvetine::ResetScriptHooksForTesting();
    fsvelvetine::mods::ResetForTesting();
    fsvelvetine::highway::ResetForTesting();
    script::ResetForTesting();
    fsvelvetine::ResetFrameRateForTesting();
    fsvelvetine::buttons::ResetForTesting();
    fsvelvetine::sound::ResetForTesting();
    fsvelvetine::crowd::ResetForTesting();
    fsvelvetine::ResetWidescreenForTesting();
  }
  // Runs the same resets again, so that settings and queued changes made here don't reach the next
  // test in the process.
  void TearDown() override { SetUp(); }
  Guest g;
};

TEST_F(Concurrency, GlobalReadsConfigureOnceAndApplyEachChangeOnce) {
  ScopedSetting debug("fsvelvetine_debug_menu", "true");
  ScopedSetting scale("fsvelvetine_highway_scale", "120");
  uint32_t height = g.AddFloat("highway_height1", 350.0f);
  uint32_t counter = g.AddInt("counter", 10);
  const uint32_t menu = g.Script(0x43634516u);
  const uint32_t other = g.Script(0x01010101u);
  std::atomic<int> answered{0};
  // Each thread queues its own multiplication (queuing races with applying).
  RunThreads([&](int t) {
    uint32_t token = 0;
    // One mutex shared by the threads, since it is static: guest allocations are taken one at a
    // time, and the race under test stays in the hooks.
    static std::mutex alloc_mutex;
    {
      std::lock_guard lock(alloc_mutex);
      token = g.Alloc(12);
    }
    for (int i = 0; i < 200; ++i) {
      // Queued at the sixth pass, when reads are already running, so a new change meets threads
      // that are applying earlier ones.
      if (i == 5) script::Scale("counter", 2.0);
      PPCRegister s = Reg(t % 2 ? menu : other);
      FSVelvetineScriptEnterHook(s);
      // The token is written afresh in each pass, so a rewrite made by the previous read can't
      // answer this one.
      fsv::StoreBE32(g.base() + token + 8, 0x2AF92804u);
      g.base()[token + 1] = 0x0D;
      PPCRegister r3 = Reg(token);
      if (FSVelvetineGlobalReadHook(r3)) answered.fetch_add(1);
      FSVelvetineScriptLeaveHook();
    }
    // Checked while other threads may still be between enter and leave, so it holds only if the
    // count belongs to the calling thread.
    EXPECT_EQ(fsvelvetine::ScriptStackCountForTesting(), 0u);
  });
  EXPECT_EQ(answered.load(), 4 * 200) << "the menu-script threads are answered every time";
  EXPECT_FLOAT_EQ(g.RF(height + 12), 420.0f);
  // Eight doublings of 10 give 10 x 256 = 2560. A lost change would leave 1280, a repeated one
  // 5120.
  EXPECT_EQ(g.R32(counter + 12), 10u << kThreads) << "every queued change applied exactly once";
  int applied = 0;
  for (const auto& c : script::QueuedChangesForTesting()) applied += c.path == "counter" && c.applied;
  EXPECT_EQ(applied, kThreads);
  EXPECT_TRUE(script::PathOverridesPending()) << "the scale's other globals do not exist here";
}

TEST_F(Concurrency, SharedHookState) {
  ScopedSetting volume("fsvelvetine_miss_volume", "40");
  ScopedSetting sleep("fsvelvetine_wait_sleep_us", "1");
  ScopedSetting uw("fsvelvetine_ultrawide", "true");
  const uint32_t starter = g.Script(0x1D649F39u);
  const uint32_t clap = g.Script(0x5E4AD8C0u);
  g.AddGlobalKey(0x582DBCE4u, 2, FloatBits(1.0f));
  g.AddGlobalKey(0xC79B27C1u, 1, 0);
  const uint32_t pad = g.Alloc(64);
  std::vector<uint32_t> records;
  // One record for each thread: the wait and crowd hooks then compete for their own state, not for
  // the same guest record.
  for (int t = 0; t < kThreads; ++t) records.push_back(g.Alloc(64));
  std::atomic<uint64_t> vblank{1};
  RunThreads([&](int t) {
    for (int i = 0; i < 150; ++i) {
      // Eight threads over four roles put two threads on each, so a hook also races with itself.
      switch (t % 4) {
        case 0: {  // the main loop and the swap
          FSVelvetineFrameTimeHook();
          // The old value plus one is the new count, so the two swap threads never pass the same
          // number, though their calls may arrive out of order.
          PPCRegister c = Reg(vblank.fetch_add(1) + 1);
          FSVelvetineFrameBlanksHook(c);
          FSVelvetineWaitSignal12Hook();
          fsvelvetine::SetOutputSize(i % 2 ? 2560 : 1920, 1080);
          break;
        }
        case 1: {  // controller reads and script questions
          PPCRegister d = Reg(pad), b = Reg(i & 3);
          FSVelvetineButtonSampleHook(d, b);
          PPCRegister reader = Reg(t);
          FSVelvetineButtonPressesHook(reader);
          FSVelvetineButtonRestoreHook();
          break;
        }
        case 2: {  // waits, steps and deltas
          PPCRegister w = Reg(records[t]), n = Reg(3);
          FSVelvetineFrameWaitHook(w, n);
          PPCRegister r11 = Reg(3);
          FSVelvetineFrameWaitCountHook(w, r11);
          PPCRegister v = FReg(1.0);
          FSVelvetineDeltaScaleHook(v);
          PPCRegister r3 = Reg(1), r11b = Reg(2);
          FSVelvetineVblankWait1Hook(r3, r11b);
          FSVelvetineWorkWaitHook();
          break;
        }
        default: {  // misses, claps and the 2D layer
          PPCRegister s = Reg(starter);
          FSVelvetineMissScriptHook(s);
          PPCRegister a = Reg(0), n2 = Reg(0), c2 = Reg(100), b = Reg(0), n1 = Reg(0), c1 = Reg(100);
          FSVelvetineMissVolumeHook(a, n2, c2, b, n1, c1);
          EXPECT_EQ(n1.u64, 40u);
          PPCRegister key = Reg(0x5E4AD8C0u), rec = Reg(records[t]);
          FSVelvetineCrowdBeatTimeHook(key, rec);
          PPCRegister wait = Reg(500), so = Reg(clap);
          FSVelvetineCrowdBeatWaitHook(wait, so);
          PPCRegister f1 = FReg(-1.78), f2 = FReg(1.78), f3 = FReg(-1), f4 = FReg(1);
          FSVelvetineFrustumHook(f1, f2, f3, f4);
          (void)fsvelvetine::InSong();
          break;
        }
      }
    }
  });
  EXPECT_GT(fsvelvetine::FrameTime(), 0.0);
}

}  // namespace
