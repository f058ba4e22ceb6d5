// The interception's enter and exit: inactive hooks, frames, nesting, the lean
// path for setters and the renderer's settings.
#include <cstring>

#include "capture_fixture.h"
#include "renderer_settings.h"
#include "rex/cvar.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;
using fake::Recorded;

class InterceptionTest : public CaptureFixture {};

TEST_F(InterceptionTest, WithEverythingOffTheWrappersOnlyRunTheGame) {
  // Cleared before Initialize, so that Initialize refuses and creates no tracker. The wrappers are
  // called all the same, and must cope without one.
  RendererEnabled() = false;
  EXPECT_FALSE(Initialize(profile, nullptr, nullptr, {}));
  EXPECT_FALSE(HooksActive());
  EXPECT_EQ(testing_support::Tracker(), nullptr);
  uint32_t before = device.WritePointer();
  Call(kClearF, {device.address, 1, 0, 0});
  Call(kPresent, {device.address, 0});
  EXPECT_GT(device.WritePointer(), before);  // the game's function ran
  EXPECT_TRUE(Recorded().empty());
  // Present went through its wrapper, but with inactive hooks it must not count as a frame.
  EXPECT_EQ(testing_support::FrameCounter(), 0u);
  EXPECT_EQ(CameraWidening(), 1.0);
  EXPECT_FALSE(RendererOn());
}

// Serves as the body of another wrapper. It passes the same context on, so r3 still holds the
// device when Present runs one level down.
void PresentInside(PPCContext& ctx, uint8_t* base) {
  fake::Table().Call(fake::AddressOf(kPresent), ctx, base);
}

// The same Present is run twice, first inside another intercepted call and then directly. The
// counter goes from 0 to 1 on the second alone.
TEST_F(InterceptionTest, FramesEndAtTheOutermostPresent) {
  StartCapture();
  const uint32_t kOuter = 0x82FE0000;
  // The wrapper takes its call id from kSetShaderGPRAllocation but runs PresentInside, which gives
  // a nested Present without touching the fake game's own functions.
  fake::Table().Register(kOuter, &CallWrapper<kSetShaderGPRAllocation, &PresentInside>);
  // The table is called directly here, so the test fills the registers itself: r1 is the guest
  // stack pointer and r3 the first argument, the device.
  ctx = PPCContext{};
  ctx.r[1].u64 = stack;
  ctx.r[3].u64 = device.address;
  fake::Table().Call(kOuter, ctx, guest.base);
  EXPECT_EQ(testing_support::FrameCounter(), 0u);  // a nested Present ends no frame
  Call(kPresent, {device.address, 0});
  EXPECT_EQ(testing_support::FrameCounter(), 1u);
  // A hard assertion, because back() on an empty list is undefined.
  ASSERT_FALSE(Recorded().empty());
  EXPECT_EQ(Recorded().back().type, kCommandFrameEnd);
  EXPECT_EQ(Recorded().back().frame, 1u);
}

// A setter that writes packets and calls another intercepted function.
void SetterWithNestedCall(PPCContext& ctx, uint8_t* base) {
  // One register is emitted on each side of the nested call, so losing either part of the setter's
  // range shows up as a missing value.
  fake::D3D::dev->Emit({fake::Type0(0x2020, 1), 0xABC});
  fake::Table().Call(fake::AddressOf(kNewSegment), ctx, base);
  fake::D3D::dev->Emit({fake::Type0(0x2021, 1), 0xDEF});
}

// Two kinds of evidence are used: the tracker's run words must not grow for a setter that wrote
// nothing, and replaying the recorded commands must rebuild the registers of those that wrote.
TEST_F(InterceptionTest, LeanSettersAreReadOnlyWhenTheyWroteSomething) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_lean_setters", "true"));
  StartCapture();
  Call(kSetStreamSource, {device.address, 0, 0, 0, 0});  // first call: the whole shadow state is read
  StateTracker* tracker = testing_support::Tracker();
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(tracker->initialised());
  // Baseline after the first full read. The identical call that follows must not add a word.
  size_t runs = tracker->runs().size();
  Call(kSetStreamSource, {device.address, 0, 0, 0, 0});  // wrote nothing: not read
  EXPECT_EQ(tracker->runs().size(), runs);
  // The early way out has to leave the depth balanced. The same is checked below after a nested
  // call.
  EXPECT_EQ(tracker->frame_depth(), 0u);
  // The setter passes both words on unchanged: 0x00100020 must end up in register 0x0E and
  // 0x02000300 in 0x0F.
  uint32_t rect = device.Alloc(8);
  guest.SetWord(rect, 0x00100020);
  guest.SetWord(rect + 4, 0x02000300);
  Call(kSetScissorRect, {device.address, rect});  // wrote two registers: read
  const uint32_t kSetter = 0x82FD0000;
  fake::Table().Register(kSetter, &CallWrapper<kSetViewport, &SetterWithNestedCall>);
  ctx = PPCContext{};
  ctx.r[1].u64 = stack;
  ctx.r[3].u64 = device.address;
  fake::Table().Call(kSetter, ctx, guest.base);
  EXPECT_EQ(tracker->frame_depth(), 0u);
  // Runs wait in the tracker until a command takes them. The draw carries them out as its
  // register_writes, which the loop below replays.
  Call(kDrawVertices, {device.address, 4, 0, 3});
  std::vector<uint32_t> registers(kRegisterCount, 0);
  // Replayed in recording order, so that a later write to a register wins over an earlier one.
  for (const Command& c : Recorded()) ApplyRegisterWrites(c.register_writes.data(), c.register_writes.size(), registers.data());
  EXPECT_EQ(registers[0x0E], 0x00100020u);
  EXPECT_EQ(registers[0x0F], 0x02000300u);
  EXPECT_EQ(registers[0x2020], 0xABCu);  // written before the nested call
  EXPECT_EQ(registers[0x2021], 0xDEFu);  // and after it, read at the setter's exit
}

// Setting the flag succeeds for every text in the table, so success does not mean the flag is on.
// "TRUE" is accepted and then reads back as "false".
TEST(LeanSetterSetting, OnlyExactTextsTurnItOn) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {{"true", "true"}, {"yes", "true"}, {"1", "true"}, {"TRUE", "false"},
                        {"on", "false"}, {"", "false"}, {"Yes", "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_lean_setters", c.text));
    EXPECT_EQ(rex::cvar::GetFlagByName("native_x_renderer_lean_setters").value_or("?"), c.shown);
  }
  // The last case, "Yes", left the flag off, and later tests would inherit that.
  rex::cvar::SetFlagByName("native_x_renderer_lean_setters", "true");
}

// Id 39 still has a name and 40 is the first without one. An id past the table must give "?"
// instead of an outside read.
TEST(CallNames, TableNamesAndUnknownIds) {
  EXPECT_STREQ(CallName(0), "DrawIndexedVertices");
  EXPECT_STREQ(CallName(39), "Present");
  EXPECT_STREQ(CallName(40), "?");
  EXPECT_STREQ(CallName(1000), "?");
  // rfind from position 0 is a prefix test, so the text after the parenthesis is free to change.
  EXPECT_EQ(std::string(Version()).rfind("RizoreZAzazided 0.10 (", 0), 0u);
  // The clear bits of the lean-setter mask are exactly the state setters.
  for (uint8_t id = 0; id < kCallCount; ++id) {
    // Compared for equality, so an entry with a further flag beside kCallStateSetter does not
    // count as a setter.
    bool setter = Calls().entries[id].flags == kCallStateSetter;
    // A setter's bit is 0 and the others are 1. Changing a call's flags or shifting the ids
    // therefore means changing the mask too.
    EXPECT_EQ(!((kLeanSetterMask >> id) & 1), setter) << CallName(id);
  }
}

TEST(RendererSettings, RegisteredInOrderWithTheirDefaults) {
  auto all = rex::cvar::ListFlags();
  std::vector<std::string> ours;
  // The outer loop follows ListFlags, so ours keeps the registration order, which is then compared
  // with the names list.
  for (const std::string& name : all) {
    for (std::string_view n : RendererSettingNames()) {
      if (name == n) ours.push_back(name);
    }
  }
  // A new setting changes this count. It is a hard assertion because the next loop indexes the
  // names by position.
  ASSERT_EQ(ours.size(), 39u);
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], RendererSettingNames()[i]);
  auto entry = rex::cvar::DescribeFlag("native_x_renderer_ao_bright");
  ASSERT_TRUE(entry.has_value());
  // Defaults are kept as text, doubles with six decimals: 0.85 becomes "0.850000".
  EXPECT_EQ(entry->default_value, "0.850000");
  EXPECT_EQ(entry->category, "RizoreZAzazided");
  EXPECT_EQ(entry->type, rex::cvar::kDouble);
  EXPECT_EQ(rex::cvar::DescribeFlag("native_x_renderer_sharpness")->default_value, "-1.000000");
  EXPECT_EQ(rex::cvar::DescribeFlag("native_x_renderer_resolved_memory_mb")->default_value, "384");
  EXPECT_EQ(rex::cvar::DescribeFlag("native_x_renderer_antialiasing")->default_value, "smaa");
  EXPECT_EQ(rex::cvar::DescribeFlag("native_x_renderer_dlss_model")->default_value, "");
}

// The rows run in order on shared settings. A refused text must leave the last accepted value, so
// "+5" after "-7" still shows "-7". Reordering rows changes what they should expect.
TEST(RendererSettings, TextForms) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    const char* shown;
  };
  // Integers take a minus sign and ignore trailing letters ("12abc" gives 12), but refuse a plus
  // sign, a leading space and values outside 32 bits. Doubles accept a leading space and refuse
  // anything trailing. "1e-7" is accepted but shows as zero in six decimals.
  const Case cases[] = {
      {"native_x_renderer_record_thread", "yes", true, "true"},
      {"native_x_renderer_record_thread", "Yes", true, "false"},
      {"native_x_renderer_record_thread", "1", true, "true"},
      {"native_x_renderer_record_thread", "on", true, "false"},
      {"native_x_renderer_upload_ahead", "12abc", true, "12"},
      {"native_x_renderer_upload_ahead", "-7", true, "-7"},
      {"native_x_renderer_upload_ahead", "+5", false, "-7"},
      {"native_x_renderer_upload_ahead", " 5", false, "-7"},
      {"native_x_renderer_upload_ahead", "-", false, "-7"},
      {"native_x_renderer_upload_ahead", "", false, "-7"},
      {"native_x_renderer_upload_ahead", "2147483647", true, "2147483647"},
      {"native_x_renderer_upload_ahead", "-2147483648", true, "-2147483648"},
      {"native_x_renderer_upload_ahead", "2147483648", false, "-2147483648"},
      {"native_x_renderer_sharpness", " 1.5", true, "1.500000"},
      {"native_x_renderer_sharpness", "1.5 ", false, "1.500000"},
      {"native_x_renderer_sharpness", "1.5x", false, "1.500000"},
      {"native_x_renderer_sharpness", "1e-3", true, "0.001000"},
      {"native_x_renderer_sharpness", "", false, "0.001000"},
      {"native_x_renderer_sharpness", "1e-7", true, "0.000000"},
      {"native_x_renderer_antialiasing", "SMAA", true, "SMAA"},
      {"native_x_renderer_views", "Hooks", true, "Hooks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = '" + c.text + "'");
    EXPECT_EQ(rex::cvar::SetFlagByName(c.name, c.text), c.accepted);
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name).value_or("?"), c.shown);
  }
  // The refused 2147483648 left the minimum in place. It is spelled as a subtraction because
  // 2147483648 does not fit an int literal before the minus applies.
  EXPECT_EQ(UploadAheadSetting().load(), static_cast<int32_t>(-2147483647 - 1));
  EXPECT_EQ(AntialiasingSetting(), "SMAA");
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "smaa");
  rex::cvar::SetFlagByName("native_x_renderer_views", "");
  rex::cvar::SetFlagByName("native_x_renderer_upload_ahead", "256");
  rex::cvar::SetFlagByName("native_x_renderer_sharpness", "-1");
  rex::cvar::SetFlagByName("native_x_renderer_record_thread", "false");
}

}  // namespace

namespace {

// Bits 31 and 63 are accepted while their neighbours 30 and 64 are refused. A bit that does not
// fit is reported just like a missing field, here a -1 offset.
TEST(DeviceLayout, MissingFieldsAreNamedAndTheFetchBitMustFit) {
  rex::RegisterLogCategory("core");
  struct Case {
    int32_t slot0_bit;
    int32_t command_buffer_write;
    bool complete;
    const char* message;
  };
  const Case cases[] = {
      {31, 48, true, nullptr},
      {63, 48, true, nullptr},
      {30, 48, false, "[native_x_renderer] verify: the profile's device layout lacks fetch_dirty_slot0_bit; off"},
      {64, -1, false,
       "[native_x_renderer] verify: the profile's device layout lacks command_buffer_write, fetch_dirty_slot0_bit; off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot0_bit);
    native_x_renderer::Profile p = fake::GameProfile();
    // Two fields are changed on a fresh copy of the profile, so the names in the message can come
    // from these two alone.
    p.fetch_dirty_slot0_bit = c.slot0_bit;
    p.command_buffer_write = c.command_buffer_write;
    rex::log::BeginCapture();
    EXPECT_EQ(native_x_renderer::DeviceLayoutComplete(p, "verify"), c.complete);
    if (c.message) { EXPECT_TRUE(rex::log::CapturedContains(c.message)); }
    rex::log::EndCapture();
  }
}

}  // namespace
