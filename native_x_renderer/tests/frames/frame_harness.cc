/*
 * Drives the renderer through whole frames on a fake guest device and checks the window image
 * texel by texel. SetUp builds the device, its surfaces and a front buffer, and Start opens the
 * window and marks the scratch memory. BeginFrame then gives back what the last frame allocated
 * and sets default state, so it comes before the draws of a frame. Clears, draws and resolves put
 * their data in guest memory and enter through Call, which loads a PowerPC register context and
 * runs the wrapper. Present resolves and returns the picture, which ExpectPicture compares with
 * one painted by Filled and FillRect.
 */
#include "frame_harness.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "native_x_renderer.h"
#include "observer/observer.h"
#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"
#include "rex/graphics/registers.h"
#include "trace/trace.h"

namespace frames {

namespace nxr = native_x_renderer;
namespace reg = rex::graphics::reg;

namespace {

// The fetch offsets 0, 4 and 8 and the stride of 12 are in dwords and must match the layout of
// Vertex. Writing a max of a register with itself is a plain copy. The exports o0 and o1 arrive in
// the pixel programs as r0 (colour) and r1 (texture coordinate), so the order of the two matters.
constexpr const char* kPrograms = R"(
program vs vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf95 fmt=32_32_32_32_float stride=12
    vfetch_mini r2.xyzw fmt=32_32_32_32_float offset=4
    vfetch_mini r3.xyzw fmt=32_32_32_32_float offset=8
  alloc interpolators
  exec_end
    max oPos, r1, r1
    max o0, r2, r2
    max o1, r3, r3
program colour pixel
  alloc colors
  exec_end
    max oC0, r0, r0
program texture pixel
  alloc colors
  exec
    tfetch2D r2.xyzw, r1.xy, tf0 mag=point min=point mip=point
  exec_end
    max oC0, r2, r2
)";

// Copies the bits rather than converting the value: 1.0f gives 0x3F800000.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Colour surfaces are k_8_8_8_8 at EDRAM tile 0, the depth surface D24S8
// behind them (a 128x96 target takes 12 tiles of 80x16 samples).
constexpr uint32_t kDepthEdramBase = 0x100;

}  // namespace

// y1 is the top edge, because clip space has y up, and it gets v = 0. Both triangles run clockwise
// on screen, which tests that cull back faces rely on. Corners 3 and 5 repeat 1 and 2.
std::vector<Vertex> Rectangle(float x0, float y0, float x1, float y1, const float c[4], float z) {
  auto at = [&](float x, float y, float u, float v) {
    Vertex p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.r = c[0];
    p.g = c[1];
    p.b = c[2];
    p.a = c[3];
    p.u = u;
    p.v = v;
    return p;
  };
  // Top left, top right, bottom left; top right, bottom right, bottom left.
  return {at(x0, y1, 0, 0), at(x1, y1, 1, 0), at(x0, y0, 0, 1),
          at(x1, y1, 1, 0), at(x1, y0, 1, 1), at(x0, y0, 0, 1)};
}

// Pixel rows count downwards, so py1 becomes the lower clip edge and py0 the upper one. For (16,
// 16) to (64, 48) in 128x96, x runs from 16 / 128 * 2 - 1 = -0.75 to 0, and y from 1 - 48 / 96 * 2
// = 0 to about 0.667.
std::vector<Vertex> PixelRectangle(uint32_t px0, uint32_t py0, uint32_t px1, uint32_t py1, const float c[4],
                                   float z) {
  // Floats, so that the divisions below are not integer divisions.
  constexpr float w = float(FrameTest::kWidth), h = float(FrameTest::kHeight);
  return Rectangle(px0 / w * 2 - 1, 1 - py1 / h * 2, px1 / w * 2 - 1, 1 - py0 / h * 2, c, z);
}

Picture Filled(uint32_t width, uint32_t height, uint32_t rgba) {
  Picture p;
  p.width = width;
  p.height = height;
  p.texels.assign(size_t(width) * height, rgba);
  return p;
}

// The right and bottom edges are exclusive and cut to the picture. A start at or beyond its end
// paints nothing.
void FillRect(Picture& picture, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgba) {
  for (uint32_t y = y0; y < std::min(y1, picture.height); ++y)
    for (uint32_t x = x0; x < std::min(x1, picture.width); ++x) picture.texels[size_t(y) * picture.width + x] = rgba;
}

uint32_t ChannelDifference(uint32_t a, uint32_t b) {
  uint32_t most = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    // Signed, so that a negative difference does not wrap. For 0xFF0000FF and 0xFF000AF0 the
    // channels differ by 15, 10, 0 and 0, and the result is 15.
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    most = std::max<uint32_t>(most, uint32_t(d < 0 ? -d : d));
  }
  return most;
}

// The global hooks, capture, trace and observer are reset first, so a test starts without the
// state of the one before.
void FrameTest::SetUp() {
  RendererTest::SetUp();
  // Without the base fixture there is no device. TearDown still runs after this return, so it must
  // not use device_.
  if (HasFatalFailure()) return;
  nxr::SetDrawPathFactory(nullptr);  // the renderer's own draw path
  fake::RegisterWrappers();
  nxr::testing_support::ResetInterceptionForTesting();
  nxr::renderer::ResetCaptureForTesting();
  nxr::trace::ResetForTesting();
  nxr::observer::ResetForTesting();
  device_ = std::make_unique<fake::Device>(guest_, profile_);
  device_->copy_dest_info = (6u << 7) | 2;  // k_8_8_8_8, 8-in-32, no exponent bias
  fake::D3D::dev = device_.get();
  // The middle of the block, which leaves room on both sides: callees grow the stack downwards,
  // and the caller's frame is written above.
  stack_ = guest_.memory.AllocVirtual(0x1000) + 0x800;
  // The caller's frame: back chain at r1, its saved return address 8 below.
  guest_.SetWord(stack_, stack_ + 0x100);
  guest_.SetWord(stack_ + 0x100 - 8, 0x82001234);
  colour_surface_ = device_->MakeSurface(kWidth, 0, kWidth, kHeight);
  // Tile 0x100 (256) is well past the 12 tiles of the colour surface, so the two do not overlap in
  // EDRAM.
  depth_surface_ = device_->MakeSurface(kWidth, kDepthEdramBase, kWidth, kHeight);
  // GuestAlloc's 4 KiB alignment is needed here, as TextureObject drops the low 12 address bits.
  // The width of 128 is a multiple of 32, so rows need no padding and four bytes per texel are
  // enough.
  front_buffer_address_ = GuestAlloc(kWidth * kHeight * 4);
  front_buffer_ = TextureObject(k_8_8_8_8, front_buffer_address_, kWidth, kHeight);
}

// The hooks and the renderer go before the base fixture is taken down. The settings are global and
// outlive the test, so the values that Start changed are put back. The static device pointer is
// cleared because device_ dies with the fixture.
void FrameTest::TearDown() {
  nxr::renderer::ResetForTesting();
  nxr::testing_support::ResetInterceptionForTesting();
  nxr::renderer::ResetCaptureForTesting();
  fake::D3D::dev = nullptr;
  nxr::ResolutionScaleSetting() = 0.0;
  nxr::FillScreenSetting() = true;
  RendererTest::TearDown();
}

// Both settings are written before Initialize. A false result means there is no window or no
// renderer, and the test should stop there, since the failure recorded here is not fatal.
bool FrameTest::Start() {
  // The front buffer is shown as it is: one window pixel per texel.
  nxr::ResolutionScaleSetting() = 1.0;
  nxr::FillScreenSetting() = false;
  if (!OpenWindow(kWidth, kHeight)) return false;
  const bool on = nxr::Initialize(profile_, &graphics_, window_.get(), std::filesystem::path());
  EXPECT_TRUE(on) << "the renderer did not start";
  // What was allocated up to here, such as the front buffer, lasts for the whole test. Guest
  // memory taken later is given back by the next BeginFrame, so a texture made between Start and
  // BeginFrame must not be used after it.
  frame_scratch_ = device_->ScratchMark();
  return on;
}

// Arguments go into r3 and upwards in order, and f1 carries the one float argument. The context
// starts from zero on each call, so no register leaks from an earlier one, and what the call
// leaves stays in ctx_ until the next. The list length is not checked; the calling convention
// passes arguments in r3 to r10, which is eight.
void FrameTest::Call(uint8_t id, std::initializer_list<uint32_t> args, double f1) {
  ctx_ = PPCContext{};
  ctx_.r[1].u64 = stack_;
  uint32_t i = 0;
  for (uint32_t a : args) ctx_.r[3 + i++].u64 = a;
  ctx_.f[1].f64 = f1;
  ctx_.lr.u64 = 0x82100000;
  fake::Table().Call(fake::AddressOf(id), ctx_, guest_.base);
}

// The block is scratch memory, valid until the next BeginFrame. Used inside an argument list, it
// is filled before Call runs.
uint32_t FrameTest::Words(std::initializer_list<uint32_t> words) {
  const uint32_t a = device_->Alloc(4 * uint32_t(words.size()));
  uint32_t i = 0;
  for (uint32_t w : words) guest_.SetWord(a + 4 * i++, w);
  return a;
}

uint32_t FrameTest::FloatWords(std::initializer_list<float> values) {
  const uint32_t a = device_->Alloc(4 * uint32_t(values.size()));
  uint32_t i = 0;
  for (float v : values) guest_.SetWord(a + 4 * i++, Bits(v));
  return a;
}

// The programs are assembled once, at first use, and stay for the whole process, so the references
// remain valid. An unknown name fails the test but still returns an empty program, which lets the
// caller carry on.
const ucode_test::Program& FrameTest::Program(const std::string& name) {
  static const std::map<std::string, ucode_test::Program> programs = ucode_test::Assemble(kPrograms);
  auto it = programs.find(name);
  if (it == programs.end()) {
    ADD_FAILURE() << "no program " << name;
    static const ucode_test::Program none;
    return none;
  }
  return it->second;
}

// Each call makes a new copy of the microcode and a new object in scratch memory.
uint32_t FrameTest::Shader(const std::string& name) {
  const ucode_test::Program& p = Program(name);
  const uint32_t words = uint32_t(p.dwords.size());
  const uint32_t code = device_->Alloc(4 * words);
  // The assembler's dwords are as guest memory holds them.
  std::memcpy(guest_.Host(code), p.dwords.data(), 4 * words);
  // The mask turns the guest address into a physical one: 0xA0012000 becomes 0x00012000.
  return Words({code & 0x1FFFFFFF, words});
}

uint32_t FrameTest::TextureObject(uint32_t format, uint32_t address, uint32_t width, uint32_t height, bool tiled,
                                  uint32_t endian, uint32_t pitch) {
  uint32_t w[6] = {};
  // Without a pitch the width is rounded up to units of 32 texels: 128 and 100 both give 4. A
  // pitch that is given goes into the field as it is.
  const uint32_t p = pitch ? pitch : (width + 31) / 32;
  w[0] = 2u | (p & 0x1FF) << 22 | uint32_t(tiled) << 31;
  // Format and endianness share the word with the address and take its low 12 bits, hence the 4
  // KiB alignment.
  w[1] = (format & 0x3F) | (endian & 3) << 6 | (address & 0x1FFFF000u);
  // Sizes are stored less one in 13 bits each, so they run from 1 to 8192. A size of 0 would wrap
  // and spill into the other bits. 128x96 gives 127 | 95 << 13 = 0xBE07F.
  w[2] = (width - 1) | (height - 1) << 13;
  w[3] = 0x688u << 1;  // x, y, z, w
  w[5] = 1u << 9;      // two-dimensional
  return device_->MakeTexture(w);
}

// The memory is given back before anything is allocated, so the shaders and constants below belong
// to the new frame. The shaders are made again each time because their old copies are gone.
void FrameTest::BeginFrame(const std::string& pixel_program, bool with_depth) {
  device_->Rewind();
  device_->ReleaseScratch(frame_scratch_);
  Call(nxr::kSetRenderTarget, {device_->address, 0, colour_surface_});
  Call(nxr::kSetDepthStencilSurface, {device_->address, with_depth ? depth_surface_ : 0});
  const float half_w = kWidth / 2.0f, half_h = kHeight / 2.0f;
  // Pairs of scale and offset for x, y and z. The negative y scale turns clip space upside down: y
  // = 1 lands on row -48 + 48 = 0. An x of -0.75 lands on 64 * -0.75 + 64 = 16, which undoes
  // PixelRectangle.
  Call(nxr::kSetViewport, {device_->address, FloatWords({half_w, half_w, -half_h, half_h, 1.0f, 0.0f})});
  Call(nxr::kSetVertexShader, {device_->address, Shader("vs")});
  SetPixelProgram(pixel_program);
  SetRegister(reg::RB_MODECONTROL, 4);  // colour and depth
  SetRegister(reg::RB_COLOR_MASK, 0xF);
  SetRegister(reg::RB_BLENDCONTROL0, 0x00010001);  // one, zero: no blending
  SetRegister(reg::RB_COLORCONTROL, 0);
  SetRegister(reg::RB_DEPTHCONTROL, 0);
  // Also ends the culling and strip restart that DrawRestartedStrips turns on, which would
  // otherwise stay for later frames.
  SetRegister(reg::PA_SU_SC_MODE_CNTL, 0);
  SetRegister(reg::PA_CL_VTE_CNTL, 0x43F);
  // Pixel centres at half-pixel positions: a rectangle from pixel edge to
  // pixel edge samples its texels at their centres.
  SetRegister(reg::PA_SU_VTX_CNTL, 1);
  SetRegister(reg::PA_SC_WINDOW_SCISSOR_TL, 0x80000000u);
  SetRegister(reg::PA_SC_WINDOW_SCISSOR_BR, (kHeight << 16) | kWidth);
  SetRegister(reg::PA_SC_SCREEN_SCISSOR_BR, (kHeight << 16) | kWidth);
  // The fields hold the highest register number: the vertex program uses r0 to r3, the texture
  // program r0 to r2. A program with more registers needs larger values.
  SetRegister(reg::SQ_PROGRAM_CNTL, 3 | (2u << 8));  // 4 vertex and 3 pixel shader registers
  SetRegister(reg::VGT_MAX_VTX_INDX, 0xFFFFFF);
}

void FrameTest::SetPixelProgram(const std::string& name) {
  Call(nxr::kSetPixelShader, {device_->address, Shader(name)});
}

// The colour bit is set in both cases; depth and stencil add 0x30, which makes 0x31. The colour
// goes by guest address and z in f1, and z is passed even when depth is not cleared.
void FrameTest::Clear(const float c[4], bool depth, float z) {
  const uint32_t flags = 0x1 | (depth ? 0x30 : 0);
  Call(nxr::kClearF, {device_->address, flags, 0, FloatWords({c[0], c[1], c[2], c[3]}), 0, 0}, z);
}

namespace {
// Big-endian floats of the vertices.
void WriteVertices(fake::Guest& guest, uint32_t address, const std::vector<Vertex>& vertices) {
  // The copy below takes a vertex as 12 floats without padding, and the draws and the vertex
  // program use the same 48 bytes as stride.
  static_assert(sizeof(Vertex) == 48);
  for (size_t i = 0; i < vertices.size(); ++i) {
    float f[12];
    std::memcpy(f, &vertices[i], sizeof(f));
    for (uint32_t k = 0; k < 12; ++k) guest.SetWord(address + uint32_t(i) * 48 + 4 * k, Bits(f[k]));
  }
}
}  // namespace

// The vertices stay in scratch memory until the next BeginFrame, so the draw may still read them
// after this returns.
void FrameTest::DrawUP(const std::vector<Vertex>& vertices, uint32_t primitive) {
  const uint32_t data = device_->Alloc(uint32_t(vertices.size()) * 48);
  WriteVertices(guest_, data, vertices);
  Call(nxr::kDrawVerticesUP, {device_->address, primitive, uint32_t(vertices.size()), data, 48});
}

void FrameTest::DrawIndexed(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices,
                            uint32_t primitive) {
  const uint32_t data = device_->Alloc(uint32_t(vertices.size()) * 48);
  WriteVertices(guest_, data, vertices);
  const uint32_t index_data = device_->Alloc(uint32_t(indices.size()) * 2);
  for (size_t i = 0; i < indices.size(); ++i) {
    uint8_t* p = guest_.Host(index_data + uint32_t(i) * 2);
    p[0] = uint8_t(indices[i] >> 8);  // big-endian, as the game writes them
    p[1] = uint8_t(indices[i]);
  }
  // The stream: vertex fetch constant 95 (slot 31, words 4 and 5), as the
  // device's SetStreamSource keeps it; the indices as SetIndices does.
  fake::Device& d = *device_;
  // A slot is six words (24 bytes) and holds three vertex fetch constants of two words each.
  // Constant 95 is 31 * 3 + 2, the last pair of slot 31, at byte offsets 16 and 20.
  const uint32_t slot31 = d.Field(d.p.fetch_constants) + 24 * 31;
  guest_.SetWord(slot31 + 16, (data & 0x1FFFFFFF) | 3);
  // The size in bytes is a multiple of 48, so its low two bits are free for the flag: four
  // vertices give 192 | 2 = 194.
  guest_.SetWord(slot31 + 20, (uint32_t(vertices.size()) * 48) | 2);
  // The words above were written straight into the device's memory, past any call that would note
  // the change, so the slot is marked by hand before the draw.
  d.MarkFetchDirty(31);
  guest_.SetWord(d.Field(d.p.index_buffer), index_data & 0x1FFFFFFF);
  Call(nxr::kDrawIndexedVertices, {device_->address, primitive, 0, 0, uint32_t(indices.size())});
}

// The "texture" program samples slot 0.
void FrameTest::SetTexture(uint32_t slot, uint32_t texture_object) {
  Call(nxr::kSetTexture, {device_->address, slot, texture_object});
}

void FrameTest::Resolve(uint32_t texture_object) {
  Call(nxr::kResolve, {device_->address, 0, 0, texture_object, 0, 0, 0, 0});
}

// The count is taken first, to tell a new picture from one left by an earlier frame. A missing
// present is recorded as a failure, but the last picture is still returned. The result is a
// reference, so copy a picture that must outlast the next Present.
const Picture& FrameTest::Present() {
  const int before = Presents();
  Resolve(front_buffer_);
  Call(nxr::kPresent, {device_->address, front_buffer_});
  // With the record thread the present runs there, and the frame's commands
  // return without waiting for it: the picture is there once it has run.
  if (nxr::renderer::G().device) nxr::renderer::G().device->record_queue->Flush();
  EXPECT_EQ(Presents(), before + 1) << "the frame was not presented";
  return LastPicture();
}

void FrameTest::ExpectPicture(const std::string& name, const Picture& got, const Picture& expected,
                              uint32_t tolerance, uint32_t allowed) {
  // A size mismatch ends only this function, before any texel is read out of range; the calling
  // test goes on.
  ASSERT_EQ(got.width, expected.width) << name;
  ASSERT_EQ(got.height, expected.height) << name;
  Picture diff = Filled(got.width, got.height, Rgba(0, 0, 0));
  uint32_t outside = 0, worst = 0;
  std::string first;
  for (uint32_t y = 0; y < got.height; ++y) {
    for (uint32_t x = 0; x < got.width; ++x) {
      const uint32_t d = ChannelDifference(got.at(x, y), expected.at(x, y));
      // The tolerance itself still passes. Texels beyond it are counted and drawn in the diff even
      // when `allowed` covers them.
      if (d <= tolerance) continue;
      ++outside;
      worst = std::max(worst, d);
      // The offset of 64 keeps small differences visible on black: 1 gives grey 65, and 191 or
      // more gives white.
      const uint8_t level = uint8_t(std::min<uint32_t>(255, 64 + d));
      diff.texels[size_t(y) * got.width + x] = Rgba(level, level, level);
      if (first.empty()) {
        first = fmt::format(" (first at {}, {}: got {:08X}, expected {:08X}, in ABGR)", x, y, got.at(x, y),
                            expected.at(x, y));
      }
    }
  }
  EXPECT_LE(outside, allowed) << name << ": " << outside << " texels differ by more than " << tolerance
                              << " (at most " << worst << ")" << first;
  if (outside > allowed) {
    SavePicture(name + " expected", expected);
    SavePicture(name + " got", got);
    SavePicture(name + " diff", diff);
  }
}

// The expected picture repeats the pixel numbers of the draws, so change both together. The
// rectangles lie on whole pixel edges, which allows an exact comparison. Needs the "colour"
// program bound.
Picture DrawRectangles(FrameTest& f) {
  constexpr uint32_t W = FrameTest::kWidth, H = FrameTest::kHeight;
  f.Clear(kBlue);
  f.DrawUP(PixelRectangle(16, 16, 64, 48, kRed));
  f.DrawUP(PixelRectangle(80, 40, 120, 90, kGreen));
  Picture p = Filled(W, H, Rgba(0, 0, 255));
  FillRect(p, 16, 16, 64, 48, Rgba(255, 0, 0));
  FillRect(p, 80, 40, 120, 90, Rgba(0, 255, 0));
  return p;
}

Picture DrawRestartedStrips(FrameTest& f) {
  constexpr uint32_t W = FrameTest::kWidth, H = FrameTest::kHeight;
  f.Clear(kBlue);
  std::vector<Vertex> vertices;
  for (const auto& r : {std::array<uint32_t, 4>{8, 8, 56, 40}, std::array<uint32_t, 4>{64, 48, 120, 88}}) {
    // Of the six list vertices, 3 and 5 are repeats; the four kept are in strip order.
    const std::vector<Vertex> q = PixelRectangle(r[0], r[1], r[2], r[3], kGreen);
    // Top left, top right, bottom left, bottom right.
    vertices.insert(vertices.end(), {q[0], q[1], q[2], q[4]});
  }
  // Strips restart at the reset index; back faces culled, clockwise front.
  f.SetRegister(reg::PA_SU_SC_MODE_CNTL, (1u << 21) | 4 | 2);
  f.SetRegister(reg::VGT_MULTI_PRIM_IB_RESET_INDX, 0xFFFF);
  // After the restart, vertex 4 begins a new strip with the clockwise triangle 4, 5, 6. Counted on
  // from the first strip it would sit at position 5, an odd one, where the winding is reversed.
  f.DrawIndexed(vertices, {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7}, 6);
  Picture p = Filled(W, H, Rgba(0, 0, 255));
  FillRect(p, 8, 8, 56, 40, Rgba(0, 255, 0));
  FillRect(p, 64, 48, 120, 88, Rgba(0, 255, 0));
  return p;
}

}  // namespace frames
