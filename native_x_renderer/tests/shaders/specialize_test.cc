// Specialized pixel shaders: which system-constant dwords a shader reads,
// their replacement by constants, spirv-val, and on lavapipe the same colour
// as the generic shader given the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "Diligent/Vulkan.h"
#include "fixtures/spirv_tools.h"
#include "glsl/compile_glsl.h"
#include "shaders/specialize.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace spirv_test;

// This is the name of the block's variable, not of its type. Draw binds the buffer under the type
// name, XeSystemConstants.
const std::string kBlock = "xe_uniform_system_constants";

// Dword indices are byte offsets divided by 4: flags is 0, the first signs vector is 44 to 47 and
// the float is 68. main copies the signs vector as a whole, which makes it one four-dword load.
// The dword at byte 172 and the swizzles are declared but not read, so they must not be listed.
constexpr const char* kPixel = R"(#version 450
layout(set = 0, binding = 0, std140) uniform XeSystemConstants {
  layout(offset = 0) uint flags;
  layout(offset = 172) uint textures_resolution_scaled;
  layout(offset = 176) uvec4 texture_swizzled_signs[2];
  layout(offset = 208) uvec4 texture_swizzles[4];
  layout(offset = 272) float alpha_test_reference;
} xe_uniform_system_constants;
layout(location = 0) out vec4 o;
void main() {
  uint f = xe_uniform_system_constants.flags;
  uvec4 s = xe_uniform_system_constants.texture_swizzled_signs[0];
  float a = xe_uniform_system_constants.alpha_test_reference;
  o = vec4(float(f), float(s.x + s.w * 2u), a, float(s.y) + float(s.z) * 0.5);
}
)";

// Reads bytes 176 to 191 as floats and declares nothing unsigned, so specialization has to bring
// its own unsigned type and cast the constants.
constexpr const char* kFloats = R"(#version 450
layout(set = 0, binding = 0, std140) uniform XeSystemConstants {
  layout(offset = 176) vec4 signs_as_floats;
  layout(offset = 272) float alpha_test_reference;
} xe_uniform_system_constants;
layout(location = 0) out vec4 o;
void main() { o = xe_uniform_system_constants.signs_as_floats + vec4(xe_uniform_system_constants.alpha_test_reference); }
)";

// Scalar layout is needed because std140 aligns a uvec2 to 8 bytes and 204 is no multiple of 8.
// The vector covers dwords 51 and 52, one on each side of the range boundary at byte 208.
constexpr const char* kStraddle = R"(#version 450
#extension GL_EXT_scalar_block_layout : require
layout(set = 0, binding = 0, scalar) uniform XeSystemConstants {
  layout(offset = 0) uint flags;
  layout(offset = 204) uvec2 straddle;
} xe_uniform_system_constants;
layout(location = 0) out vec4 o;
void main() {
  uvec2 v = xe_uniform_system_constants.straddle;
  o = vec4(float(v.x + v.y), float(xe_uniform_system_constants.flags), 0, 1);
}
)";

// A failed compilation shows as an empty module. The check does not stop the caller, since a
// function that returns a value cannot use ASSERT.
std::vector<uint32_t> Ps(const char* source) {
  auto w = CompileGlsl(kGlslFragment, source, "specialize test");
  EXPECT_FALSE(w.empty());
  return w;
}

// Copies the bit pattern without converting the number: 1.5 becomes 0x3FC00000, not 1.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Specialize, ListsTheDwordsReadInsideTheRanges) {
  auto pixel = Ps(kPixel);
  auto straddle = Ps(kStraddle);
  auto vertex = CompileGlsl(kGlslVertex, "#version 450\nvoid main() { gl_Position = vec4(0); }\n", "vs");
  // dwords is the expected list, compared in order. In the straddling case dword 0 is still found:
  // a load that crosses ranges is left out without spoiling the others.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<uint32_t> dwords;
  } cases[] = {
      {"flags and one four-dword vector at byte 176; not the float at 272", pixel, {0, 44, 45, 46, 47}},
      {"a two-dword load over bytes 204-212 straddles two ranges", straddle, {0}},
      {"no block of that name", vertex, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindSpecializableDwords(c.words.data(), c.words.size(), kBlock, SpecializableRanges()), c.dwords)
        << c.name;
}

TEST(Specialize, ReplacesLoadsWithConstantsAndValidates) {
  auto w = Ps(kPixel);
  auto dwords = FindSpecializableDwords(w.data(), w.size(), kBlock, SpecializableRanges());
  ASSERT_EQ(dwords.size(), 5u);
  // Parallel to dwords: dword 0 gets 7, and dwords 44 to 47 get 1 to 4.
  const std::vector<uint32_t> values = {7, 1, 2, 3, 4};
  // The loads are analysed in the input, and their result ids are then looked up in the output.
  // This works because a replacement keeps the id of its load, so later instructions that use it
  // need no change.
  auto analysis = AnalyzeBlockLoads(w.data(), w.size(), kBlock);
  ASSERT_TRUE(analysis.ok);
  auto out = SpecializeSpirv(w.data(), w.size(), kBlock, SpecializableRanges(), dwords, values);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Validate(out), "");
  // The unsigned scalar load of the flags became a copy of the constant 7.
  std::unordered_map<uint32_t, std::vector<uint32_t>> constants, composites;
  // In both constant instructions operand 0 is the type and operand 1 the result id. What follows
  // is the literal for a scalar, or the ids of the parts for a composite.
  for (const auto& in : Instructions(out)) {
    if (in.op == spirv::kOpConstant) constants[in.operands[1]] = {in.operands[2]};
    if (in.op == spirv::kOpConstantComposite)
      composites[in.operands[1]] = std::vector<uint32_t>(in.operands.begin() + 2, in.operands.end());
  }
  // Each replaced load: the values it now stands for, and whether a load is left.
  std::vector<std::vector<uint32_t>> replaced;
  int loads_left = 0;
  for (const BlockLoad& l : analysis.loads) {
    for (const auto& x : Instructions(out)) {
      // Operand 1 is a result id only in instructions that yield a value. In others it may equal
      // the id by chance, which is why the opcode is tested next.
      if (x.operands.size() < 3 || x.operands[1] != l.result_id) continue;
      if (x.op != spirv::kOpLoad && x.op != spirv::kOpCopyObject && x.op != spirv::kOpBitcast) continue;
      if (x.op == spirv::kOpLoad) {
        ++loads_left;
        continue;
      }
      EXPECT_EQ(x.op, uint32_t(spirv::kOpCopyObject)) << "unsigned loads are copies";
      const uint32_t operand = x.operands[2];
      // A scalar constant is found directly, as with the flags. Otherwise the operand is a
      // composite, and its part ids are resolved one by one into the four signs.
      if (constants.count(operand)) {
        replaced.push_back(constants[operand]);
      } else {
        std::vector<uint32_t> parts;
        for (uint32_t id : composites[operand]) parts.push_back(constants[id][0]);
        replaced.push_back(parts);
      }
    }
  }
  // Sorted so the comparison does not depend on the order in which the compiler placed the loads.
  std::sort(replaced.begin(), replaced.end());
  EXPECT_EQ(replaced, (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}, {7}}));
  EXPECT_EQ(loads_left, 1) << "the float at byte 272 is still loaded";
}

TEST(Specialize, FloatVectorsAreBitCastFromAnUnsignedTypeItDeclares) {
  auto w = Ps(kFloats);
  ASSERT_EQ(AnalyzeBlockLoads(w.data(), w.size(), kBlock).uint_type, 0u) << "the module has no unsigned type";
  auto dwords = FindSpecializableDwords(w.data(), w.size(), kBlock, SpecializableRanges());
  ASSERT_EQ(dwords, (std::vector<uint32_t>{44, 45, 46, 47}));
  // Values are passed as raw dwords whatever type the shader gives them, so floats go in as bit
  // patterns.
  const std::vector<uint32_t> values = {Bits(1.5f), Bits(-2.0f), Bits(0.25f), Bits(8.0f)};
  auto out = SpecializeSpirv(w.data(), w.size(), kBlock, SpecializableRanges(), dwords, values);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Validate(out), "");
  // Word 3 of a SPIR-V header is the id bound. Each id in use lies below it, so the old bound is
  // the first free id.
  const uint32_t old_bound = w[3];
  bool declared = false, bitcast = false;
  for (const auto& in : Instructions(out)) {
    if (in.op == spirv::kOpTypeInt && in.operands == std::vector<uint32_t>{old_bound, 32, 0}) declared = true;
    if (in.op == spirv::kOpBitcast) bitcast = true;
  }
  EXPECT_TRUE(declared) << "OpTypeInt 32 0 with the old bound as its id";
  EXPECT_TRUE(bitcast);
  // The new type and four unsigned constants need at least five ids, old_bound to old_bound + 4,
  // and the bound must be larger than the last of them.
  EXPECT_GT(out[3], old_bound + 4) << "the bound passes every new id";
}

TEST(Specialize, NothingReplacedGivesNothing) {
  // Dword 45 lies inside the vector load of 44 to 47. With one value of four the load cannot be
  // replaced, and an empty result reports that nothing changed.
  auto w = Ps(kPixel);
  // Only dwords no load reads whole.
  EXPECT_TRUE(SpecializeSpirv(w.data(), w.size(), kBlock, SpecializableRanges(), {45}, {1}).empty());
  // Dword 0 could be replaced in the real block, so here the name alone prevents it.
  EXPECT_TRUE(SpecializeSpirv(w.data(), w.size(), "no such block", SpecializableRanges(), {0}, {1}).empty());
}

// Creates its own device and context, and renders generic and specialized modules through the same
// Draw, so a difference in colour can come only from the shader words or the buffer contents.
class SpecializeOnLavapipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    Diligent::EngineVkCreateInfo ci;
    Diligent::IDeviceContext* ctx = nullptr;
    Diligent::GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device_, &ctx);
    // The factory hands over a reference that is already counted. Attach takes it as it is, where
    // an assignment would add a second one and leak the context.
    context_.Attach(ctx);
    ASSERT_TRUE(device_ && context_);
  }

  // Draws a full-screen triangle with the pixel shader and the constant block
  // filled from `block`, and reads one pixel.
  std::array<float, 4> Draw(const std::vector<uint32_t>& ps_words, const std::vector<uint32_t>& block) {
    using namespace Diligent;
    // The corners are (-1,-1), (3,-1) and (-1,3), which cover the whole clip square. Positions
    // come from the vertex index, so no vertex buffer is bound.
    auto vs_words = CompileGlsl(kGlslVertex, R"(#version 450
void main() {
  vec2 p = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0, 1);
}
)", "fullscreen");
    ShaderCreateInfo vci, pci;
    vci.ByteCode = vs_words.data();
    vci.ByteCodeSize = vs_words.size() * 4;
    vci.Desc.ShaderType = SHADER_TYPE_VERTEX;
    pci.ByteCode = ps_words.data();
    pci.ByteCodeSize = ps_words.size() * 4;
    pci.Desc.ShaderType = SHADER_TYPE_PIXEL;
    RefCntAutoPtr<IShader> vs, ps;
    device_->CreateShader(vci, &vs);
    device_->CreateShader(pci, &ps);
    GraphicsPipelineStateCreateInfo gci;
    // Mutable variables are set on the resource binding, as done below; static ones would have to
    // be set on the pipeline.
    gci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    gci.pVS = vs;
    gci.pPS = ps;
    gci.GraphicsPipeline.NumRenderTargets = 1;
    // A 32-bit float target neither clamps nor rounds the test's values, so a channel can hold 7
    // and be compared exactly.
    gci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA32_FLOAT;
    gci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    gci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(gci, &pso);
    EXPECT_TRUE(pso);
    if (!pso) return {};
    BufferDesc bd;
    bd.Size = block.size() * 4;
    bd.BindFlags = BIND_UNIFORM_BUFFER;
    BufferData data(block.data(), bd.Size);
    RefCntAutoPtr<IBuffer> buffer;
    device_->CreateBuffer(bd, &data, &buffer);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    // The lookup gives null when the shader has no such block, and the binding is then skipped.
    // The specialized shader still has it, because it goes on loading the float.
    if (auto* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "XeSystemConstants")) v->Set(buffer);
    TextureDesc td;
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 2;
    td.Format = TEX_FORMAT_RGBA32_FLOAT;
    td.BindFlags = BIND_RENDER_TARGET;
    RefCntAutoPtr<ITexture> rt, staging;
    device_->CreateTexture(td, nullptr, &rt);
    // The render target is not readable by the CPU, so the same description is reused for a
    // staging copy that can be mapped.
    td.BindFlags = BIND_NONE;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    device_->CreateTexture(td, nullptr, &staging);
    ITextureView* rtv = rt->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->Draw(DrawAttribs(3));
    CopyTextureAttribs c;
    c.pSrcTexture = rt;
    c.pDstTexture = staging;
    context_->CopyTexture(c);
    // Must come before the map, which is told not to wait: the draw and the copy have to be
    // finished when the pixel is read.
    context_->WaitForIdle();
    MappedTextureSubresource m;
    context_->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
    std::array<float, 4> px;
    // One RGBA32F texel is 16 bytes. The first is enough, because the test shader's colour does
    // not depend on position.
    std::memcpy(px.data(), m.pData, 16);
    return px;
  }

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  Diligent::RefCntAutoPtr<Diligent::IDeviceContext> context_;
};

TEST_F(SpecializeOnLavapipe, DrawsWhatTheGenericShaderDrawsWithTheSameValues) {
  auto w = Ps(kPixel);
  auto dwords = FindSpecializableDwords(w.data(), w.size(), kBlock, SpecializableRanges());
  ASSERT_EQ(dwords.size(), 5u);
  const std::vector<uint32_t> values = {5, 3, 4, 6, 2};
  // 72 dwords are 288 bytes. The last member ends at byte 276, and std140 rounds the block up to a
  // multiple of 16.
  std::vector<uint32_t> block(72, 0);
  for (size_t i = 0; i < dwords.size(); ++i) block[dwords[i]] = values[i];
  block[68] = Bits(0.75f);  // alpha_test_reference, left to the buffer
  auto generic = Draw(w, block);
  // Red is the flags, 5. Green is x + 2w = 3 + 4 = 7, blue is the float from the buffer, and alpha
  // is y + z/2 = 4 + 3 = 7. These are exact in float, so equality needs no tolerance.
  EXPECT_EQ(generic, (std::array<float, 4>{5, 3 + 2 * 2, 0.75f, 4 + 6 * 0.5f}));
  auto special = SpecializeSpirv(w.data(), w.size(), kBlock, SpecializableRanges(), dwords, values);
  ASSERT_FALSE(special.empty());
  // Dword 68 keeps 0.75 because the specialized shader still reads it. If the flags were still
  // loaded too, red would be 99 instead of 5.
  std::vector<uint32_t> other_values = block;
  for (uint32_t d : dwords) other_values[d] = 99;  // the buffer no longer decides them
  EXPECT_EQ(Draw(special, other_values), generic);
}

}  // namespace
}  // namespace native_x_renderer
