// The motion variant of a vertex shader: refusals, the new pieces, spirv-val,
// and on lavapipe the two positions the generic shader gives with last
// frame's and this frame's constants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Diligent/Vulkan.h"
#include "fixtures/spirv_tools.h"
#include "glsl/compile_glsl.h"
#include "shaders/motion_vertex.h"
#include "shaders/spirv_names.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace spirv_test;

// The position is in_pos * c0.xy + c1.xy, so a test moves the vertex by changing two constants.
// position_copy repeats gl_Position as an ordinary output that a pixel shader can read. Set 1 uses
// bindings 0 and 1, which is why the tests expect the added block at binding 2. The bool/loop
// block affects only z, and only when its first word is 7.
constexpr const char* kVertex = R"(#version 450
layout(set = 1, binding = 0) uniform XeFloatConstants { vec4 float_constants[8]; } xe_uniform_float_constants;
layout(set = 1, binding = 1) uniform XeBoolLoopConstants { uvec4 bool_loop[2]; } xe_uniform_bool_loop_constants;
layout(location = 0) in vec2 in_pos;
layout(location = 0) out vec4 position_copy;
void main() {
  vec4 p = vec4(in_pos * xe_uniform_float_constants.float_constants[0].xy +
                xe_uniform_float_constants.float_constants[1].xy, 0.0, 1.0);
  if (xe_uniform_bool_loop_constants.bool_loop[0].x == 7u) p.z = 0.5;
  gl_Position = p;
  position_copy = p;
}
)";

// The size is passed in words, not bytes. 30 and 31 are the output locations for the previous and
// the current position, and the pixel shader in Run and the refusal case for location 30 depend on
// them.
std::vector<uint32_t> Motion(const std::vector<uint32_t>& w) { return MakeMotionVertexSpirv(w.data(), w.size(), 30, 31); }

TEST(MotionVertex, AddsTheTwoPositionsAndValidates) {
  auto generic = Compile15(EShLangVertex, kVertex);
  ASSERT_FALSE(generic.empty());
  auto motion = Motion(generic);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(Validate(motion), "");
  // Word 3 of a SPIR-V header is the id bound, and every id in the module is below it. The rewrite
  // numbers its new ids from there, so the checks below are offsets from the old bound. They pin
  // the order in which ids are handed out: allocating in another order breaks them even if the
  // module is still valid.
  const uint32_t bound = generic[3];
  EXPECT_EQ(IdNamed(motion, "XeFloatConstantsPrevious"), bound);
  const uint32_t previous = IdNamed(motion, "xe_uniform_float_constants_previous");
  EXPECT_EQ(previous, bound + 2);
  EXPECT_EQ(Decoration(motion, previous, spirv::kDecorationDescriptorSet), 1u);
  EXPECT_EQ(Decoration(motion, previous, spirv::kDecorationBinding), 2u) << "one past the largest binding of set 1";
  EXPECT_EQ(Decoration(motion, IdNamed(motion, "xe_out_motion_previous"), spirv::kDecorationLocation), 30u);
  EXPECT_EQ(Decoration(motion, IdNamed(motion, "xe_out_motion_current"), spirv::kDecorationLocation), 31u);
  // The entry point is the new function and lists the new globals.
  for (const auto& in : Instructions(motion))
    if (in.op == spirv::kOpEntryPoint) {
      // Operand 1 of OpEntryPoint is the function's id, and the interface ids close the
      // instruction, so the last four operands are the added globals. bound + 2 is the previous
      // constants' uniform variable; it belongs there because from SPIR-V 1.4 on the interface
      // lists all global variables used, not just inputs and outputs.
      EXPECT_EQ(in.operands[1], bound + 11);
      const std::vector<uint32_t> tail(in.operands.end() - 4, in.operands.end());
      EXPECT_EQ(tail, (std::vector<uint32_t>{bound + 2, bound + 6, bound + 8, bound + 9}));
    }
  EXPECT_GT(motion[3], bound + 12);
  // After the OpSource-only remap it still validates.
  auto remapped = RemapSpirvBindings(motion.data(), motion.size(), {});
  EXPECT_EQ(Validate(remapped), "");
}

TEST(MotionVertex, RefusesWhatItCannotRewrite) {
  auto generic = Compile15(EShLangVertex, kVertex);
  ASSERT_FALSE(generic.empty());
  // The same source as generic, but CompileGlsl emits SPIR-V 1.3, so this case turns on the
  // module's version and not on the shader's content.
  auto spirv13 = CompileGlsl(kGlslVertex, kVertex, "1.3");
  // The constant block is declared with the expected name but main never touches it.
  auto no_constants = Compile15(EShLangVertex, R"(#version 450
layout(set = 1, binding = 0) uniform XeFloatConstants { vec4 float_constants[8]; } xe_uniform_float_constants;
layout(location = 0) in vec2 in_pos;
void main() { gl_Position = vec4(in_pos, 0, 1); }
)");
  // This shader does read its constants, so what sets it apart is its own output at location 30,
  // the one Motion asks for.
  auto uses_30 = Compile15(EShLangVertex, R"(#version 450
layout(set = 1, binding = 0) uniform XeFloatConstants { vec4 float_constants[8]; } xe_uniform_float_constants;
layout(location = 0) in vec2 in_pos;
layout(location = 30) out vec4 taken;
void main() { gl_Position = xe_uniform_float_constants.float_constants[0]; taken = vec4(in_pos, 0, 1); }
)");
  // The constants' variable handed to another instruction than an access chain.
  auto passed = generic;
  {
    const uint32_t var = IdNamed(generic, "xe_uniform_float_constants");
    uint32_t pointer_type = 0;
    // OpVariable holds its result type first and its result id second. The type is needed because
    // OpCopyObject must have the same type as the value it copies, here a pointer.
    for (const auto& in : Instructions(generic))
      if (in.op == spirv::kOpVariable && in.operands[1] == var) pointer_type = in.operands[0];
    for (const auto& in : Instructions(passed))
      if (in.op == spirv::kOpReturn) {
        // The old bound becomes the new id and the bound goes up by one, which keeps every id
        // below it. Without the increment the module would be malformed for a second reason.
        const uint32_t id = passed[3]++;
        // Four words: opcode with length, result type, result id and the copied variable. They go
        // in front of OpReturn, because nothing may follow a terminator within its block.
        passed.insert(passed.begin() + in.position,
                      {spirv::Instruction(spirv::kOpCopyObject, 4), pointer_type, id, var});
        // One copy is enough, and the insertion has shifted the words after it, so positions found
        // earlier no longer fit.
        break;
      }
  }
  // The last instruction claims more words than the module has.
  auto damaged = generic;
  // OpFunctionEnd is one word long and is the module's last word; with a claimed length of 5 it
  // would reach four words past the end.
  damaged.back() = spirv::Instruction(spirv::kOpFunctionEnd, 5);
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
  } cases[] = {
      {"SPIR-V 1.3", spirv13},
      {"never reads its constants", no_constants},
      {"already writes location 30", uses_30},
      {"constants passed on", passed},
      {"damaged", damaged},
      {"header only", std::vector<uint32_t>(generic.begin(), generic.begin() + 5)},
  };
  // An empty result is how Motion reports a refusal. EXPECT lets the remaining cases run after one
  // fails. The header-only case has exactly the five words of a SPIR-V header and no instruction.
  for (const Case& c : cases) EXPECT_TRUE(Motion(c.words).empty()) << c.name;
}

// Runs the shaders on lavapipe and reads back the three flat outputs of
// vertex 0: its position, and (motion only) the previous and current ones.
class MotionOnLavapipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the device is created. A failed ASSERT in SetUp keeps gtest from running the
    // test body, so the tests can use device_ and context_ without checking them.
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    Diligent::EngineVkCreateInfo ci;
    Diligent::IDeviceContext* ctx = nullptr;
    Diligent::GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device_, &ctx);
    // The raw context pointer already carries a reference; Attach takes it over, where an
    // assignment would add a second one and leak.
    context_.Attach(ctx);
    ASSERT_TRUE(device_ && context_);
  }

  Diligent::RefCntAutoPtr<Diligent::IBuffer> Constants(const float scale[2], const float offset[2]) {
    // 32 floats fill the shader's eight vec4 constants, 128 bytes. Each constant takes four
    // floats, so constant 0 starts at data[0] (scale) and constant 1 at data[4] (offset); the rest
    // stay 0.
    float data[32] = {};
    data[0] = scale[0];
    data[1] = scale[1];
    data[4] = offset[0];
    data[5] = offset[1];
    Diligent::BufferDesc d;
    d.Size = sizeof(data);
    d.BindFlags = Diligent::BIND_UNIFORM_BUFFER;
    Diligent::BufferData bd(data, sizeof(data));
    Diligent::RefCntAutoPtr<Diligent::IBuffer> b;
    device_->CreateBuffer(d, &bd, &b);
    return b;
  }

  // outputs[k] = the RGBA32F value of render target k at pixel (1, 1).
  std::vector<std::array<float, 4>> Run(const std::vector<uint32_t>& vs_words, bool motion, Diligent::IBuffer* current,
                                        Diligent::IBuffer* previous) {
    using namespace Diligent;
    // The flat inputs carry the values of one vertex unblended, so they can be compared exactly;
    // Vulkan takes them from the first vertex by default. Locations 30 and 31 are declared only
    // for the motion variant, as the generic shader has no such outputs.
    const char* ps_source = motion ? R"(#version 450
layout(location = 0) flat in vec4 position_copy;
layout(location = 30) flat in vec4 previous_position;
layout(location = 31) flat in vec4 current_position;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
void main() { o0 = position_copy; o1 = previous_position; o2 = current_position; }
)"
                                   : R"(#version 450
layout(location = 0) flat in vec4 position_copy;
layout(location = 0) out vec4 o0;
void main() { o0 = position_copy; }
)";
    auto ps_words = CompileGlsl(kGlslFragment, ps_source, "motion test PS");
    const uint32_t targets = motion ? 3 : 1;
    ShaderCreateInfo vci;
    vci.ByteCode = vs_words.data();
    vci.ByteCodeSize = vs_words.size() * 4;
    vci.Desc.ShaderType = SHADER_TYPE_VERTEX;
    ShaderCreateInfo pci;
    pci.ByteCode = ps_words.data();
    pci.ByteCodeSize = ps_words.size() * 4;
    pci.Desc.ShaderType = SHADER_TYPE_PIXEL;
    RefCntAutoPtr<IShader> vs, ps;
    device_->CreateShader(vci, &vs);
    device_->CreateShader(pci, &ps);
    EXPECT_TRUE(vs && ps);
    // The function returns a value, so ASSERT cannot be used here. The empty vector reaches the
    // caller, whose size check then stops the test.
    if (!vs || !ps) return {};
    GraphicsPipelineStateCreateInfo gci;
    // Mutable variables are set through the resource binding, as the lambda below does; the
    // default static type would have to be set on the pipeline state instead.
    gci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    gci.pVS = vs;
    gci.pPS = ps;
    gci.GraphicsPipeline.NumRenderTargets = Uint8(targets);
    for (uint32_t i = 0; i < targets; ++i) gci.GraphicsPipeline.RTVFormats[i] = TEX_FORMAT_RGBA32_FLOAT;
    gci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    gci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    LayoutElement el(0, 0, 2, VT_FLOAT32, false);
    // Only the address is stored, so el must live until the pipeline state has been created.
    gci.GraphicsPipeline.InputLayout.LayoutElements = &el;
    gci.GraphicsPipeline.InputLayout.NumElements = 1;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(gci, &pso);
    EXPECT_TRUE(pso);
    if (!pso) return {};
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    // 32 zero bytes match uvec4 bool_loop[2]. The first word is therefore not 7 and z stays 0.
    float zeros[8] = {};
    BufferDesc bl;
    bl.Size = 32;
    bl.BindFlags = BIND_UNIFORM_BUFFER;
    BufferData bld(zeros, 32);
    RefCntAutoPtr<IBuffer> bool_loop;
    device_->CreateBuffer(bl, &bld, &bool_loop);
    // Buffers are looked up by the name of the uniform block, not of its instance. A missing name
    // fails the test without dereferencing null.
    auto set = [&](const char* name, IBuffer* b) {
      IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_VERTEX, name);
      EXPECT_NE(v, nullptr) << name;
      if (v) v->Set(b);
    };
    set("XeFloatConstants", current);
    set("XeBoolLoopConstants", bool_loop);
    if (motion) set("XeFloatConstantsPrevious", previous);

    std::vector<RefCntAutoPtr<ITexture>> rts, stagings;
    std::vector<ITextureView*> views;
    for (uint32_t i = 0; i < targets; ++i) {
      TextureDesc td;
      td.Type = RESOURCE_DIM_TEX_2D;
      td.Width = td.Height = 4;
      td.Format = TEX_FORMAT_RGBA32_FLOAT;
      td.BindFlags = BIND_RENDER_TARGET;
      RefCntAutoPtr<ITexture> t;
      device_->CreateTexture(td, nullptr, &t);
      // The description is reused so that the staging texture has the same size and format as the
      // target it is copied from.
      td.BindFlags = BIND_NONE;
      td.Usage = USAGE_STAGING;
      td.CPUAccessFlags = CPU_ACCESS_READ;
      RefCntAutoPtr<ITexture> s;
      device_->CreateTexture(td, nullptr, &s);
      views.push_back(t->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
      // No vertex here has a coordinate of -9, so a pixel the triangle missed cannot pass for a
      // result.
      const float clear[4] = {-9, -9, -9, -9};
      context_->ClearRenderTarget(views.back(), clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      rts.push_back(t);
      stagings.push_back(s);
    }
    // An oversized triangle whose vertex 0 is (-1, -1). Its edges lie far enough out that pixel
    // (1, 1) of the 4x4 target stays covered under both constant sets of the test.
    const float vertices[] = {-1, -1, 3, -1, -1, 3};
    BufferDesc vb;
    vb.Size = sizeof(vertices);
    vb.BindFlags = BIND_VERTEX_BUFFER;
    BufferData vd(vertices, sizeof(vertices));
    RefCntAutoPtr<IBuffer> vertex_buffer;
    device_->CreateBuffer(vb, &vd, &vertex_buffer);
    context_->SetRenderTargets(targets, views.data(), nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    IBuffer* vbs[] = {vertex_buffer};
    context_->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                               SET_VERTEX_BUFFERS_FLAG_RESET);
    context_->Draw(DrawAttribs(3));
    for (uint32_t i = 0; i < targets; ++i) {
      CopyTextureAttribs c;
      c.pSrcTexture = rts[i];
      c.pDstTexture = stagings[i];
      context_->CopyTexture(c);
    }
    // The copies must have finished before the mapping below, which is told not to wait.
    context_->WaitForIdle();
    std::vector<std::array<float, 4>> out;
    for (uint32_t i = 0; i < targets; ++i) {
      MappedTextureSubresource m;
      context_->MapTextureSubresource(stagings[i], 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
      std::array<float, 4> px;
      // One row down and one texel of 16 bytes (four floats) to the right gives pixel (1, 1). The
      // row step comes from m.Stride because rows may be padded beyond 4 * 16 bytes.
      std::memcpy(px.data(), static_cast<const uint8_t*>(m.pData) + m.Stride + 16, 16);
      out.push_back(px);
    }
    return out;
  }

  Diligent::RefCntAutoPtr<Diligent::IRenderDevice> device_;
  Diligent::RefCntAutoPtr<Diligent::IDeviceContext> context_;
};

TEST_F(MotionOnLavapipe, GivesTheGenericPositionsOfBothConstantSets) {
  auto generic = Compile15(EShLangVertex, kVertex);
  auto motion = Motion(generic);
  ASSERT_FALSE(motion.empty());
  motion = RemapSpirvBindings(motion.data(), motion.size(), {});
  // For vertex 0 at (-1, -1), last frame's set gives (-0.9, -0.8) and this frame's gives (-0.95,
  // -1.0), so swapped outputs would be noticed.
  const float last_scale[2] = {1.0f, 1.0f}, last_offset[2] = {0.1f, 0.2f};
  const float this_scale[2] = {0.9f, 1.1f}, this_offset[2] = {-0.05f, 0.1f};
  auto last = Constants(last_scale, last_offset);
  auto now = Constants(this_scale, this_offset);
  auto generic_last = Run(generic, false, last, nullptr);
  auto generic_now = Run(generic, false, now, nullptr);
  // The current constants go first and the previous ones second. The two generic runs above supply
  // the expected values, so nothing is computed on the CPU.
  auto variant = Run(motion, true, now, last);
  // Run returns an empty vector when a shader or pipeline cannot be created, so the sizes are
  // checked before indexing.
  ASSERT_EQ(generic_last.size(), 1u);
  ASSERT_EQ(generic_now.size(), 1u);
  ASSERT_EQ(variant.size(), 3u);
  EXPECT_NE(generic_last[0], generic_now[0]) << "the two constant sets move the vertex";
  // The comparisons are exact, with no tolerance: the variant has to reproduce the generic
  // shader's floats.
  EXPECT_EQ(variant[0], generic_now[0]) << "ordinary outputs hold this frame's values";
  EXPECT_EQ(variant[1], generic_last[0]) << "xe_out_motion_previous";
  EXPECT_EQ(variant[2], generic_now[0]) << "xe_out_motion_current";
}

}  // namespace
}  // namespace native_x_renderer
