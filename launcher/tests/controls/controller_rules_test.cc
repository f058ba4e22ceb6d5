// The rules behind the controller list and the mapping rows that need no
// controller: GameInput twins, the PS3 guitar's mapping, gamepad types and
// their stored names, button labels per family, device keys from serials,
// and the calibration's measuring and meter on a scripted clock.
#include <gtest/gtest.h>

#include "launcher/controllers.h"
#include "launcher/pages/controls_page.h"

namespace launcher {
namespace {

constexpr int64_t kMs = 1'000'000;

TEST(ControllerRules, GameInputTwins) {
  const uint32_t pad = 0x045E02EA, guitar = 0x0E6F0248;
  struct Case {
    const char* name;
    std::vector<TwinCandidate> list;
    std::vector<bool> twins;
  } cases[] = {
      {"one controller through both", {{false, false, pad}, {true, false, pad}}, {false, true}},
      {"two through XInput and one through GameInput", {{false, false, pad}, {false, false, pad}, {true, false, pad}},
       {false, false, true}},
      {"two through GameInput and one other", {{true, false, pad}, {true, false, pad}, {false, false, pad}},
       {true, false, false}},
      {"a GameInput guitar is never a twin", {{false, true, guitar}, {true, true, guitar}}, {false, false}},
      {"another model does not count", {{false, false, guitar}, {true, false, pad}}, {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindGameInputTwins(c.list), c.twins) << c.name;
}

TEST(ControllerRules, Ps3GuitarMapping) {
  const std::string sdl = "03000000ba1200000001000000000000,Guitar,a:b0,x:b2,y:b3,start:b9,";
  const std::string fixed = Ps3GuitarMapping(sdl, "guid");
  EXPECT_EQ(fixed, "03000000ba1200000001000000000000,Guitar,a:b0,x:b3,y:b2,start:b9,");
  EXPECT_EQ(Ps3GuitarMapping(fixed, "guid"), "") << "set up again it is left alone";
  const std::string own = Ps3GuitarMapping("", "0300abcd");
  EXPECT_EQ(own.rfind("0300abcd,PS3 Fretstar guitar,a:b1,b:b2,", 0), 0u);
  EXPECT_EQ(Ps3GuitarMapping(own, "0300abcd"), "");
}

TEST(ControllerRules, GamepadTypesAreTranslatedOnce) {
  struct Case {
    int sdl2;
    int type;
    std::string name;
  } cases[] = {
      {0, kGamepadUnknown, "standard"},    {1, kGamepadXbox360, "xbox360"},  {2, kGamepadXboxOne, "xboxone"},
      {3, kGamepadPs3, "ps3"},             {4, kGamepadPs4, "ps4"},          {5, kGamepadSwitchPro, "switchpro"},
      {6, kGamepadStandard, "standard"},   {7, kGamepadPs5, "ps5"},          {11, kGamepadJoyConLeft, "joyconleft"},
      {13, kGamepadJoyConPair, "joyconpair"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GamepadTypeFromSdl(c.sdl2), c.type) << c.sdl2;
    EXPECT_EQ(GamepadTypeName(c.type), c.name) << c.sdl2;
  }
  EXPECT_STREQ(GamepadFamilyName(kGamepadXboxOne), "Xbox One / Series");
  EXPECT_STREQ(GamepadFamilyName(kGamepadJoyConRight), "Joy-Con");
  EXPECT_EQ(GamepadFamilyName(kGamepadStandard), nullptr);
}

TEST(ControllerRules, ButtonLabelsByFamily) {
  struct Case {
    int button, type;
    const char* text;
    int icon;
  } cases[] = {
      {0, kGamepadXbox360, "A", 0},   {0, kGamepadPs4, "", 24},      {0, kGamepadSwitchPro, "B", 0},
      {4, kGamepadXboxOne, "View", 0}, {4, kGamepadXbox360, "Back", 0}, {4, kGamepadPs5, "Create", 0},
      {6, kGamepadPs4, "Options", 0}, {6, kGamepadPs3, "Start", 0},  {11, kGamepadPs4, "", 12},
      {17, kGamepadXbox360, "P3", 0}, {23, kGamepadXbox360, "M4", 0}, {32, kGamepadSwitchPro, "ZL", 0},
      {33, kGamepadPs5, "R2", 0},     {26, kGamepadXbox360, "\xE2\x80\x94", 0},
  };
  for (const Case& c : cases) {
    const ButtonLabelLook l = ButtonLabel(c.button, c.type);
    EXPECT_EQ(l.text, c.text) << c.button << " " << c.type;
    EXPECT_EQ(l.icon, c.icon) << c.button << " " << c.type;
  }
}

TEST(ControllerRules, OnlyPlainSerialsBecomeDeviceKeys) {
  EXPECT_FALSE(UsableSerial("E4:17:D8"));
  EXPECT_TRUE(UsableSerial("ABC-123_x"));
  for (const char* bad : {"", "a b", "a,b", "a=b", "a;b", "\xC3\xA9", "tab\t"}) EXPECT_FALSE(UsableSerial(bad)) << bad;
  EXPECT_FALSE(UsableSerial(nullptr));
}

// A calibration run on scripted samples; each step is (ms since start, the
// right stick's X, the left stick's X).
struct Sample {
  int64_t ms;
  int rx, lx;
};

Calibration Started(int kind, const std::array<int, kCalibrationChannelCount>& v) {
  Calibration c;
  c.step = 1;
  c.kind = static_cast<uint8_t>(kind);
  c.start = c.last = v;
  c.changed.fill(0);
  c.step_start = 0;
  return c;
}

TEST(ControllerCalibration, TheBarIsFoundHeldAndReleased) {
  Calibration c = Started(0, {});
  std::string value;
  // Pushed fully (the left stick moves as much; rx wins by its bonus).
  const Sample push[] = {{100, 32767, 32767}, {500, 32767, 32767}, {899, 32767, 32767}};
  for (const Sample& s : push) {
    CalibrationFrame f;
    f.values[2] = s.rx;
    f.values[0] = s.lx;
    EXPECT_EQ(AdvanceCalibration(c, f, s.ms * kMs, &value), CalibrationEvent::kNone) << s.ms;
  }
  CalibrationFrame held;
  held.values[2] = 32767;
  held.values[0] = 32767;
  EXPECT_EQ(AdvanceCalibration(c, held, 900 * kMs, &value), CalibrationEvent::kChosen);
  EXPECT_EQ(c.channel, 2);
  EXPECT_EQ(c.step, 2);
  CalibrationFrame rest;
  EXPECT_EQ(AdvanceCalibration(c, rest, 1000 * kMs, &value), CalibrationEvent::kNone);
  EXPECT_EQ(AdvanceCalibration(c, rest, 1599 * kMs, &value), CalibrationEvent::kNone);
  EXPECT_EQ(AdvanceCalibration(c, rest, 1600 * kMs, &value), CalibrationEvent::kStored);
  EXPECT_EQ(value, "rx:0:32767");
  EXPECT_EQ(c.step, 3);
  AdvanceCalibration(c, rest, 4099 * kMs, &value);
  EXPECT_EQ(c.step, 3);
  AdvanceCalibration(c, rest, 4101 * kMs, &value);
  EXPECT_EQ(c.step, 0);
}

TEST(ControllerCalibration, JitterNeverHoldsStillAndTimesOut) {
  Calibration c = Started(0, {});
  std::string value;
  CalibrationEvent last = CalibrationEvent::kNone;
  int64_t t = 0;
  for (int i = 0; last == CalibrationEvent::kNone && i < 200; ++i) {
    t = i * 60 * kMs;
    CalibrationFrame f;
    f.values[2] = i % 2 ? 32767 : 20000;  // moves more than the noise limit every frame
    last = AdvanceCalibration(c, f, t, &value);
  }
  EXPECT_EQ(last, CalibrationEvent::kNoMovement);
  EXPECT_GT(t, 10'000 * kMs - 60 * kMs);
  EXPECT_EQ(c.step, 4);
}

TEST(ControllerCalibration, TiltPrefersSticksOverTheAccelerometer) {
  std::array<int, kCalibrationChannelCount> start{};
  start[8] = 9810;
  Calibration c = Started(1, start);
  CalibrationFrame f;
  f.values = start;
  f.values[8] = 0;       // the accelerometer travels all the way
  f.values[3] = -16000;  // the right stick's Y a quarter: counts for tilt
  std::string value;
  AdvanceCalibration(c, f, 0, &value);
  EXPECT_EQ(AdvanceCalibration(c, f, 900 * kMs, &value), CalibrationEvent::kChosen);
  EXPECT_EQ(c.channel, 3);
  // Without a stick that counts, the accelerometer is chosen.
  Calibration a = Started(1, start);
  CalibrationFrame g;
  g.values = start;
  g.values[8] = 0;
  AdvanceCalibration(a, g, 0, &value);
  EXPECT_EQ(AdvanceCalibration(a, g, 900 * kMs, &value), CalibrationEvent::kChosen);
  EXPECT_EQ(a.channel, 8);
}

TEST(ControllerCalibration, NoOpenGamepadFails) {
  Calibration c = Started(0, {});
  CalibrationFrame f;
  f.gamepad_open = false;
  EXPECT_EQ(AdvanceCalibration(c, f, 5 * kMs, nullptr), CalibrationEvent::kNotOpen);
  EXPECT_EQ(c.step, 4);
}

TEST(ControllerCalibration, MeterFractions) {
  std::array<int, kCalibrationChannelCount> v{};
  WhammyRest rest;
  MeterInputs in;
  in.entry = CalibrationEntry{3, 0, -32768};
  in.kind = 1;
  v[3] = -13107;  // 40 % of the way, shown as 50 % (tilt is full at 80 %)
  EXPECT_NEAR(MeterFraction(in, v, rest, 0), 0.5f, 0.001f);
  in = MeterInputs{};
  in.ps3_guitar = true;
  v[2] = 32767;
  EXPECT_FLOAT_EQ(MeterFraction(in, v, rest, 0), 1.0f);
  // An uncalibrated bar of a gamepad rests in the middle: |rx| past a tenth.
  in = MeterInputs{};
  v[2] = 3277 + 14745;
  EXPECT_NEAR(MeterFraction(in, v, rest, 0), 0.5f, 0.001f);
  // A bar that rests at the low end is learned after a second still.
  WhammyRest low;
  v[2] = -32768;
  MeterFraction(in, v, low, 1 * kMs);
  MeterFraction(in, v, low, 1000 * kMs);
  EXPECT_EQ(low.rest, 0);
  EXPECT_FLOAT_EQ(MeterFraction(in, v, low, 1001 * kMs), 0.0f);
  EXPECT_EQ(low.rest, 2);
}

}  // namespace
}  // namespace launcher
