// Intercepted calls through the wrappers become commands with exactly the
// fields the renderer thread needs.
#include <cstring>

#include "capture_fixture.h"
#include "renderer/command.h"
#include "renderer_settings.h"
#include "rex/system/graphics_system.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;
using fake::Recorded;

// Drives intercepted D3D calls through their wrappers on the fake device and checks the commands
// the capture pushes for them. The set-up binds two colour targets and a depth surface, then
// empties the recording, so a test knows the bound surfaces and sees its own commands from index
// 0. Tests build guest structures in guest memory, make calls by function id and read the
// recording, whose order is itself part of what is checked. Entries are held by reference into a
// growing vector, so such a reference must not be used after another command is recorded.
class CaptureTest : public CaptureFixture {
 protected:
  // The base set-up resets the capture and starts the queue, and the capture must be on before the
  // three setters run, since later clears, resolves and draws are expected to carry these
  // surfaces.
  void SetUp() override {
    CaptureFixture::SetUp();
    StartCapture();
    color0 = device.MakeSurface(0x00000500, 0x00A00000, 1280, 720);
    color1 = device.MakeSurface(0x00000501, 0x00A10000, 640, 360);
    depth = device.MakeSurface(0x00000502, 0x00B00000, 1280, 720);
    Call(kSetRenderTarget, {device.address, 0, color0});
    Call(kSetRenderTarget, {device.address, 1, color1});
    Call(kSetDepthStencilSurface, {device.address, depth});
    Recorded().clear();
  }
  // Writes the words one after another into freshly allocated guest memory, 4 bytes each, and
  // returns the guest address of the first, ready to pass as a pointer argument.
  uint32_t Words(std::initializer_list<uint32_t> words) {
    uint32_t a = device.Alloc(4 * static_cast<uint32_t>(words.size()));
    uint32_t i = 0;
    for (uint32_t w : words) guest.SetWord(a + 4 * i++, w);
    return a;
  }
  uint32_t color0 = 0, color1 = 0, depth = 0;
};

TEST_F(CaptureTest, ClearsInsideAndOutsideTiling) {
  uint32_t rect = Words({1, 2, 30, 40});
  uint32_t color = Words({0x3F800000, 0, 0, 0x3F000000});
  // The flags add up to 0x23. The command's args keep the positions of the call's own arguments,
  // the device at 0, so the flags come back in args[1] and the trailing 7 in args[5]; the depth
  // value travels in f1 and comes back as z.
  Call(kClearF, {device.address, 0x1 | 0x2 | 0x20, rect, color, 0, 7}, 0.5);
  // Two rectangles of four words: left, top, right, bottom. The second holds both edge cases, a
  // negative left and a right edge beyond 8192, and it is also the taller one, which gives the
  // 720.
  uint32_t tiles = Words({0, 0, 640, 360, static_cast<uint32_t>(-5), 0, 9000, 720});
  Call(kBeginTiling, {device.address, 0x3, 40, tiles, color});
  Call(kClear, {device.address, 0, 0, 0x1, color});  // Clear -> nested ClearF
  // Clear gets no command of its own, only the ClearF nested in it does. BeginTiling's command
  // comes ahead of the clear it makes itself, so one direct ClearF, one BeginTiling and one Clear
  // give four commands.
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandClear, kCommandBeginTiling, kCommandClear, kCommandClear}));

  const Command& outside = Recorded()[0];
  // For a clear, type_flag tells whether it ran inside BeginTiling: 0 here, 1 for the nested one
  // below, and 0 again once BeginTiling has returned.
  EXPECT_EQ(outside.type_flag, 0);
  EXPECT_EQ(outside.args[1], 0x23u);
  EXPECT_EQ(outside.args[5], 7u);
  EXPECT_DOUBLE_EQ(outside.z, 0.5);
  EXPECT_EQ(outside.has_rect, 1);
  EXPECT_EQ(std::vector<uint32_t>(outside.rect, outside.rect + 4), (std::vector<uint32_t>{1, 2, 30, 40}));
  EXPECT_EQ(outside.has_color, 1);
  EXPECT_EQ(outside.color[0], 0x3F800000u);
  EXPECT_EQ(outside.color[3], 0x3F000000u);
  EXPECT_EQ(outside.surfaces[0].object, color0);
  EXPECT_EQ(outside.surfaces[0].width, 1280u);
  EXPECT_EQ(outside.surfaces[0].height, 720u);
  EXPECT_EQ(outside.surfaces[1].object, color1);
  EXPECT_EQ(outside.surfaces[1].format_info, 0x00A10000u);
  // Colour targets sit in the slot of their own index and the depth surface in slot 4; flag 0x20
  // brings it in here.
  EXPECT_EQ(outside.surfaces[4].object, depth);
  EXPECT_EQ(outside.surfaces[4].depth, 1);

  const Command& tiling = Recorded()[1];
  EXPECT_EQ(tiling.tile_count, 40u);
  EXPECT_EQ(tiling.tile_extent[0], 8192u);  // 9000 clamped
  EXPECT_EQ(tiling.tile_extent[1], 720u);
  EXPECT_EQ(tiling.args[0], 8192u);  // widest tile: 8192 - 0 (the -5 counts as 0)
  EXPECT_EQ(tiling.args[1], 720u);

  const Command& inside = Recorded()[2];  // BeginTiling's own ClearF
  EXPECT_EQ(inside.type_flag, 1);
  EXPECT_EQ(inside.has_rect, 0);
  const Command& after = Recorded()[3];  // Clear's ClearF after BeginTiling returned
  EXPECT_EQ(after.type_flag, 0);
  EXPECT_EQ(after.surfaces[0].object, color0);
  EXPECT_EQ(after.surfaces[4].object, 0u);  // no 0x10/0x20: depth untouched
}

TEST_F(CaptureTest, ResolvesAndTheirCopyDestination) {
  const uint32_t fetch[6] = {0x1, 0x1ABCD000, 0x2, 0x3, 0x4, 0x5};
  uint32_t texture = device.MakeTexture(fetch);
  uint32_t rect = Words({0, 0, 1280, 720});
  uint32_t point = Words({16, 32});
  uint32_t clear = Words({1, 2, 3, 4});
  // Source colour target 1, clear colour and depth.
  Call(kResolve, {device.address, 0x301, rect, texture, point, 0, 0, clear}, 1.0, 0x823BF160);
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandResolve}));
  // A copy, not a reference: the thousands of commands recorded further down make the vector
  // reallocate.
  Command first = Recorded()[0];
  // For a resolve, slot 0 holds the source surface whatever its target index: source 1 puts color1
  // here, and source 4 in the second resolve puts the depth surface here.
  EXPECT_EQ(first.surfaces[0].object, color1);
  EXPECT_EQ(first.surfaces[4].object, depth);
  EXPECT_EQ(first.has_texture, 1);
  EXPECT_EQ(first.texture_fetch[1], 0x1ABCD000u);
  EXPECT_EQ(first.has_source_rect, 1);
  EXPECT_EQ(first.source_rect[2], 1280u);
  EXPECT_EQ(first.has_dest_point, 1);
  EXPECT_EQ(first.dest_point[1], 32u);
  EXPECT_EQ(first.copy_dest_info, 0x00AB0001u);
  EXPECT_EQ(first.depth_clear_low, 0x5Au);
  EXPECT_EQ(first.has_color, 1);
  EXPECT_EQ(first.color[3], 4u);
  // The link register given to the call arrives as the return address.
  EXPECT_EQ(first.return_address, 0x823BF160u);
  EXPECT_EQ(first.scene_resolve, 1);
  // A resolve into a texture notes the address in word 1 of its fetch constant; a later lock of
  // that texture relies on this note to ask for a read-back.
  EXPECT_TRUE(renderer::IsResolvedAddress(0x1ABCD000u));

  // 4095 commands later the same slot comes round again. A resolve that writes
  // no copy destination must not show the slot's old one.
  for (int i = 0; i < 4095; ++i) renderer::EndView();
  Call(kResolve, {device.address, 0x4, 0, 0, 0, 0, 0, 0}, 0.0, 0x82200000);
  const Command& second = Recorded().back();
  ASSERT_EQ(second.type, kCommandResolve);
  // One resolve, 4095 view ends and this resolve make 4097, so this command comes 4096 after the
  // first and reuses its slot.
  EXPECT_EQ(Recorded().size(), 4097u);
  EXPECT_EQ(second.copy_dest_info, 0u);
  EXPECT_EQ(second.has_texture, 0);
  EXPECT_EQ(second.surfaces[0].object, depth);  // source 4..7: the depth surface
  EXPECT_EQ(second.scene_resolve, 0);
}

TEST_F(CaptureTest, EndTilingWithAndWithoutDestination) {
  const uint32_t fetch[6] = {0, 0x1000F000, 0, 0, 0, 0};
  uint32_t texture = device.MakeTexture(fetch);
  Call(kEndTiling, {device.address, 0x200, 0, 0, 0});
  Call(kEndTiling, {device.address, 0x200, 0, texture, 0});
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandEndTiling, kCommandEndTiling}));
  // For an EndTiling, type_flag tells whether a destination texture was given, unlike for a clear,
  // where it marks nesting. The texture is the fourth argument, hence args[3] below.
  EXPECT_EQ(Recorded()[0].type_flag, 0);
  EXPECT_EQ(Recorded()[0].has_texture, 0);
  const Command& with = Recorded()[1];
  EXPECT_EQ(with.type_flag, 1);
  EXPECT_EQ(with.args[1], 0x200u);
  EXPECT_EQ(with.args[3], texture);
  EXPECT_EQ(with.surfaces[0].object, color0);  // saved at entry
  EXPECT_EQ(with.surfaces[4].object, depth);
  EXPECT_EQ(with.copy_dest_info, 0x00CD0001u);
  // EndTiling's texture is not a read-back candidate.
  EXPECT_FALSE(renderer::IsResolvedAddress(0x1000F000u));
}

TEST_F(CaptureTest, PredicatedQueriesUseThePredicatedAddress) {
  uint32_t plain = Words({0x1F000, 0});
  uint32_t predicated = Words({0x1F000, 0x2E000});
  uint32_t none = Words({0, 0});
  Call(kQueryIssue, {plain, 0});
  Call(kQueryIssue, {predicated, 0});
  Call(kQueryIssue, {none, 0});
  // Three issues give two commands. The second word of the query object wins when it is not zero,
  // otherwise the first is used, and an object with both words zero pushes nothing.
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandOcclusionQuery, kCommandOcclusionQuery}));
  EXPECT_EQ(Recorded()[0].sample_count_address, 0x1F000u);
  EXPECT_EQ(Recorded()[0].args[0], plain);
  EXPECT_EQ(Recorded()[1].sample_count_address, 0x2E000u);
}

// A graphics system whose issued count stands still at 5, so that two presents in a row read the
// same number and the capture has to tell them apart itself.
class CountingSwaps : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool GetSwapCounts(uint64_t* issued, uint64_t* executed) override {
    *issued = issued_;
    *executed = 0;
    return true;
  }
  uint64_t issued_ = 5;
};

TEST_F(CaptureTest, PresentsCarryDistinctSwapsOnlyWhileCounting) {
  const uint32_t fetch[6] = {0, 0x1000A000, 0, 0, 0, 0};
  uint32_t front = device.MakeTexture(fetch);
  Call(kPresent, {device.address, front});
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandPresent, kCommandFrameEnd}));
  EXPECT_EQ(Recorded()[0].swap, 0u);
  EXPECT_EQ(Recorded()[0].has_texture, 1);
  EXPECT_EQ(Recorded()[0].texture_fetch[1], 0x1000A000u);
  EXPECT_FALSE(Recorded()[0].register_writes.empty());  // the setters' writes ride with it
  EXPECT_EQ(Recorded()[1].frame, 1u);
  // The count takes in the FrameEnd itself: Present and FrameEnd make 2.
  EXPECT_EQ(Recorded()[1].frame_command_count, 2u);

  CountingSwaps swaps;
  renderer::Links().graphics_system = &swaps;
  renderer::Links().swap_counting = true;
  Recorded().clear();
  Call(kPresent, {device.address, 0});
  Call(kPresent, {device.address, 0});  // the count has not moved
  ASSERT_EQ(Recorded().size(), 4u);
  // Each present pushes two commands, so the presents are at 0 and 2 and the frame ends at 1 and
  // 3. The first takes the issued count, 5; the second reads 5 again and must move on to 6 to stay
  // distinct.
  EXPECT_EQ(Recorded()[0].swap, 5u);
  EXPECT_EQ(Recorded()[2].swap, 6u);
  // Frame numbers run on from the present made before counting was turned on: that was frame 1,
  // these are 2 and 3.
  EXPECT_EQ(Recorded()[3].frame, 3u);
}

TEST_F(CaptureTest, ViewMarksComeBeforeTheNextCommandAndTheHistoryResetLandsOnIt) {
  renderer::Links().upscaler_on = true;
  const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The public marks of a game that marks its views, posted between commands.
  BeginView(matrix);
  SetJitterAllDraws(1);
  MarkHistoryReset();
  EndView();
  // Marks are held back when posted; the next intercepted call pushes them in posting order ahead
  // of its own command.
  EXPECT_TRUE(Recorded().empty());
  Call(kDrawVertices, {device.address, 4, 0, 3});
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandViewBegin, kCommandJitterAllDraws, kCommandViewEnd,
                                           kCommandDraw}));
  EXPECT_EQ(Recorded()[0].view_matrix_present, 1);
  EXPECT_EQ(Recorded()[0].view_matrix[5], 1.0f);
  EXPECT_EQ(Recorded()[1].type_flag, 1);
  EXPECT_EQ(Recorded()[0].history_reset, 0);
  EXPECT_EQ(Recorded()[2].history_reset, 0);
  // The reset makes no command. Although it was posted before EndView, it skips the marks and
  // lands on the draw, the first command that comes from an intercepted call.
  EXPECT_EQ(Recorded()[3].history_reset, 1);
}

TEST_F(CaptureTest, DrawsCarryTargetsProgramsAndTheirRegisterWrites) {
  // As floats these are 640, 640, -360, 360, 1 and 0: the half sizes of a 1280 x 720 target, with
  // y flipped.
  uint32_t vp = Words({0x44200000, 0x44200000, 0xC3B40000, 0x43B40000, 0x3F800000, 0});
  Call(kSetViewport, {device.address, vp});
  uint32_t constants = Words({0x3F800000, 0x40000000, 0x40400000, 0x40800000});
  Call(kSetVertexShaderConstantF, {device.address, 5, constants, 1});
  const uint32_t fetch[6] = {0x10, 0x1000B000, 0x20, 0x30, 0x40, 0x50};
  Call(kSetTexture, {device.address, 3, device.MakeTexture(fetch)});
  uint32_t code = Words({0x11111111, 0x22222222, 0x33333333});
  // The shader object is two words, the physical address of the microcode and its length in words.
  // Both shaders share one code block with lengths 3 and 2, so the sizes checked below can only
  // come from the object.
  Call(kSetVertexShader, {device.address, Words({code & 0x1FFFFFFF, 3})});
  Call(kSetPixelShader, {device.address, Words({code & 0x1FFFFFFF, 2})});
  Call(kDrawIndexedVertices, {device.address, 4, 0, 0, 6});
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandDraw}));
  const Command& draw = Recorded()[0];
  EXPECT_EQ(draw.call_id, kDrawIndexedVertices);
  EXPECT_EQ(draw.surfaces[0].object, color0);
  EXPECT_EQ(draw.surfaces[1].object, color1);
  EXPECT_EQ(draw.surfaces[4].object, depth);
  ASSERT_NE(draw.vertex_program, nullptr);
  ASSERT_NE(draw.pixel_program, nullptr);
  EXPECT_EQ(draw.vertex_program->microcode.size(), 3u);
  EXPECT_EQ(draw.vertex_program->immediate, 0);
  EXPECT_EQ(draw.pixel_program->microcode.size(), 2u);
  EXPECT_EQ(draw.pixel_program->immediate, 1);
  EXPECT_EQ(draw.copy_count, 0u);

  // The runs carried so far rebuild the tracker's mirror of every register.
  std::vector<uint32_t> registers(kRegisterCount, 0);
  // Replaying in recorded order onto zeroes works although the set-up emptied the recording: the
  // setters' writes wait for the next command, so the draw carries them too.
  for (const Command& c : Recorded()) ApplyRegisterWrites(c.register_writes.data(), c.register_writes.size(), registers.data());
  StateTracker* tracker = testing_support::Tracker();
  ASSERT_NE(tracker, nullptr);
  for (uint32_t r = 0; r < kRegisterCount; ++r) {
    // The mirror holds big-endian guest words while the replayed values are in host order, hence
    // the swap. ASSERT stops at the first register that differs instead of reporting thousands.
    ASSERT_EQ(registers[r], __builtin_bswap32(tracker->mirror()[r])) << std::hex << r;
  }
  // Four registers for each constant from 0x4000: 0x4000 + 5 * 4 = 0x4014.
  EXPECT_EQ(registers[0x4014], 0x3F800000u);  // c5.x from the device's shadow
  // Six words for each fetch slot from 0x4800, so slot 3 starts at 18.
  EXPECT_EQ(registers[0x4800 + 18 + 1], 0x1000B000u);  // fetch slot 3, word 1
  EXPECT_EQ(registers[0x2000], 0x500u);                // RB_SURFACE_INFO from the device block
  EXPECT_EQ(registers[0x2110], 0x44200000u);           // PA_CL_VPORT_XOFFSET
  // The index count is in the upper half and the primitive type, 4, in the low bits.
  EXPECT_EQ(registers[0x21FC], (6u << 16) | 4);        // VGT_DRAW_INITIATOR
}

// Draws whose vertex or index data is copied out of guest memory.
uint32_t g_fetch4 = 0, g_fetch5 = 0, g_initiator = 0, g_dma = 0;
// Stands in for the body of a D3D draw and emits the packets a test case asks for. The wrapper
// takes it as a template argument with a fixed signature, so the case's values come in through the
// globals above.
void CustomInlineDraw(PPCContext&, uint8_t*) {
  // Offset 190 is 31 * 6 + 4, that is words 4 and 5 of fetch slot 31.
  fake::D3D::dev->Emit({fake::Type3(0x2D, 3), (1u << 16) | 190, g_fetch4, g_fetch5});
  // A non-zero initiator gives a draw that names index memory at g_dma; zero gives a draw of three
  // vertices without any, so at most the vertex data is copied.
  if (g_initiator) fake::D3D::dev->Emit({fake::Type3(0x22, 4), 0, g_initiator, g_dma, 4});
  else fake::D3D::dev->Emit({fake::Type3(0x36, 1), (3u << 16) | 0x80 | 4});
}

TEST_F(CaptureTest, InlineDataCopies) {
  uint32_t vertices = device.Alloc(64);
  for (uint32_t i = 0; i < 16; ++i) guest.SetWord(vertices + 4 * i, 0x100 + i);
  Call(kDrawVerticesUP, {device.address, 4, 4, vertices, 16});
  ASSERT_EQ(Recorded().size(), 1u);
  const Command& up = Recorded()[0];
  ASSERT_EQ(up.copy_count, 1u);
  EXPECT_EQ(up.copies[0].length, 64u);
  // 4 vertices of stride 16 make the 64 bytes. They are copied as they lie in guest memory, so
  // they are still big-endian and need a swapping load.
  EXPECT_EQ(fsv::LoadBE<uint32_t>(up.copy_data.data() + 4), 0x101u);

  fake::FunctionTable& table = fake::Table();
  const uint32_t kCustom = 0x82FF0000;
  // The wrapper still carries the id of DrawVerticesUP, so the capture handles the call as that
  // draw while the packets come from the custom body.
  table.Register(kCustom, &CallWrapper<kDrawVerticesUP, &CustomInlineDraw>);
  struct Case {
    const char* name;
    uint32_t fetch4, fetch5, initiator;
    uint32_t copies;
    uint32_t first_length;
  };
  // Packets hold physical addresses, so the guest address is cut to its low 29 bits. The low two
  // bits of the fetch word give its type: 3 is a vertex fetch, 2 is not.
  const uint32_t phys = device.Alloc(64) & 0x1FFFFFFF;
  // Lengths are in bytes; 1 MiB is the largest one accepted. In the clamped case 0x20000000 -
  // 0x1FFFFF00 leaves 0x100 of the 0x1000 bytes asked for.
  const Case cases[] = {
      {"not a vertex fetch", phys | 2, 64, 0, 0, 0},
      {"length 0", phys | 3, 0, 0, 0, 0},
      {"above 1 MiB", phys | 3, 0x100004, 0, 0, 0},
      {"exactly 1 MiB", phys | 3, 0x100000, 0, 1, 0x100000},
      // Near the end of physical memory the copy stops at its end.
      {"clamped to physical memory", 0x1FFFFF00u | 3, 0x1000, 0, 1, 0x100},
      {"16-bit indices", phys | 3, 16, (4u << 16) | 4, 2, 16},
      {"32-bit indices", phys | 3, 16, (4u << 16) | 0x800 | 4, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded().clear();
    g_fetch4 = c.fetch4;
    g_fetch5 = c.fetch5;
    g_initiator = c.initiator;
    g_dma = phys;
    ctx = PPCContext{};
    ctx.r[1].u64 = stack;
    ctx.r[3].u64 = device.address;
    table.Call(kCustom, ctx, guest.base);
    // A refused copy does not drop the draw: the command is recorded either way, with a copy count
    // of 0.
    ASSERT_EQ(Recorded().size(), 1u);
    const Command& d = Recorded()[0];
    EXPECT_EQ(d.copy_count, c.copies);
    if (c.copies) { EXPECT_EQ(d.copies[0].length, c.first_length); }
    if (c.copies == 2) {
      // Bit 0x800 of the initiator selects 32-bit indices, so 4 indices take 16 bytes, and 8
      // without it. The index copy always follows the vertex copy.
      EXPECT_EQ(d.copies[1].length, (c.initiator & 0x800) ? 16u : 8u);
      EXPECT_EQ(d.copies[1].address, phys);
    }
  }
}

// A slot keeps what its earlier command copied until a draw copies again: the
// next draw that copies carries its own bytes alone, and one that copies
// nothing says so by its count.
TEST_F(CaptureTest, AReusedSlotCarriesOnlyItsOwnInlineCopies) {
  uint32_t vertices = device.Alloc(64);
  for (uint32_t i = 0; i < 16; ++i) guest.SetWord(vertices + 4 * i, 0x100 + i);
  struct Case {
    const char* name;
    uint8_t reuse;       // the call made on the slot of the first DrawVerticesUP
    uint32_t vertices;   // its vertex count (stride 4)
    uint32_t copies;
    size_t bytes;
  };
  const Case cases[] = {
      {"a smaller copy", kDrawVerticesUP, 2, 1, 8},
      {"no copy", kDrawVertices, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.Rewind();
    Recorded().clear();
    Call(kDrawVerticesUP, {device.address, 4, 16, vertices, 4});
    // The first draw plus kSlots - 1 fillers use each slot once, so the next call lands on the
    // slot that copied 64 bytes.
    for (uint64_t i = 1; i < CommandQueue::kSlots; ++i) Call(kDrawVertices, {device.address, 4, 0, 3});
    Recorded().clear();
    if (c.reuse == kDrawVerticesUP) {
      // Starts 32 bytes in, at word 8, which holds 0x108; 2 vertices of stride 4 take 8 bytes. Old
      // bytes left in front or behind would show in the first word or in the size.
      Call(kDrawVerticesUP, {device.address, 4, c.vertices, vertices + 32, 4});
    } else {
      Call(kDrawVertices, {device.address, 4, 0, c.vertices});
    }
    ASSERT_EQ(Recorded().size(), 1u);
    const Command& d = Recorded()[0];
    EXPECT_EQ(d.copy_count, c.copies);
    // With no copy the data is left unchecked, because the slot's earlier bytes may still be
    // there.
    if (c.copies) {
      EXPECT_EQ(d.copy_data.size(), c.bytes);
      EXPECT_EQ(d.copies[0].length, c.bytes);
      EXPECT_EQ(fsv::LoadBE<uint32_t>(d.copy_data.data()), 0x108u);
    }
  }
}

TEST_F(CaptureTest, ReadBackOnceForEachResolve) {
  const uint32_t fetch[6] = {0, 0x1000C000, 0, 0, 0, 0};
  uint32_t texture = device.MakeTexture(fetch);
  Call(kResolve, {device.address, 0, 0, texture, 0, 0, 0, 0});
  Recorded().clear();
  PPCContext lock{};
  lock.r[3].u64 = texture;
  renderer::CaptureTextureLock(lock, guest.base);
  // The first lock uses up the note the resolve left for this address, so the second pushes
  // nothing until another resolve writes there.
  renderer::CaptureTextureLock(lock, guest.base);
  ASSERT_EQ(Types(), (std::vector<uint8_t>{kCommandReadBack}));
  // A read-back has no sample count; it uses this field for the texture's address.
  EXPECT_EQ(Recorded()[0].sample_count_address, 0x1000C000u);
  EXPECT_EQ(Recorded()[0].texture_fetch[1], 0x1000C000u);
}

TEST_F(CaptureTest, NoFrameEndBeforeTheDeviceExists) {
  renderer::Links().device_ready = false;
  Call(kPresent, {device.address, 0});
  EXPECT_EQ(Types(), (std::vector<uint8_t>{kCommandPresent}));
  // The frame is counted even though no FrameEnd was pushed for it.
  EXPECT_EQ(testing_support::FrameCounter(), 1u);
}

}  // namespace
