// Frame rate above 60, the button history and the guest-thread waits, all on
// a scripted clock.
#include "mods/buttons.h"
#include "mods/framerate.h"
#include "mods/waits.h"
#include "mods_fixture.h"
#include "rex/cvar_var.h"

namespace {
using namespace mods_test;

// Checks the timing hooks against a clock that the tests move by hand, so deadlines, averages and
// sleeps can be compared with exact numbers. A test picks a vblank rate, advances the clock and
// calls the hooks with registers and guest records laid out as the game would pass them. What it
// then reads is the changed register, the guest word, the captured log or the clock's list of
// pauses and sleeps. Timing state lives outside the fixture and is reset on both sides of each
// test. A rate has to be set through the helper, which also drops the cached one.
class FrameRate : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.Install();
    fsvelvetine::ResetFrameRateForTesting();
    fsvelvetine::buttons::ResetForTesting();
    fsvelvetine::ResetWaitsForTesting();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    fsvelvetine::ResetServicesForTesting();
    fsvelvetine::ResetFrameRateForTesting();
    fsvelvetine::buttons::ResetForTesting();
    fsvelvetine::ResetWaitsForTesting();
  }
  void SetRate(const char* vsync, const char* refresh) {
    // Both old settings are destroyed before new ones are built. Assignment alone would build the
    // new setting first and run the old one's destructor after it.
    vsync_.reset();
    refresh_.reset();
    vsync_ = std::make_unique<ScopedSetting>("vsync", vsync);
    refresh_ = std::make_unique<ScopedSetting>("video_mode_refresh_rate", refresh);
    fsvelvetine::ResetFrameRateForTesting();  // drops this thread's rate cache
  }
  // Turns seconds into whole nanoseconds and drops the fraction: 1/120 s moves the clock by
  // 8,333,333 ns.
  void Advance(double seconds) { clock.now += static_cast<int64_t>(seconds * 1e9); }

  Guest g;
  ScriptedClock clock;
  std::unique_ptr<ScopedSetting> vsync_, refresh_;
};

TEST_F(FrameRate, VblankRateTable) {
  struct Case {
    const char* vsync;
    const char* refresh;
    // The expected rate shows the limits: 20 is raised to 24, 1200 is lowered to 1000, and with
    // vsync off the rate is 1000 whatever the refresh setting says.
    double rate;
  } cases[] = {{"true", "60", 60.0}, {"true", "20", 24.0}, {"true", "1200", 1000.0}, {"true", "144", 144.0},
               {"false", "60", 1000.0}};
  for (const Case& c : cases) {
    SetRate(c.vsync, c.refresh);
    EXPECT_DOUBLE_EQ(fsvelvetine::VblankRate(), c.rate) << c.vsync << " " << c.refresh;
  }
  // Cached for a second on this thread.
  SetRate("true", "120");
  EXPECT_DOUBLE_EQ(fsvelvetine::VblankRate(), 120.0);
  // Set directly and not through SetRate, which would drop the cache that this part is about.
  rex::cvar::SetFlagByName("video_mode_refresh_rate", "90");
  Advance(0.5);
  EXPECT_DOUBLE_EQ(fsvelvetine::VblankRate(), 120.0);
  // Now 1.1 s after the rate was cached, so the setting is read again.
  Advance(0.6);
  EXPECT_DOUBLE_EQ(fsvelvetine::VblankRate(), 90.0);
}

TEST_F(FrameRate, FrameTimeAverage) {
  SetRate("true", "120");
  EXPECT_DOUBLE_EQ(fsvelvetine::FrameTime(), 1.0 / 120.0) << "before the first sample";
  int activity_calls = 0;
  fsvelvetine::Services s;
  s.now_ns = [this] { return clock.now; };
  s.set_main_activity = [&](bool) { ++activity_calls; };
  fsvelvetine::SetServicesForTesting(s);
  FSVelvetineFrameTimeHook();  // no previous call: no sample
  Advance(0.0002);
  FSVelvetineFrameTimeHook();  // 0.2 ms: ignored
  Advance(0.060);
  FSVelvetineFrameTimeHook();  // 60 ms: ignored
  EXPECT_DOUBLE_EQ(fsvelvetine::FrameTime(), 1.0 / 120.0);
  Advance(0.010);
  // The 10 ms run from the ignored 60 ms call. Ignored calls therefore still move the start of the
  // next sample; otherwise this one would measure over 70 ms and be ignored too.
  FSVelvetineFrameTimeHook();
  EXPECT_NEAR(fsvelvetine::FrameTime(), 0.010, 1e-12) << "the first accepted sample becomes the average";
  Advance(0.020);
  FSVelvetineFrameTimeHook();
  // A new sample weighs one tenth: 0.9 x 0.010 + 0.1 x 0.020 = 0.011.
  EXPECT_NEAR(fsvelvetine::FrameTime(), 0.011, 1e-12);
  // One for each hook call, including those whose sample was ignored.
  EXPECT_EQ(activity_calls, 5);
}

TEST_F(FrameRate, WaitDeadlinesAt120Hz) {
  SetRate("true", "120");
  const uint32_t record = g.Alloc(64);
  // The word at offset 48 decides whether the wait is converted to time; this value is not one of
  // those kept in frames.
  g.W32(record + 48, 0x12345678u);
  // The game's update of the record, as its code does it with the hook.
  auto Update = [&](uint32_t* frames) {
    if (*frames == 0) return true;  // over
    PPCRegister r3 = Reg(record), r11 = Reg(*frames);
    FSVelvetineFrameWaitCountHook(r3, r11);
    *frames = static_cast<uint32_t>(r11.u64) - 1;
    return false;
  };
  PPCRegister r3 = Reg(record), r4 = Reg(30);
  const int64_t start = clock.now;
  FSVelvetineFrameWaitHook(r3, r4);
  uint32_t frames = 30;
  int updates = 0;
  while (!Update(&frames)) {
    Advance(1.0 / 120.0);
    ++updates;
    // Stops the test if the wait never ends; about 60 updates are expected for half a second at
    // 120 Hz.
    ASSERT_LT(updates, 200);
  }
  const double lasted = static_cast<double>(clock.now - start) / 1e9;
  // The tolerance is 1.5 frame times, 12.5 ms, because a wait can end only on a frame.
  EXPECT_NEAR(lasted, 0.5, 1.5 / 120.0 + 1e-9) << "30 frames last half a second, not a quarter";
  EXPECT_EQ(CountLines("[frame rate] script waits in game frames last as at 60 FPS (vblank at 120 Hz)"), 1u);

  // A wait started within 1.5 frame times of the previous deadline starts there.
  FSVelvetineFrameWaitHook(r3, r4);
  EXPECT_TRUE(fsvelvetine::HasWaitDeadline(record));

  // A script kept in frames erases the record's entry; so does 60 Hz.
  g.W32(record + 48, 0x008F66B6u);
  FSVelvetineFrameWaitHook(r3, r4);
  EXPECT_FALSE(fsvelvetine::HasWaitDeadline(record));
  g.W32(record + 48, 0x12345678u);
  FSVelvetineFrameWaitHook(r3, r4);
  EXPECT_TRUE(fsvelvetine::HasWaitDeadline(record));
  SetRate("true", "60");
  FSVelvetineFrameWaitHook(r3, r4);
  EXPECT_FALSE(fsvelvetine::HasWaitDeadline(record));
  PPCRegister r11 = Reg(9);
  FSVelvetineFrameWaitCountHook(r3, r11);
  EXPECT_EQ(r11.u64, 9u) << "no change at exactly 60 Hz";
}

TEST_F(FrameRate, ChainedWaitStartsAtThePreviousDeadline) {
  SetRate("true", "120");
  const uint32_t record = g.Alloc(64);
  PPCRegister r3 = Reg(record), r4 = Reg(6);  // 0.1 s
  FSVelvetineFrameWaitHook(r3, r4);
  // Six frames at 60 FPS are 0.1 s.
  const int64_t first_deadline = clock.now + 100'000'000;
  Advance(0.105);  // within 1.5 frame times (12.5 ms) of the deadline
  FSVelvetineFrameWaitHook(r3, r4);
  // The second deadline is 0.1 s after the first one, so at `first + 0.1 - 2 frames`
  // more than 1.5 frames remain and the count stays at 2.
  clock.now = first_deadline + 100'000'000 - 20'000'000;
  PPCRegister r11 = Reg(5);
  FSVelvetineFrameWaitCountHook(r3, r11);
  EXPECT_EQ(r11.u64, 2u);
  // 10 ms before the chained deadline is under 12.5 ms, so the count drops to 1. Had the second
  // wait started at its own call, 5 ms later, 15 ms would remain here and the count would still be
  // 2.
  clock.now = first_deadline + 100'000'000 - 10'000'000;
  FSVelvetineFrameWaitCountHook(r3, r11);
  EXPECT_EQ(r11.u64, 1u);
}

TEST_F(FrameRate, FrameTimeGlobalReplacedAndRestored) {
  SetRate("true", "144");
  const uint32_t record = g.Alloc(64);
  // With this word in the record, the finish hook writes measured time into the frame time global.
  g.W32(record + 48, 0x8FC2CCADu);
  // The entry starts with the game's fixed 1/60 s, the value that must come back later.
  uint32_t entry = g.AddGlobalKey(0x6D735468u, 2, FloatBits(1.0f / 60.0f));
  PPCRegister r3 = Reg(record), r4 = Reg(1);
  FSVelvetineFrameWaitTimeHook(r3);  // first finish: nothing to compare with
  EXPECT_FLOAT_EQ(g.RF(entry + 12), 1.0f / 60.0f);
  // The time between two finishes of the wait, 0.02 s, is what the global should hold next.
  Advance(0.02);
  FSVelvetineFrameWaitTimeHook(r3);
  EXPECT_FLOAT_EQ(g.RF(entry + 12), 0.02f);
  FSVelvetineFrameWaitHook(r3, r4);  // the script's next wait puts the value back
  EXPECT_FLOAT_EQ(g.RF(entry + 12), 1.0f / 60.0f);
}

TEST_F(FrameRate, StepsAndDeltas) {
  SetRate("true", "120");
  // The step hook divides by this delta, so it must be set before the first step.
  g.WF(0x82AE381Cu, 1.0f / 60.0f);  // the game's frame delta
  const uint32_t script = g.Script(0x55555555u);
  // The record lies 168 bytes into the script, which links this wait to the script passed to the
  // step hook below.
  PPCRegister r3 = Reg(script + 168), r4 = Reg(10);
  FSVelvetineFrameWaitHook(r3, r4);  // only scripts with converted waits are scaled
  // The order matters: the first hook remembers the script, and the second uses it up when it
  // scales the time.
  auto Step = [&](double f1) {
    PPCRegister s = Reg(script), f = FReg(f1);
    FSVelvetineStepScriptHook(s);
    FSVelvetineStepTimeHook(f);
    return f.f64;
  };
  EXPECT_NEAR(Step(1.0 / 60.0), 1.0 / 60.0, 1e-7) << "a first step counts as 1/60 s";
  Advance(1.0 / 120.0);
  // The step asks for one whole delta, so it gets the whole elapsed 1/120 s.
  EXPECT_NEAR(Step(1.0 / 60.0), 1.0 / 120.0, 1e-7) << "scaled by the real time";
  Advance(0.1);
  // The 0.1 s that passed are not used. The step is two deltas long, so it becomes 2 x 1/60 s.
  EXPECT_NEAR(Step(2.0 / 60.0), 2.0 / 60.0, 1e-7) << "longer than 1/15 s: 1/60 s scaled by f1 / delta";
  PPCRegister f = FReg(0.5);
  FSVelvetineStepTimeHook(f);
  EXPECT_EQ(f.f64, 0.5) << "the remembered script is used once";

  PPCRegister clamp = FReg(0.05);
  FSVelvetineDeltaClampHook(clamp);
  EXPECT_NEAR(clamp.f64, 1.0 / 60.0, 1e-7);

  PPCRegister amount = FReg(1.0);
  FSVelvetineDeltaScaleHook(amount);  // first call: 1 / rate
  // The amount is multiplied by 60 x time, so 1/120 s gives 0.5 and the 0.02 s below gives 1.2.
  EXPECT_DOUBLE_EQ(amount.f64, 60.0 / 120.0);
  Advance(0.02);
  amount.f64 = 1.0;
  FSVelvetineDeltaScaleHook(amount);
  EXPECT_NEAR(amount.f64, 60.0 * 0.02, 1e-9);
  Advance(0.2);
  amount.f64 = 1.0;
  FSVelvetineDeltaScaleHook(amount);
  EXPECT_DOUBLE_EQ(amount.f64, 0.5) << "0.2 s later: 60 / rate, not 60 x 0.05";
  Advance(0.07);
  PPCRegister first = FReg(1.0);
  FSVelvetineDeltaScaleFirstHook(first);
  // The elapsed 0.07 s would have given 4.2. The casts change nothing here, as 0.5 is exact in
  // single precision.
  EXPECT_DOUBLE_EQ(first.f64, static_cast<double>(static_cast<float>(0.5)));

  SetRate("true", "60");
  PPCRegister same = FReg(0.05);
  FSVelvetineDeltaClampHook(same);
  FSVelvetineDeltaScaleHook(same);
  EXPECT_EQ(same.f64, 0.05) << "nothing changes at 60 Hz";
}

TEST_F(FrameRate, FrameBlankStatistics) {
  SetRate("true", "120");
  bool active = true;
  fsvelvetine::Services s;
  s.now_ns = [this] { return clock.now; };
  s.input_polled_recently = [&] { return active; };
  fsvelvetine::SetServicesForTesting(s);
  uint64_t count = 100;
  // Passes a running total, as the hook works out the blanks of a frame from the difference
  // between two swaps.
  auto Swap = [&](uint64_t blanks) {
    count += blanks;
    PPCRegister r3 = Reg(count);
    FSVelvetineFrameBlanksHook(r3);
  };
  Swap(0);  // the first swap has no previous count
  // Among 0 to 2998, 30 values are multiples of 100 and 12 leave 1 when divided by 250, and no
  // value is both. That makes 42 slow frames, 1.4 % of 3000.
  for (int i = 0; i < 2999; ++i) Swap(i % 100 == 0 ? 2 : (i % 250 == 1 ? 3 : 1));
  EXPECT_EQ(CountLines("[frames] the song so far"), 0u);
  // The 3000th counted frame brings the report; the very first swap was not counted.
  Swap(1);
  EXPECT_TRUE(rex::log::CapturedContains(
      "[frames] the song so far: 3000 frames at 120 Hz, 30 took two vertical blanks and 12 three or more (1.400 % two "
      "or more)"));
  active = false;
  // The swap that finds the song stopped is not counted itself, so the total stays at 3000.
  Swap(1);
  EXPECT_EQ(CountLines("[frames] the song, stopped or paused: 3000 frames"), 1u);
  FSVelvetineFrameBlanksResetHook();
  active = true;
  // 50 frames are fewer than the 120 of one second, so stopping after them logs nothing.
  for (int i = 0; i < 50; ++i) Swap(1);
  active = false;
  Swap(1);
  EXPECT_EQ(CountLines("[frames] the song, stopped or paused"), 1u) << "fewer frames than a second's worth";

  SetRate("false", "60");  // rate 1000: nothing is counted
  active = true;
  // Enough swaps to pass 3000 again, so a second report would appear if these were counted.
  for (int i = 0; i < 3100; ++i) Swap(1);
  EXPECT_EQ(CountLines("[frames] the song so far"), 1u);
}

TEST_F(FrameRate, ButtonHistoryWindow) {
  // At 240 Hz the window is 1/240 + 1/60 s, about 20.8 ms, and four windows are about 83 ms.
  SetRate("true", "240");
  const uint32_t pad = g.Alloc(64);
  auto Sample = [&](uint32_t buttons) {
    g.W32(pad + 52, buttons);
    PPCRegister d = Reg(pad), r11 = Reg(buttons);
    FSVelvetineButtonSampleHook(d, r11);
  };
  // Returns the word as the game would read it, with earlier presses added. They stay in guest
  // memory until the restore hook runs.
  auto Ask = [&](uint32_t reader) {
    PPCRegister r4 = Reg(reader);
    FSVelvetineButtonPressesHook(r4);
    return g.R32(pad + 52);
  };
  Sample(0);
  EXPECT_EQ(Ask(7), 0u) << "a reader's first question adds nothing";
  FSVelvetineButtonRestoreHook();
  Advance(0.004);
  Sample(0x10);  // a short press between two questions
  Advance(0.004);
  Sample(0);
  EXPECT_EQ(Ask(7), 0x10u) << "the press seen between questions is added";
  FSVelvetineButtonRestoreHook();
  EXPECT_EQ(g.R32(pad + 52), 0u) << "and gone after the question";
  EXPECT_EQ(Ask(7), 0x10u) << "asking again before a new sample repeats the range";
  g.W32(pad + 52, 0x400);  // the game changed the word meanwhile
  // Restoring takes effect only while the word is still the one the hook wrote; otherwise it would
  // wipe out the game's own change.
  FSVelvetineButtonRestoreHook();
  EXPECT_EQ(g.R32(pad + 52), 0x400u);
  g.W32(pad + 52, 0);

  // Older than the window (frame time + 1/60 s) is not added.
  Sample(0x20);
  Sample(0);
  Advance(0.030);
  EXPECT_EQ(Ask(7), 0u);
  FSVelvetineButtonRestoreHook();
  // Bits already set cause no write.
  Sample(0x1);
  Sample(0x1);
  EXPECT_EQ(Ask(7), 0x1u);

  // After more than four windows of silence a reader starts afresh.
  Advance(1.0);
  Sample(0x40);
  Sample(0);
  EXPECT_EQ(Ask(7), 0u);
  FSVelvetineButtonRestoreHook();

  // With 40 samples since the last question only the last 31 before the newest count.
  for (int i = 0; i < 40; ++i) Sample(i < 8 ? 0x100 : 0);
  EXPECT_EQ(Ask(7), 0u) << "the press lies more than 31 samples back";
  FSVelvetineButtonRestoreHook();
  // Sample 30 is nine before the newest, well within the 31.
  for (int i = 0; i < 40; ++i) Sample(i == 30 ? 0x200 : 0);
  EXPECT_EQ(Ask(7), 0x200u);
  FSVelvetineButtonRestoreHook();

  SetRate("true", "60");
  Sample(0x80);
  Sample(0);
  EXPECT_EQ(Ask(7), 0u) << "nothing at 60 Hz";
}

TEST_F(FrameRate, SpinThenSleepSteps) {
  ScopedSetting spin("fsvelvetine_wait_spin_us", "100");
  ScopedSetting sleep("fsvelvetine_wait_sleep_us", "200");
  fsvelvetine::SpinState s;
  fsvelvetine::SpinThenSleep(s);
  EXPECT_EQ(clock.pauses, 1) << "a new wait spins first";
  Advance(0.00005);
  fsvelvetine::SpinThenSleep(s);
  EXPECT_EQ(clock.pauses, 2);
  // 110 microseconds after the wait began, past the 100 allowed for spinning.
  Advance(0.00006);
  fsvelvetine::SpinThenSleep(s);
  EXPECT_EQ(clock.sleeps_us, std::vector<int64_t>{200}) << "past the spin phase: sleep";
  Advance(0.002);
  fsvelvetine::SpinThenSleep(s);
  EXPECT_EQ(clock.pauses, 3) << "more than 1 ms later a new wait begins";

  ScopedSetting busy("fsvelvetine_wait_sleep_us", "0");
  // 10 ms later a new wait would begin with a pause; with a sleep of 0 there is neither pause nor
  // sleep.
  Advance(0.01);
  fsvelvetine::SpinThenSleep(s);
  EXPECT_EQ(clock.pauses, 3);
  EXPECT_EQ(clock.sleeps_us.size(), 1u) << "0: the game's loop busy-waits";
  PPCRegister a = Reg(1), b = Reg(2);
  FSVelvetinePollWaitHook(a, b);
  EXPECT_EQ(clock.pauses, 3) << "words that differ: nothing";
}

TEST_F(FrameRate, PredictedVblankSleep) {
  SetRate("true", "60");
  fsvelvetine::VblankWaitState v;
  // Two steps less than 0.5 ms apart see the count change: an edge.
  fsvelvetine::VblankWaitStep(v, 1, 10, 12);
  clock.sleeps_us.clear();
  clock.pauses = 0;
  Advance(0.0003);
  const int64_t edge = clock.now;
  // Moves the last step to 0.1 ms ago, close enough for the change from 10 to 11 to be taken as an
  // edge at the current time.
  v.last_step = clock.now - 100'000;
  fsvelvetine::VblankWaitStep(v, 1, 11, 12);
  EXPECT_EQ(v.edge_count, 11u);
  // One blank before the target, 1 ms after the edge: 16,666,666 - 1,000,000 - 2,000,000 ns.
  clock.sleeps_us.clear();
  clock.now = edge + 1'000'000;
  fsvelvetine::VblankWaitStep(v, 1, 11, 12);
  // The remaining 13,666,666 ns are passed on in whole microseconds. The 2 ms taken off make the
  // thread wake before the blank.
  EXPECT_EQ(clock.sleeps_us, std::vector<int64_t>{13'666});

  struct Case {
    uint64_t target;
    double since_edge;
    bool predicted;
    const char* what;
  } cases[] = {
      {16, 0.001, false, "more than 4 blanks past the edge"},
      {15, 0.001, true, "4 blanks past the edge"},
      {12, 8 * 0.0166667, false, "an edge older than 8 periods"},
      {12, 0.0140, false, "less than a quarter period would be slept"},
  };
  for (const Case& c : cases) {
    clock.sleeps_us.clear();
    clock.now = edge + static_cast<int64_t>(c.since_edge * 1e9);
    v.last_step = clock.now;
    v.spin = {};
    fsvelvetine::VblankWaitStep(v, 1, 11, c.target);
    // A predicted sleep lasts milliseconds, while a slice of the ordinary wait is far shorter;
    // 1000 microseconds tell them apart.
    bool predicted = !clock.sleeps_us.empty() && clock.sleeps_us[0] > 1000;
    EXPECT_EQ(predicted, c.predicted) << c.what;
  }

  clock.sleeps_us.clear();
  SetRate("false", "60");  // period 0: spin-then-sleep only
  v.spin = {};
  fsvelvetine::VblankWaitStep(v, 1, 11, 12);
  EXPECT_TRUE(clock.sleeps_us.empty());
  {
    ScopedSetting smart("fsvelvetine_wait_smart", "false");
    SetRate("true", "60");
    clock.now = edge + 1'000'000;
    fsvelvetine::VblankWaitStep(v, 1, 11, 12);
    EXPECT_TRUE(clock.sleeps_us.empty() || clock.sleeps_us.back() == 200) << "slices only";
  }
}

TEST_F(FrameRate, SignalledSlotsWaitOnTheirEvent) {
  SetRate("true", "60");
  FSVelvetineWaitSignal12Hook();  // slots 1 and 2 switch to their events
  fsvelvetine::VblankWaitState v;
  clock.pauses = 0;
  // Four blanks are still missing, so returning without pause or sleep is due to the event and not
  // to a target already reached.
  fsvelvetine::VblankWaitStep(v, 1, 1, 5);  // the event is signalled: returns at once
  EXPECT_EQ(clock.pauses, 0);
  EXPECT_TRUE(clock.sleeps_us.empty());
  fsvelvetine::VblankWaitState v0;
  fsvelvetine::VblankWaitStep(v0, 0, 1, 5);  // slot 0 not signalled yet: spins
  EXPECT_EQ(clock.pauses, 1);
  PPCRegister c = Reg(5), t = Reg(5);
  FSVelvetineVblankWait0Hook(c, t);  // the count reached the target: nothing
  EXPECT_EQ(clock.pauses, 1);
}

}  // namespace
