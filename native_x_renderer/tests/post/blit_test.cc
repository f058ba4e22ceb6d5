// The Blitter on lavapipe: copies with their options, multisample resolves,
// bilinear and box reductions, the console's depth and stencil packing, fills,
// and what a declined or failed blit does (and does not do).
#include <bit>
#include <cmath>
#include <cstring>

#include "blit/blitter.h"
#include "fsv_test/resident_memory.h"
#include "glsl/compile_glsl.h"
#include "post/pass.h"
#include "post_fixture.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;
using post_test::Rgba;

class BlitterTest : public post_test::PostTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as it provides the device_ the blitter is initialised
    // with.
    PostTest::SetUp();
    ASSERT_TRUE(blitter_.Initialize(device_));
  }

  // A texture of RGBA16F texels from floats (4 per texel).
  RefCntAutoPtr<ITexture> Half4(uint32_t w, uint32_t h, const std::vector<float>& rgba) {
    std::vector<uint16_t> texels(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) texels[i] = post_test::FloatToHalf(rgba[i]);
    return MakeTexture(w, h, TEX_FORMAT_RGBA16_FLOAT, texels.data(), BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  }

  // Writes a different colour (or depth) into each sample of a multisampled
  // target: one draw per sample, each writing only its own sample.
  void FillSamples(ITexture* target, bool depth, const std::vector<float>& values) {
    // The colour and depth shaders differ in their output alone. Shifting 1 by the sample's index
    // leaves one bit in the coverage mask, so a draw reaches that sample and leaves the rest as
    // they were.
    std::string ps = std::string("#version 450\n") +
                     "layout(push_constant) uniform Sample { vec4 value; int index; } pc;\n" +
                     (depth ? "" : "layout(location = 0) out vec4 out_color;\n") + "void main() {\n" +
                     "  gl_SampleMask[0] = 1 << pc.index;\n" +
                     (depth ? "  gl_FragDepth = pc.value.x;\n" : "  out_color = pc.value;\n") + "}\n";
    std::string vs = std::string("#version 450\n") + kFullScreenTriangleGlsl +
                     "void main() { gl_Position = FullScreenPosition(); }\n";
    auto v = MakeShader(device_, 0, vs, "samples VS");
    auto p = MakeShader(device_, 1, ps, "samples PS");
    ASSERT_TRUE(v && p);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "samples";
    // A mutable variable belongs to the resource binding, which is where the loop below looks up
    // "pc" by name. Static ones belong to the pipeline.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pVS = v;
    ci.pPS = p;
    const TEXTURE_FORMAT format = target->GetDesc().Format;
    if (depth) {
      ci.GraphicsPipeline.DSVFormat = format;
      ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = true;
      ci.GraphicsPipeline.DepthStencilDesc.DepthWriteEnable = true;
      // The target's old contents are undefined, so the test must pass whatever is stored there
      // for the new depth to be written.
      ci.GraphicsPipeline.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_ALWAYS;
    } else {
      ci.GraphicsPipeline.NumRenderTargets = 1;
      ci.GraphicsPipeline.RTVFormats[0] = format;
      // Depth testing is on by default, and no depth target is bound for a colour fill.
      ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    }
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    // The pipeline's sample count has to match that of the target it draws into.
    ci.GraphicsPipeline.SmplDesc.Count = uint8_t(target->GetDesc().SampleCount);
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    ITextureView* view = target->GetDefaultView(depth ? TEXTURE_VIEW_DEPTH_STENCIL : TEXTURE_VIEW_RENDER_TARGET);
    if (depth)
      context_->SetRenderTargets(0, nullptr, view, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    else
      context_->SetRenderTargets(1, &view, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const TextureDesc& td = target->GetDesc();
    Viewport vp(0, 0, float(td.Width), float(td.Height));
    context_->SetViewports(1, &vp, td.Width, td.Height);
    Rect sc(0, 0, int32_t(td.Width), int32_t(td.Height));
    context_->SetScissorRects(1, &sc, td.Width, td.Height);
    context_->SetPipelineState(pso);
    // `values` must hold one float per sample for depth, or four per sample for colour, as nothing
    // here checks its length.
    for (size_t i = 0; i < td.SampleCount; ++i) {
      // The layout mirrors the shader's push constants: four floats and an int, the five 32-bit
      // values passed to SetInlineConstants.
      struct {
        float value[4];
        int32_t index;
      } pc{};
      if (depth) {
        pc.value[0] = values[i];
      } else {
        std::memcpy(pc.value, &values[i * 4], 16);
      }
      pc.index = int32_t(i);
      srb->GetVariableByName(SHADER_TYPE_PIXEL, "pc")->SetInlineConstants(&pc, 0, 5);
      context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context_->Draw(DrawAttribs(3));
    }
  }

  // kDepth of a depth view into a float target, read back (red = depth).
  Picture DepthOf(ITexture* depth) {
    const TextureDesc& d = depth->GetDesc();
    auto out = MakeTarget(d.Width, d.Height, TEX_FORMAT_R32_FLOAT);
    EXPECT_TRUE(blitter_.Blit(context_, depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), kDepth,
                              {0, 0, int32_t(d.Width), int32_t(d.Height)},
                              out->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, d.Width, d.Height}, {}));
    return ReadBack(out);
  }

  // No initial data is given, so the contents are undefined until a test fills them.
  RefCntAutoPtr<ITexture> MakeDepth(uint32_t w, uint32_t h, TEXTURE_FORMAT format, uint32_t samples = 1) {
    return MakeTexture(w, h, format, nullptr, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE, "test depth", samples);
  }

  Blitter blitter_;
};

TEST_F(BlitterTest, ColourCopiesApplyTheirOptions) {
  // One texel, copied by kColor or stretched by kScaled into a 1x1 target.
  struct Case {
    const char* name;
    BlitKind kind;
    std::vector<float> texel;
    BlitOptions options;
    Rgba expected;
  };
  BlitOptions swap;
  swap.swap_red_blue = true;
  BlitOptions doubled;
  // The factor applies to alpha as well, which is why the expected alpha goes from 0.5 to 1.
  doubled.colour_factor = 2.0f;
  BlitOptions guest_2bit;
  // The guest range runs from 0 to 31.875, so 40 and -1 are clamped. Alpha is kept in 2 bits
  // unless alpha_2bit is cleared: 0.5 x 3 = 1.5 rounds to 2, giving 2/3.
  guest_2bit.guest_float_target = true;
  BlitOptions guest_host;
  guest_host.guest_float_target = true;
  guest_host.alpha_2bit = false;
  BlitOptions swizzled;  // (blue, green, red, 1)
  // A selector takes three bits, with red's in the lowest. 2, 1 and 0 pick the source's blue,
  // green and red, and 5 is the constant 1, which replaces the texel's alpha of 0.
  swizzled.swizzle = 2 | 1 << 3 | 0 << 6 | 5 << 9;
  BlitOptions zeroed;  // (0, 1, 0, 1) from the selectors 4, 5, 6, 7
  // Selectors 4 and 6 both give 0, and 5 and 7 both give 1.
  zeroed.swizzle = 4 | 5 << 3 | 6 << 6 | 7 << 9;
  const Case cases[] = {
      {"plain copy", kColor, {0.25f, 0.5f, 0.75f, 1.0f}, {}, {0.25f, 0.5f, 0.75f, 1.0f}},
      {"red and blue swapped", kColor, {0.25f, 0.5f, 0.75f, 1.0f}, swap, {0.75f, 0.5f, 0.25f, 1.0f}},
      {"colour factor", kColor, {0.25f, 0.5f, 0.75f, 0.5f}, doubled, {0.5f, 1.0f, 1.5f, 1.0f}},
      {"guest range, alpha in 2 bits", kColor, {40.0f, -1.0f, 2.0f, 0.5f}, guest_2bit, {31.875f, 0.0f, 2.0f, 2.0f / 3}},
      {"guest range, alpha at host precision", kColor, {40.0f, 0.0f, 2.0f, 0.4f}, guest_host,
       {31.875f, 0.0f, 2.0f, 0.4f}},
      {"swizzle", kScaled, {0.25f, 0.5f, 0.75f, 0.0f}, swizzled, {0.75f, 0.5f, 0.25f, 1.0f}},
      {"constant selectors", kScaled, {0.25f, 0.5f, 0.75f, 0.3f}, zeroed, {0.0f, 1.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    auto source = Half4(1, 1, c.texel);
    // A half-float target keeps results above 1, such as 1.5 and 31.875, which an 8-bit one would
    // cut off.
    auto target = MakeTarget(1, 1, TEX_FORMAT_RGBA16_FLOAT);
    ASSERT_TRUE(blitter_.Blit(context_, source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), c.kind, {0, 0, 1, 1},
                              target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 1, 1}, c.options))
        << c.name;
    EXPECT_TRUE(Near(ReadBack(target).at(0, 0), c.expected, 0.004f)) << c.name;
  }
}

TEST_F(BlitterTest, OffsetCopyReadsFromTheSourceRectangleAndClampsOutsideIt) {
  // Texel (x, y) of the 8 x 4 source holds red = x / 8, green = y / 4.
  auto source = MakeRgba8(8, 4, [](uint32_t x, uint32_t y) { return 0xFF000000u | (y * 64) << 8 | x * 32; },
                          BIND_SHADER_RESOURCE);
  auto target = MakeTarget(8, 8, TEX_FORMAT_RGBA8_UNORM);
  // Blue appears nowhere in the source, so a texel that is still blue was not drawn.
  Clear(target, 0, 0, 1, 1);
  ITextureView* src = source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  // Source (2, 1) lands at target (5, 3); the rectangle reaches past the
  // source's right and bottom edges, which repeat the last texel.
  ASSERT_TRUE(blitter_.Blit(context_, src, kColor, {2, 1, 3, 5}, rtv, {5, 3, 3, 5}, {}));
  Picture p = ReadBack(target);
  // Target (5, 3) reads source (2, 1): red 2 x 32 = 64 and green 1 x 64 = 64.
  EXPECT_TRUE(Near(p.at(5, 3), post_test::Unpack(0xFF000000u | 64 << 8 | 64), 0.002f));
  // Two texels right and one down of the corner, this reads source (4, 2), which holds 128 in both
  // channels.
  EXPECT_TRUE(Near(p.at(7, 4), post_test::Unpack(0xFF000000u | 128 << 8 | 128), 0.002f));
  // The offset leads to source (4, 5). Row 5 is clamped to row 3, so green is 3 x 64 = 192 and red
  // stays 4 x 32 = 128.
  EXPECT_TRUE(Near(p.at(7, 7), post_test::Unpack(0xFF000000u | 192 << 8 | 128), 0.002f)) << "clamped to the last row";
  EXPECT_TRUE(Near(p.at(4, 3), {0, 0, 1, 1}, 0.002f)) << "outside the target rectangle: untouched";
  EXPECT_TRUE(Near(p.at(5, 2), {0, 0, 1, 1}, 0.002f)) << "outside the target rectangle: untouched";
  // A source rectangle wholly outside the texture reads its nearest texel.
  ASSERT_TRUE(blitter_.Blit(context_, src, kColor, {1000, -50, 1, 1}, rtv, {0, 0, 1, 1}, {}));
  // Column 1000 clamps to 7 and row -50 to 0. That texel has red 7 x 32 = 0xE0 and green 0.
  EXPECT_TRUE(Near(ReadBack(target).at(0, 0), post_test::Unpack(0xFF0000E0u), 0.002f));
}

TEST_F(BlitterTest, MultisampleResolvesPickOrAverageSamples) {
  auto colour = MakeTarget(2, 2, TEX_FORMAT_RGBA16_FLOAT, 4);
  ASSERT_TRUE(colour);
  // The reds 0.1, 0.2, 0.3 and 0.6 average to 0.3. Sample 2 alone has that value too, so it is the
  // sample 3 case that tells picking from averaging.
  FillSamples(colour, false, {0.1f, 0, 0, 1, 0.2f, 0, 0, 1, 0.3f, 0, 0, 1, 0.6f, 0, 0, 1});
  auto depth = MakeDepth(2, 2, TEX_FORMAT_D32_FLOAT, 4);
  ASSERT_TRUE(depth);
  // These depths are exact in binary, so a wrong sample cannot pass for a rounding error.
  FillSamples(depth, true, {0.125f, 0.25f, 0.5f, 0.75f});
  struct Case {
    const char* name;
    BlitKind kind;
    // `samples` is the count the caller claims and `sample` the one to read. For colour, -1 asks
    // for the average; for depth it reads sample 0, so depths are not mixed.
    int32_t samples, sample;
    float expected;
  } cases[] = {
      {"colour, all samples averaged", kColorMsaa, 4, -1, 0.3f},
      {"colour, sample 2 alone", kColorMsaa, 4, 2, 0.3f},
      {"colour, sample 3 alone", kColorMsaa, 4, 3, 0.6f},
      {"colour, no samples counts as one", kColorMsaa, 0, -1, 0.1f},
      {"colour, a sample past the last reads the last", kColorMsaa, 4, 7, 0.6f},
      {"colour, more samples than the texture has: its own", kColorMsaa, 16, -1, 0.3f},
      {"depth, -1 reads sample 0", kDepthMsaa, 4, -1, 0.125f},
      {"depth, sample 2", kDepthMsaa, 4, 2, 0.5f},
      {"depth, a sample past the last reads the last", kDepthMsaa, 4, 9, 0.75f},
  };
  for (const Case& c : cases) {
    ITexture* source = c.kind == kColorMsaa ? colour.RawPtr() : depth.RawPtr();
    auto target = MakeTarget(2, 2, TEX_FORMAT_RGBA16_FLOAT);
    BlitOptions o;
    o.samples = c.samples;
    o.sample = c.sample;
    ASSERT_TRUE(blitter_.Blit(context_, source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), c.kind, {0, 0, 2, 2},
                              target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 2, 2}, o))
        << c.name;
    Rgba got = ReadBack(target).at(1, 1);
    // Dividing by a claimed count of 0 would give a value that is not finite, which is what
    // treating it as one sample prevents.
    EXPECT_TRUE(std::isfinite(got.r)) << c.name;
    EXPECT_NEAR(got.r, c.expected, 0.002f) << c.name;
  }
}

TEST_F(BlitterTest, BoxReductionTakesTwoByTwoTapsAtAQuarterAndOneTapBelowTwice) {
  // Every fourth texel of every fourth row is white: a 4 x 4 footprint holds
  // one white texel in sixteen.
  auto source = MakeRgba8(1280, 720, [](uint32_t x, uint32_t y) { return (x % 4 == 0 && y % 4 == 0) ? ~0u : 0xFF000000u; },
                          BIND_SHADER_RESOURCE);
  ITextureView* src = source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  auto quarter_box = MakeTarget(320, 180, TEX_FORMAT_RGBA16_FLOAT);
  auto quarter_scaled = MakeTarget(320, 180, TEX_FORMAT_RGBA16_FLOAT);
  ASSERT_TRUE(blitter_.Blit(context_, src, kBox, {0, 0, 1280, 720}, quarter_box->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                            {0, 0, 320, 180}, {}));
  ASSERT_TRUE(blitter_.Blit(context_, src, kScaled, {0, 0, 1280, 720},
                            quarter_scaled->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 320, 180}, {}));
  Picture box = ReadBack(quarter_box);
  Picture scaled = ReadBack(quarter_scaled);
  // A bilinear tap placed between four texels averages them, so 2 x 2 taps take in the 16 texels
  // of the footprint. One of them is white, giving 1 / 16 = 0.0625.
  EXPECT_NEAR(box.at(100, 50).r, 1.0f / 16, 0.002f) << "2 x 2 bilinear taps cover the whole footprint";
  EXPECT_NEAR(scaled.at(100, 50).r, 0.0f, 0.002f) << "one bilinear tap between texels 1 and 2 misses it";
  // 1280 x 720 into 1000 x 562: footprint 1.28, one tap, the same as kScaled.
  auto near_box = MakeTarget(1000, 562, TEX_FORMAT_RGBA16_FLOAT);
  // Both kinds draw the same reduction. With a footprint below 2 they should agree texel for
  // texel, so kScaled serves as the reference for kBox.
  auto near_scaled = MakeTarget(1000, 562, TEX_FORMAT_RGBA16_FLOAT);
  ASSERT_TRUE(blitter_.Blit(context_, src, kBox, {0, 0, 1280, 720}, near_box->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                            {0, 0, 1000, 562}, {}));
  ASSERT_TRUE(blitter_.Blit(context_, src, kScaled, {0, 0, 1280, 720},
                            near_scaled->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 1000, 562}, {}));
  Picture a = ReadBack(near_box), b = ReadBack(near_scaled);
  // The samples include the first and last row and column, where a difference in clamping at the
  // border would show.
  for (uint32_t y : {0u, 17u, 300u, 561u})
    for (uint32_t x : {0u, 3u, 501u, 999u}) EXPECT_TRUE(Near(a.at(x, y), b.at(x, y), 0.001f)) << x << "," << y;
  post_test::WritePng("blit_box_quarter", box);
}

TEST_F(BlitterTest, Depth20e4EncodingMatchesTheConsole) {
  // The format has 4 exponent bits above 20 mantissa bits. 1.0 is exponent 15 with an empty
  // mantissa, 0xF00000, and halving the value lowers the exponent by one: 0xE00000, then 0xD00000.
  // The largest value is just under 2, so 2.0 saturates to 0xFFFFFF, and negative input gives 0.
  struct Case {
    float value;
    uint32_t bits;
  } cases[] = {
      {1.0f, 0xF00000u}, {0.5f, 0xE00000u}, {0.25f, 0xD00000u}, {2.0f, 0xFFFFFFu},
      {1.9999990463f, 0xFFFFFFu}, {0.0f, 0u}, {-0.5f, 0u}, {-0.0f, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDepth20e4(c.value), c.bits) << c.value;
    // The two end patterns are left out of the round trip because several inputs share them: 2.0
    // decodes to slightly less than 2, and -0.5 to 0.
    if (c.bits != 0 && c.bits != 0xFFFFFFu) {
      EXPECT_EQ(DecodeDepth20e4(c.bits), c.value) << "round trip " << c.value;
    }
  }
  EXPECT_EQ(DecodeDepth20e4(0), 0.0f);
  // This float's 23 mantissa bits are 0x7FFFF3. Cutting three of them leaves 0xFFFFE with a
  // remainder of 3 out of 8, too small to round up into 0xFFFFFF.
  EXPECT_EQ(EncodeDepth20e4(std::bit_cast<float>(0x3FFFFFF3u)), 0xFFFFFEu) << "below the saturation pattern";
  // Denormal 20e4 values (exponent 0) decode to the small floats they stand for.
  for (uint32_t bits : {0x000001u, 0x000400u, 0x080000u, 0x0FFFFFu})
    EXPECT_EQ(EncodeDepth20e4(DecodeDepth20e4(bits)), bits) << std::hex << bits;
}

TEST_F(BlitterTest, DepthAndStencilArePackedAndUnpackedAsTheConsoleStoresThem) {
  auto ds = MakeDepth(4, 1, TEX_FORMAT_D32_FLOAT_S8X24_UINT);
  ASSERT_TRUE(ds);
  ITextureView* dsv = ds->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
  const float depths[4] = {1.0f, 0.5f, 0.25f, 0.0f};
  // Each texel gets its own depth and stencil through a one-texel rectangle, so mixing up
  // neighbours would show in the packed result.
  for (uint32_t x = 0; x < 4; ++x)
    ASSERT_TRUE(blitter_.FillDepthStencil(context_, dsv, {int32_t(x), 0, 1, 1}, true, depths[x], true, uint8_t(0xA0 + x)));
  // The default shader view of this format reads the depth. Stencil needs a view of its own in the
  // format that exposes the 8 stencil bits.
  TextureViewDesc sv;
  sv.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
  sv.Format = TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  RefCntAutoPtr<ITextureView> stencil;
  ds->CreateView(sv, &stencil);
  ASSERT_TRUE(stencil);
  for (bool float_depth : {true, false}) {
    auto packed = MakeTarget(4, 1, TEX_FORMAT_RGBA8_UNORM);
    BlitOptions o;
    o.stencil = stencil;
    o.depth_20e4 = float_depth;
    ASSERT_TRUE(blitter_.Blit(context_, ds->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), kDepthStencilPacked,
                              {0, 0, 4, 1}, packed->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 4, 1}, o));
    Picture p = ReadBack(packed);
    for (uint32_t x = 0; x < 4; ++x) {
      // The unsigned encoding scales by 2^24 - 1, so 0.5 becomes 8388607.5 and rounds to 8388608.
      const uint32_t d24 = float_depth ? EncodeDepth20e4(depths[x]) : uint32_t(std::lround(depths[x] * 16777215.0));
      const Rgba& t = p.at(x, 0);
      // Stencil is in red, and the 24 depth bits follow from the low byte in green to the high
      // byte in alpha. In the float encoding, depth 1.0 is 0xF00000 and puts 0xF0 in alpha with 0
      // in green and blue.
      EXPECT_EQ(std::lround(t.r * 255), 0xA0 + x) << "stencil " << x;
      EXPECT_EQ(uint32_t(std::lround(t.g * 255)) | uint32_t(std::lround(t.b * 255)) << 8 |
                    uint32_t(std::lround(t.a * 255)) << 16,
                d24)
          << "depth " << x << (float_depth ? " (20e4)" : " (unorm)");
    }
    // Unpacked into a depth target (tile scale 1 swaps each 80-pixel tile's
    // halves, so a 4-texel source is read at x + 40, clamped to texel 3;
    // read the halves back through a 160-texel-wide copy instead).
    auto wide = MakeTarget(160, 1, TEX_FORMAT_RGBA8_UNORM);
    // Packed texels 0 to 3 go to columns 0, 40, 80 and 120, one for each half of the two tiles.
    // These are the columns read after the halves are swapped.
    for (int32_t x = 0; x < 160; x += 40) {
      const int32_t from = x / 40;
      blitter_.Blit(context_, packed->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), kColor, {from, 0, 1, 1},
                    wide->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {x, 0, 1, 1}, {});
    }
    auto depth_out = MakeDepth(160, 1, TEX_FORMAT_D32_FLOAT);
    BlitOptions u;
    u.depth_20e4 = float_depth;
    ASSERT_TRUE(blitter_.Blit(context_, wide->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), kPackedToDepth,
                              {0, 0, 160, 1}, depth_out->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), {0, 0, 160, 1}, u));
    Picture d = DepthOf(depth_out);
    // Target x = 40k + 40 reads guest texel 40k (the other half of its tile).
    EXPECT_FLOAT_EQ(d.at(40, 0).r, depths[0]);
    // Target 0 reads column 40, which holds texel 1. In the second tile, 120 reads column 80 with
    // texel 2, and 80 reads column 120 with texel 3.
    EXPECT_FLOAT_EQ(d.at(0, 0).r, depths[1]);
    EXPECT_FLOAT_EQ(d.at(120, 0).r, depths[2]);
    EXPECT_FLOAT_EQ(d.at(80, 0).r, depths[3]);
  }
}

TEST_F(BlitterTest, PackedToDepthWithTileScaleTwoReadsTheOtherHalfOfItsTile) {
  // 320 texels at tile scale 2 are 160 guest pixels: two 80-pixel tiles. Texel
  // x carries the unsigned 24-bit depth x.
  auto source = MakeRgba8(320, 2, [](uint32_t x, uint32_t) { return (x & 0xFF) << 8 | (x >> 8) << 16; },
                          BIND_SHADER_RESOURCE);
  // The source has the depth's low byte in green and the next in blue: column 300 is 0x12C, stored
  // as 0x2C and 0x01. An 8-bit ramp alone could not tell 320 columns apart.
  auto depth = MakeDepth(320, 2, TEX_FORMAT_D32_FLOAT);
  BlitOptions o;
  // At scale 2 a tile is 160 texels wide, so its halves are 80 texels each.
  o.tile_scale = 2.0f;
  ASSERT_TRUE(blitter_.Blit(context_, source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), kPackedToDepth,
                            {0, 0, 320, 2}, depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), {0, 0, 320, 2}, o));
  Picture d = DepthOf(depth);
  // The cases take both ends of the halves. In the second tile, target 250 is 90 texels in, in the
  // right half, and so reads 250 - 80 = 170.
  struct Case {
    uint32_t target_x, texel;
  } cases[] = {{0, 80}, {79, 159}, {80, 0}, {159, 79}, {160, 240}, {250, 170}};
  for (const Case& c : cases)
    EXPECT_EQ(std::lround(d.at(c.target_x, 1).r * 16777215.0), long(c.texel)) << "target x " << c.target_x;
}

TEST_F(BlitterTest, FillsWriteColourDepthAndStencilInsideTheRectangleOnly) {
  auto target = MakeTarget(4, 4, TEX_FORMAT_RGBA8_UNORM);
  Clear(target, 0, 0, 0, 1);
  const float green[4] = {0, 1, 0, 1};
  // The rectangle is x, y, width, height, so it covers columns and rows 1 and 2. Texel (1, 2) is
  // inside it and (3, 3) just outside.
  ASSERT_TRUE(blitter_.FillColor(context_, target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {1, 1, 2, 2}, green));
  Picture p = ReadBack(target);
  EXPECT_TRUE(Near(p.at(1, 2), {0, 1, 0, 1}, 0.002f));
  EXPECT_TRUE(Near(p.at(3, 3), {0, 0, 0, 1}, 0.002f));

  auto depth_only = MakeDepth(4, 4, TEX_FORMAT_D32_FLOAT);
  ITextureView* dv = depth_only->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
  // The count is taken before the declined fill, to show that it returns before making a pipeline.
  const size_t before = blitter_.pipeline_count();
  EXPECT_FALSE(blitter_.FillDepthStencil(context_, dv, {0, 0, 4, 4}, false, 0.0f, true, 7))
      << "stencil only, on a format without stencil: nothing to do";
  EXPECT_EQ(blitter_.pipeline_count(), before);
  // Stencil is asked for again on the same format, but now with depth. The stencil part is
  // dropped, the depth is written and the call succeeds.
  ASSERT_TRUE(blitter_.FillDepthStencil(context_, dv, {0, 0, 4, 4}, true, 1.0f, true, 7));
  // This covers columns 2 and 3 alone, so the 1.0 written before must survive at column 0.
  ASSERT_TRUE(blitter_.FillDepthStencil(context_, dv, {2, 0, 2, 4}, true, 0.375f, false, 0));
  Picture d = DepthOf(depth_only);
  EXPECT_FLOAT_EQ(d.at(0, 0).r, 1.0f);
  EXPECT_FLOAT_EQ(d.at(3, 3).r, 0.375f);
}

TEST_F(BlitterTest, FrameAfterFrameTheWindowsBlitsHoldNoMemory) {
  // A 1280x720 frame blitted scaled and through the gamma ramp, as the
  // window's present does, frame after frame: the process stays the size it
  // was after the first frames. (Drawn with the swizzle computed from the
  // constants, lavapipe grew it by about 390 KB a frame.)
  std::vector<uint32_t> texels(1280 * 720, 0xFF2040C0u);
  auto frame = MakeTexture(1280, 720, TEX_FORMAT_RGBA8_UNORM, texels.data(), BIND_SHADER_RESOURCE, "frame");
  auto window = MakeTexture(1280, 720, TEX_FORMAT_RGBA8_UNORM, texels.data(), BIND_RENDER_TARGET, "window");
  // The ramp's contents do not matter here, since the test measures memory and does not look at
  // the picture.
  const uint32_t ramp_texels[256 * 4] = {};
  auto ramp = MakeTexture(256, 4, TEX_FORMAT_R32_UINT, ramp_texels, BIND_SHADER_RESOURCE, "ramp");
  ASSERT_TRUE(frame && window && ramp);
  ITextureView* source = frame->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* target = window->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  BlitOptions gamma;
  gamma.ramp = ramp->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(blitter_.Blit(context_, source, kScaled, {0, 0, 1280, 720}, target, {0, 0, 1280, 720}, {}));
      ASSERT_TRUE(blitter_.Blit(context_, source, kGamma, {0, 0, 1280, 720}, target, {0, 0, 1280, 720}, gamma));
      // Submitting, ending the frame and waiting for the device lets finished work be released, so
      // that memory still in flight is not counted as growth.
      context_->Flush();
      context_->FinishFrame();
      context_->WaitForIdle();
    }
  };
  // The first frames create the pipelines and fill the allocators' pools. Measuring before them
  // would count that one-time growth as a leak.
  frames(50);
  const uint64_t warm = fsvtest::HeldBytes();
  frames(300);
  const uint64_t after = fsvtest::HeldBytes();
  // A reading of 0 would mean that nothing was measured, and the comparison below would have no
  // meaning.
  ASSERT_GT(warm, 0u);
  // 16 MiB over 300 frames allows about 55 KB a frame. Growth of 390 KB a frame would come to well
  // over 100 MB.
  EXPECT_LT(after, warm + (16u << 20)) << "grew by " << (after - warm) / 1024 << " KB over 300 frames";
}

TEST_F(BlitterTest, DeclinedBlitsDrawNothingAndMakeNoPipeline) {
  auto source = MakeRgba8(2, 2, [](uint32_t, uint32_t) { return ~0u; }, BIND_SHADER_RESOURCE);
  auto target = MakeTarget(2, 2, TEX_FORMAT_RGBA8_UNORM);
  // The target starts at zero and the source is white, so any draw that slipped through would show
  // in the final read.
  Clear(target, 0, 0, 0, 0);
  ITextureView* src = source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  // Each case spoils one thing in a blit that would otherwise be drawn. All of them must be caught
  // before a pipeline is made, so the count stays at the 0 it has after SetUp.
  struct Case {
    const char* name;
    ITextureView* source;
    BlitKind kind;
    ITextureView* target;
    BlitTargetRect rect;
  } cases[] = {
      {"width 0", src, kColor, rtv, {0, 0, 0, 2}},
      {"height 0", src, kScaled, rtv, {0, 0, 2, 0}},
      {"no source", nullptr, kColor, rtv, {0, 0, 2, 2}},
      {"no target", src, kColor, nullptr, {0, 0, 2, 2}},
      {"gamma without a ramp", src, kGamma, rtv, {0, 0, 2, 2}},
      {"packing without a stencil view", src, kDepthStencilPacked, rtv, {0, 0, 2, 2}},
      {"a fill kind through Blit", src, kFillColor, rtv, {0, 0, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(blitter_.Blit(context_, c.source, c.kind, {0, 0, 2, 2}, c.target, c.rect, {})) << c.name;
    EXPECT_EQ(blitter_.pipeline_count(), 0u) << c.name;
  }
  const float red[4] = {1, 0, 0, 1};
  // Fills follow the same rule as blits: a height of 0 draws nothing and makes no pipeline.
  EXPECT_FALSE(blitter_.FillColor(context_, rtv, {0, 0, 2, 0}, red));
  EXPECT_EQ(blitter_.pipeline_count(), 0u);
  EXPECT_TRUE(Near(ReadBack(target).at(1, 1), {0, 0, 0, 0}, 0.0f));
}

TEST_F(BlitterTest, AFailedPipelineIsLoggedOnceAndNeverRetried) {
  auto refusing = MakeRefusingDevice();
  // The refused name is particular to one kind, target format and swizzle, so other blits on this
  // device still get their pipelines.
  refusing->refuse_pipeline = [](const std::string& name) { return name == "RizoreZAzazided blit 4/28/128"; };  // identity swizzle
  // The test needs its own Blitter, because the fixture's is already bound to the ordinary device.
  Blitter blitter;
  ASSERT_TRUE(blitter.Initialize(refusing));
  auto source = MakeRgba8(2, 2, [](uint32_t, uint32_t) { return ~0u; }, BIND_SHADER_RESOURCE);
  auto target = MakeTarget(2, 2, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* src = source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(blitter.Blit(context_, src, kScaled, {0, 0, 2, 2}, rtv, {0, 0, 2, 2}, {}));
  // The failure is stored under its key, so the second and third calls return false without asking
  // the device again, and the log holds one line rather than one per frame.
  EXPECT_EQ(refusing->refused, 1) << "tried once";
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] blit: no pipeline for source 4 and target format 28"), 1);
  // kColor has a different key from kScaled, so the stored failure does not stop it.
  EXPECT_TRUE(blitter.Blit(context_, src, kColor, {0, 0, 2, 2}, rtv, {0, 0, 2, 2}, {})) << "other keys still work";
}

}  // namespace
}  // namespace native_x_renderer
