// Translated shaders run on lavapipe (with the validation layer) and give the
// values of the reference evaluation of the same microcode.
//
// Each case draws 64 points into four 64 x 1 RGBA32F targets, one point per
// pixel. The vertex shader fetches four random vec4 inputs per vertex from
// guest memory (r1-r4), runs the case's vertex code, which leaves its results
// in r10-r13, and exports them as interpolators 0-3; the pixel shader starts
// with them in r0-r3, runs the case's pixel code, which leaves its results in
// r10-r13, and writes them to colour targets 0-3. Points carry their vertex's
// values to the pixel unchanged, so each pixel is one exact comparison. A
// killed pixel keeps the clear value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "ucode_test/ucode_fixture.h"
#include "ucode_reference.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using rex::graphics::Shader;
using rex::graphics::ShaderType;
using rex::graphics::SpirvShader;
using Translator = rex::graphics::SpirvShaderTranslator;
using ucode_reference::Vec4;

// Random inputs, constants and guest memory go down two paths whose results are compared component
// by component. Run fills a DrawSetup, lets the case's prepare hook change it, and assembles the
// case's code wrapped by VertexProgram and PixelProgram. The same microcode words then go to
// Translate and Draw, which run them on the GPU, and to ucode_reference::Evaluate, vertex stage
// first, its exports becoming the pixel stage's registers. DrawSetup is shared by both paths;
// effects of the pixel shader's exit are mirrored by the case's exit hook. The rectangle test
// builds its own pipeline and checks against geometry instead.
constexpr uint32_t kPoints = 64;
// Lies outside the default input range of -4 to 4, so a pixel nothing wrote to is easy to tell
// from one that passed its inputs through.
constexpr float kClear = -7.0f;
// The block takes 64 vertices of 64 bytes, 0x1000 bytes in total, so it ends at 0x11000, well
// below kDataAddress.
constexpr uint32_t kInputAddress = 0x10000;  // four vec4 per vertex, big-endian
constexpr uint32_t kDataAddress = 0x40000;   // the vertex-fetch cases' own data
constexpr uint32_t kMemorySize = 1u << 20;

// A texture of a fetch constant: RGBA32F texels, with the view the signed
// binding reads as a second texture of its own values.
struct TextureSpec {
  // Links the texture to the tfN of the microcode and has to be unique within DrawSetup::textures:
  // Draw takes the last match, while the reference's callbacks take the first.
  uint32_t fetch_constant = 0;
  uint32_t dimension = 1;  // 0 1D, 1 2D, 2 3D, 3 cube
  uint32_t width = 8, height = 8, depth = 1;  // cube: 6 faces of width x height
  // Four floats a texel, x running fastest, then y, then the depth slice or cube face. Both arrays
  // need width * height * layers() * 4 entries, because either may be uploaded or sampled.
  std::vector<float> texels, signed_texels;
  // Cube faces and 3D slices share one index, so a 4 x 4 cube holds 4 * 4 * 6 * 4 = 384 floats. 1D
  // and 2D textures have a single layer.
  uint32_t layers() const { return dimension == 3 ? 6 : dimension == 2 ? depth : 1; }
};

// Everything one draw depends on. Run gives it random inputs and constants and neutral system
// values before the case's prepare hook sees it, and afterwards packs swizzles and signs into
// system and writes inputs to memory. A hook therefore changes swizzles, signs and inputs here, as
// direct writes to their packed or stored copies would be overwritten.
struct DrawSetup {
  std::array<Vec4, 256> vs_constants{}, ps_constants{};
  // One bit for each boolean constant: bN of the microcode is bit N % 32 of word N / 32.
  std::array<uint32_t, 8> bools{};
  // One word a loop constant: the iteration count in the low byte, the first aL in the next and
  // the signed aL step in the third. For example, 2 | (5 << 8) | (0xFF << 16) runs twice with aL 5
  // and then 4.
  std::array<uint32_t, 32> loops{};
  // Vertex fetch constants take two dwords and texture fetch constants six, in the same array. So
  // vf3 is at dwords 6 and 7, tf6 begins at dword 36, and tf0 covers the dwords of vf0 to vf2.
  std::array<uint32_t, 192> fetch{};
  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize);
  std::vector<TextureSpec> textures;
  // Three bits a component from the lowest up: 0 to 3 select x to w, 4 gives constant 0 and 5
  // constant 1. Only the low 12 bits are used.
  uint32_t swizzles[32] = {};
  // Two bits a component from the lowest up: 0 unsigned, 1 signed, 2 biased, 3 gamma. Component 1
  // is read from the signed view when its field is 1.
  uint32_t signs[32] = {};
  Translator::SystemConstants system{};
  // An encoded pixel shader modification. Run decodes it first and then sets the interpolator mask
  // and register count itself, so a hook's values for those two are lost.
  uint64_t pixel_modification_extra = 0;
  std::array<std::array<Vec4, 4>, kPoints> inputs{};
};

// One row of the table, filled by position, so a field added anywhere but at the end shifts the
// meaning of the existing rows.
struct Case {
  const char* name;
  const char* vertex_code;  // empty: r10-r13 = r1-r4
  const char* pixel_code;   // empty: r10-r13 = r0-r3
  // A component matches when its error is at most absolute + relative * |expected|. With both at 0
  // the values must compare equal.
  float relative = 1e-6f, absolute = 1e-6f;
  float low = -4.0f, high = 4.0f;  // input range
  // Small whole numbers make equal operands and zeros frequent, which comparisons and predicates
  // need to take each of their branches.
  bool integers = false;           // inputs rounded to whole numbers
  // Runs after the random values and default system constants are in place and before anything is
  // packed or uploaded. It shares the generator that filled the inputs, so its data also follows
  // from the seed.
  std::function<void(DrawSetup&, std::mt19937&)> prepare;
  // Adjusts the reference's outputs of a pixel for what the pixel shader's
  // exit does (exponent bias, gamma, alpha test); returns false for a pixel
  // the exit kills.
  std::function<bool(std::array<Vec4, 4>&, const DrawSetup&)> exit;
  const char* vertex_exports = "";  // more exports after the usual ones
};

// Wraps a case's code between the input fetch and the exports. r60 holds the position until the
// final exports, so the code must leave it alone. It is computed from c255 as x = index * 2/64 +
// 1/64 - 1, the centre of the pixel with that index; index 0 gives -0.984375. y and z are 0 and w
// is 1.
std::string VertexProgram(const char* code, const char* exports) {
  std::string s = R"(program vs vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf0 fmt=32_32_32_32_float stride=16
    vfetch_mini r2.xyzw fmt=32_32_32_32_float offset=4
    vfetch_mini r3.xyzw fmt=32_32_32_32_float offset=8
    vfetch_mini r4.xyzw fmt=32_32_32_32_float offset=12
    mad r60, r0.xxxx, c255.xzzz, c255.yzzw
)";
  // The default moves use max of a register with itself, which copies the value unchanged.
  s += *code ? code : R"(
  exec
    max r10, r1, r1
    max r11, r2, r2
    max r12, r3, r3
    max r13, r4, r4
)";
  s += R"(
  alloc interpolators
  exec
    max oPos, r60, r60
    max o0, r10, r10
    max o1, r11, r11
    max o2, r12, r12
    max o3, r13, r13
)";
  // Placed after the usual exports, so these overwrite the components they name, while a component
  // masked with an underscore keeps what the first export wrote.
  s += exports;
  s += "\n  exec_end\n";
  return s;
}

// Wraps a case's pixel code the same way. The colour exports come last, in the closing exec, so
// they see the registers as the case's code left them.
std::string PixelProgram(const char* code) {
  std::string s = "program ps pixel\n  alloc colors\n";
  s += *code ? code : R"(
  exec
    max r10, r0, r0
    max r11, r1, r1
    max r12, r2, r2
    max r13, r3, r3
)";
  s += R"(
  exec_end
    max oC0, r10, r10
    max oC1, r11, r11
    max oC2, r12, r12
    max oC3, r13, r13
)";
  return s;
}

// Stores the most significant byte first, given a little-endian host: 1.0f, 0x3F800000, becomes
// the bytes 3F 80 00 00. The address is an index into the vector and is not checked, so four bytes
// from it must exist.
void StoreBigEndian(std::vector<uint8_t>& memory, uint32_t address, uint32_t value) {
  const uint32_t be = __builtin_bswap32(value);
  std::memcpy(&memory[address], &be, 4);
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Point sampling with clamping, as the test's samplers do.
Vec4 Texel(const TextureSpec& t, const std::array<float, 3>& c, bool is_signed) {
  // The signed and unsigned arrays hold unrelated values, so a read from the wrong view shows up
  // as a mismatch.
  const std::vector<float>& data = is_signed ? t.signed_texels : t.texels;
  uint32_t layer = 0;
  float u = c[0], v = c[1], w = c[2];
  if (t.dimension == 3) {
    // Vulkan's face selection from a direction.
    const float x = c[0], y = c[1], z = c[2];
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float sc, tc, ma;
    // The axis of largest magnitude picks the face, with ties going to z, then y. For (1, -0.5,
    // 0.25) x wins: layer 0, sc -0.25, tc 0.5, ma 1, hence u = 0.375 and v = 0.75. On a 4 x 4 face
    // that is texel (1, 3), whose floats start at 52.
    if (az >= ax && az >= ay) {
      layer = z < 0 ? 5 : 4, sc = z < 0 ? -x : x, tc = -y, ma = az;
    } else if (ay >= ax) {
      layer = y < 0 ? 3 : 2, sc = x, tc = y < 0 ? -z : z, ma = ay;
    } else {
      layer = x < 0 ? 1 : 0, sc = x < 0 ? z : -z, tc = -y, ma = ax;
    }
    u = (sc / ma + 1) * 0.5f;
    v = (tc / ma + 1) * 0.5f;
  }
  // Multiplies by the size, rounds down and clamps to the edge. For size 8, 0.3 gives 2, 1.0 gives
  // 8 clamped to 7, and -0.1 gives -1 clamped to 0.
  auto index = [](float coordinate, uint32_t size) {
    return uint32_t(std::clamp(int(std::floor(coordinate * float(size))), 0, int(size) - 1));
  };
  const uint32_t x = index(u, t.width), y = t.dimension == 0 ? 0 : index(v, t.height);
  // Only a 3D texture takes its slice from the third coordinate. For a cube it is the face found
  // above, and for 1D and 2D it stays 0.
  const uint32_t z = t.dimension == 2 ? index(w, t.depth) : layer;
  const size_t at = ((size_t(z) * t.height + y) * t.width + x) * 4;
  return {data[at], data[at + 1], data[at + 2], data[at + 3]};
}

class TranslatedShaderGpuTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the device
    // and context without checking them again.
    ASSERT_TRUE(device_ && context_);
    const Version v = device_->GetDeviceInfo().APIVersion;
    // Picks the SPIR-V version that the device's Vulkan version accepts in core: 1.5 for Vulkan
    // 1.2 and later, 1.3 for 1.1, and 1.0 otherwise.
    features_.spirv_version = v.Major > 1 || v.Minor >= 2 ? 0x10500 : v.Minor == 1 ? 0x10300 : 0x10000;
    // Has to agree with multiply_zero_gives_zero in the reference inputs set by Run. If they
    // differ, zero times infinity gives 0 on one side and NaN on the other.
    features_.multiply_zero_gives_zero = true;
  }

  // Creates a buffer from a copy of the data, padded with zeros to at least 16 bytes. The minimum
  // matters because a shader that uses no float constants yields an empty array, and a zero-sized
  // buffer cannot be created. With size 0 the data pointer is not read. A failed creation is
  // recorded but null is still returned, so callers check.
  RefCntAutoPtr<IBuffer> Buffer(const void* data, uint32_t size, BIND_FLAGS bind, BUFFER_MODE mode = BUFFER_MODE_UNDEFINED) {
    BufferDesc d;
    d.Name = "test buffer";
    d.Size = std::max(size, 16u);
    d.BindFlags = bind;
    d.Mode = mode;
    // A formatted buffer is read through a typed view, here as single 32-bit words, hence the
    // element stride of 4.
    if (mode == BUFFER_MODE_FORMATTED) d.ElementByteStride = 4;
    std::vector<uint8_t> bytes(d.Size);
    if (size) std::memcpy(bytes.data(), data, size);
    BufferData bd(bytes.data(), d.Size);
    RefCntAutoPtr<IBuffer> b;
    device_->CreateBuffer(d, &bd, &b);
    EXPECT_TRUE(b);
    return b;
  }

  // Uploads one of the two views of a spec as RGBA32F. 1D textures become 2D arrays of height 1,
  // as 2D ones become arrays of one layer, so both share one host type.
  RefCntAutoPtr<ITexture> Texture(const TextureSpec& t, bool is_signed) {
    TextureDesc d;
    d.Name = "test texture";
    d.Type = t.dimension == 3 ? RESOURCE_DIM_TEX_CUBE : t.dimension == 2 ? RESOURCE_DIM_TEX_3D : RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = t.width;
    d.Height = t.dimension == 0 ? 1 : t.height;
    if (t.dimension == 3) d.ArraySize = 6;
    if (t.dimension == 2) d.Depth = t.depth;
    d.Format = TEX_FORMAT_RGBA32_FLOAT;
    d.BindFlags = BIND_SHADER_RESOURCE;
    const std::vector<float>& data = is_signed ? t.signed_texels : t.texels;
    std::vector<TextureSubResData> subresources;
    const size_t layer_floats = size_t(t.width) * d.Height * 4;
    // A cube needs one subresource for each face. A 3D texture is one subresource whose slices are
    // DepthStride bytes apart, which fits because the slices lie one after another in the data.
    const uint32_t slices = t.dimension == 3 ? 6 : 1;
    for (uint32_t s = 0; s < slices; ++s) {
      TextureSubResData r;
      r.pData = data.data() + s * layer_floats;
      r.Stride = t.width * 16;
      r.DepthStride = r.Stride * d.Height;
      subresources.push_back(r);
    }
    TextureData td;
    td.pSubResources = subresources.data();
    td.NumSubresources = uint32_t(subresources.size());
    RefCntAutoPtr<ITexture> tex;
    device_->CreateTexture(d, &td, &tex);
    EXPECT_TRUE(tex);
    return tex;
  }

  // The guest shader must outlive translation, because Draw reads its constant map and its texture
  // and sampler bindings from it. host stays null when translation or creation failed.
  struct Stage {
    std::unique_ptr<SpirvShader> shader;
    RefCntAutoPtr<IShader> host;
  };

  // Turns assembled microcode into a host shader. The analysis comes first because the translator
  // works from its results, and the modification selects which variant of the shader is generated.
  // Failures are recorded as test failures and leave host null, which the callers check before
  // building a pipeline.
  Stage Translate(const ucode_test::Program& p, uint64_t modification, const Translator& prototype) {
    Stage s;
    s.shader = std::make_unique<SpirvShader>(p.type, 0, p.dwords.data(), p.dwords.size());
    rex::string::StringBuffer buffer;
    EXPECT_TRUE(s.shader->AnalyzeUcode(buffer)) << s.shader->analysis_error();
    // Each shader gets its own copy of the translator, so nothing from translating the vertex
    // shader carries over into the pixel shader.
    Translator translator = prototype;
    Shader::Translation* t = s.shader->GetOrCreateTranslation(modification);
    if (!translator.TranslateAnalyzedShader(*t)) {
      ADD_FAILURE() << t->errors();
      return s;
    }
    ShaderCreateInfo ci;
    ci.ByteCode = t->spirv_words().data();
    // The size is in bytes, while spirv_words counts 32-bit words.
    ci.ByteCodeSize = t->spirv_words().size() * 4;
    ci.EntryPoint = "main";
    ci.Desc.ShaderType = p.type == ShaderType::kVertex ? SHADER_TYPE_VERTEX : SHADER_TYPE_PIXEL;
    ci.Desc.Name = p.type == ShaderType::kVertex ? "translated VS" : "translated PS";
    device_->CreateShader(ci, &s.host);
    EXPECT_TRUE(s.host);
    return s;
  }

  // The float constants the shader's buffer holds: those it uses, in order.
  static std::vector<float> Packed(const Shader& shader, const std::array<Vec4, 256>& constants) {
    std::vector<float> out;
    const auto& map = shader.constant_register_map();
    for (uint32_t i = 0; i < 256; ++i)
      if ((map.float_bitmap[i / 64] >> (i % 64)) & 1) out.insert(out.end(), constants[i].begin(), constants[i].end());
    return out;
  }

  // Draws the points; false when something could not be made.
  bool Draw(Stage& vs, Stage& ps, const DrawSetup& s, std::array<std::vector<float>, 4>& pixels) {
    if (!vs.host || !ps.host) return false;
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "translated shaders";
    // Mutable variables are set through the resource binding object, which is why every resource
    // is bound through srb below.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pVS = vs.host;
    ci.pPS = ps.host;
    ci.GraphicsPipeline.NumRenderTargets = 4;
    for (uint32_t i = 0; i < 4; ++i) ci.GraphicsPipeline.RTVFormats[i] = TEX_FORMAT_RGBA32_FLOAT;
    ci.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    if (!pso) return false;

    // Both kinds of constant share one uniform buffer: 8 words of booleans, 32 bytes, followed by
    // 32 loop words, 160 bytes in total.
    uint32_t bool_loop[40];
    std::memcpy(bool_loop, s.bools.data(), 32);
    std::memcpy(bool_loop + 8, s.loops.data(), 128);
    auto system = Buffer(&s.system, sizeof(s.system), BIND_UNIFORM_BUFFER);
    auto bools = Buffer(bool_loop, sizeof(bool_loop), BIND_UNIFORM_BUFFER);
    auto fetch = Buffer(s.fetch.data(), sizeof(s.fetch), BIND_UNIFORM_BUFFER);
    const std::vector<float> vs_floats = Packed(*vs.shader, s.vs_constants), ps_floats = Packed(*ps.shader, s.ps_constants);
    auto vs_constants = Buffer(vs_floats.data(), uint32_t(vs_floats.size() * 4), BIND_UNIFORM_BUFFER);
    auto ps_constants = Buffer(ps_floats.data(), uint32_t(ps_floats.size() * 4), BIND_UNIFORM_BUFFER);
    // The guest memory is uploaded byte for byte. Swapping to host order is left to the translated
    // shader, guided by the fetch constant, so the swap is tested too.
    auto memory = Buffer(s.memory.data(), kMemorySize, BIND_SHADER_RESOURCE, BUFFER_MODE_FORMATTED);
    BufferViewDesc vd;
    vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
    vd.Format.ValueType = VT_UINT32;
    vd.Format.NumComponents = 1;
    vd.ByteWidth = kMemorySize;
    RefCntAutoPtr<IBufferView> memory_view;
    memory->CreateView(vd, &memory_view);
    SamplerDesc sd;
    sd.MinFilter = sd.MagFilter = sd.MipFilter = FILTER_TYPE_POINT;
    RefCntAutoPtr<ISampler> sampler;
    device_->CreateSampler(sd, &sampler);
    if (!system || !bools || !fetch || !memory_view || !sampler) return false;

    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    std::vector<RefCntAutoPtr<ITexture>> keep;
    for (auto [type, stage, floats] : {std::tuple{SHADER_TYPE_VERTEX, &vs, vs_constants.RawPtr()},
                                       std::tuple{SHADER_TYPE_PIXEL, &ps, ps_constants.RawPtr()}}) {
      auto set = [&, type = type](const char* name, IDeviceObject* object) {
        // A variable the shader does not use may be absent from the binding object, so a missing
        // name is skipped instead of reported.
        if (IShaderResourceVariable* v = srb->GetVariableByName(type, name)) v->Set(object);
      };
      set("XeSystemConstants", system);
      set("XeBoolLoopConstants", bools);
      set("XeFetchConstants", fetch);
      set("XeFloatConstants", floats);
      set("XeSharedMemory", memory_view);
      // The shader says which textures it reads, and a fetch constant read both signed and
      // unsigned can have a binding for each. A binding without a matching spec fails the test
      // with its number instead of drawing with an unbound texture.
      for (const rex::graphics::TextureBinding& b : stage->shader->texture_bindings()) {
        const TextureSpec* spec = nullptr;
        for (const TextureSpec& t : s.textures)
          if (t.fetch_constant == b.fetch_constant) spec = &t;
        if (!spec) {
          ADD_FAILURE() << "no texture for fetch constant " << b.fetch_constant;
          return false;
        }
        // Holds a reference to the texture until the function returns, which is after the GPU has
        // finished with it.
        keep.push_back(Texture(*spec, b.is_signed));
        set(Translator::TextureBindingName(b).c_str(), keep.back()->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
      }
      for (const rex::graphics::SamplerBinding& b : stage->shader->sampler_bindings())
        set(Translator::SamplerBindingName(b).c_str(), sampler);
    }

    RefCntAutoPtr<ITexture> targets[4], staging[4];
    ITextureView* views[4];
    for (uint32_t i = 0; i < 4; ++i) {
      TextureDesc td;
      td.Name = "target";
      td.Type = RESOURCE_DIM_TEX_2D;
      td.Width = kPoints;
      td.Height = 1;
      td.Format = TEX_FORMAT_RGBA32_FLOAT;
      td.BindFlags = BIND_RENDER_TARGET;
      device_->CreateTexture(td, nullptr, &targets[i]);
      // The same description is reused for the copy the CPU reads. A staging texture cannot have
      // bind flags, so they are cleared first.
      td.BindFlags = BIND_NONE;
      td.Usage = USAGE_STAGING;
      td.CPUAccessFlags = CPU_ACCESS_READ;
      device_->CreateTexture(td, nullptr, &staging[i]);
      if (!targets[i] || !staging[i]) return false;
      views[i] = targets[i]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
      const float clear[4] = {kClear, kClear, kClear, kClear};
      // The clear comes before the draw, so a pixel that is killed or reached by no point still
      // reads back as kClear.
      context_->ClearRenderTarget(views[i], clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // Diligent also sets the viewport to the size of the targets here, so none is set separately.
    context_->SetRenderTargets(4, views, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->Draw(DrawAttribs(kPoints));
    for (uint32_t i = 0; i < 4; ++i) {
      CopyTextureAttribs copy;
      copy.pSrcTexture = targets[i];
      copy.pDstTexture = staging[i];
      context_->CopyTexture(copy);
    }
    // Submits the recorded copies and waits for them. Mapping below is told not to wait, so
    // without this the data might not be ready.
    context_->WaitForIdle();
    for (uint32_t i = 0; i < 4; ++i) {
      MappedTextureSubresource m;
      context_->MapTextureSubresource(staging[i], 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
      if (!m.pData) return false;
      pixels[i].resize(kPoints * 4);
      // The target is a single row, so the 64 * 16 bytes can be copied without regard to the row
      // stride.
      std::memcpy(pixels[i].data(), m.pData, kPoints * 16);
      context_->UnmapTextureSubresource(staging[i], 0, 0);
    }
    return true;
  }

  // Runs one case on both paths and compares the pixels. The seed fixes the inputs, so a failing
  // case can be repeated; drawing an extra random number early changes everything drawn after it.
  // An ASSERT here ends only this call, so the loops in the tests go on to the next case.
  void Run(const Case& c, uint32_t seed) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(c.low, c.high);
    DrawSetup s;
    for (auto& vertex : s.inputs)
      for (Vec4& v : vertex)
        for (float& f : v) f = c.integers ? std::round(dist(rng)) : dist(rng);
    for (Vec4& v : s.vs_constants)
      for (float& f : v) f = c.integers ? std::round(dist(rng)) : dist(rng);
    for (Vec4& v : s.ps_constants)
      for (float& f : v) f = c.integers ? std::round(dist(rng)) : dist(rng);
    // Overrides the random c255 with the scale and offset VertexProgram uses to place the points.
    // A prepare hook must leave it as it is, or the points land on other pixels than the
    // comparison expects.
    s.vs_constants[255] = {2.0f / kPoints, 1.0f / kPoints - 1.0f, 0.0f, 1.0f};
    // Vertex fetch constant 0: the inputs, big-endian 32-bit words.
    s.fetch[0] = kInputAddress | 3;
    // The buffer size in dwords sits above the two endianness bits. 64 vertices of 16 dwords give
    // (1024 << 2) | 2 = 0x1002, where 2 undoes the byte order of StoreBigEndian.
    s.fetch[1] = ((kPoints * 16) << 2) | 2;
    // Identity swizzle for each texture: 0 | 8 | 128 | 1536 = 0x688.
    for (uint32_t i = 0; i < 32; ++i) s.swizzles[i] = 0 | (1 << 3) | (2 << 6) | (3 << 9);
    Translator::SystemConstants& sys = s.system;
    // Alpha function 7 is "always", so the exit kills nothing unless a case picks another
    // function.
    sys.flags = Translator::kSysFlagWNotReciprocal | (7u << Translator::kSysFlagAlphaTestShift);
    sys.ndc_scale[0] = sys.ndc_scale[1] = sys.ndc_scale[2] = 1.0f;
    // The lower bound is 0 from initialisation, so by default the clamp leaves the indices 0 to 63
    // unchanged.
    sys.vertex_index_max = 0xFFFFFF;
    sys.point_constant_diameter[0] = sys.point_constant_diameter[1] = 1.0f;
    sys.point_vertex_diameter_min = 1.0f;
    sys.point_vertex_diameter_max = 1.0f;
    // The bias is a factor the colours are multiplied by, so 1 is neutral and the initial 0 would
    // turn the outputs to zero.
    for (float& b : sys.color_exp_bias) b = 1.0f;
    for (float& t : sys.texture_resolution_scale) t = 1.0f;
    sys.pixel_position_scale_reciprocal[0] = sys.pixel_position_scale_reciprocal[1] = 1.0f;
    // Must come after the defaults, so that a case can override them, and before the packing and
    // the memory writes below, so that its changes are taken up.
    if (c.prepare) c.prepare(s, rng);
    for (uint32_t i = 0; i < 16; ++i) {
      // Two 12-bit swizzles share a word, the even texture in the low half. Two identity swizzles
      // give 0x688688.
      sys.texture_swizzles[i] = (s.swizzles[2 * i] & 0xFFF) | ((s.swizzles[2 * i + 1] & 0xFFF) << 12);
    }
    for (uint32_t i = 0; i < 8; ++i)
      sys.texture_swizzled_signs[i] = (s.signs[4 * i] & 0xFF) | ((s.signs[4 * i + 1] & 0xFF) << 8) |
                                      ((s.signs[4 * i + 2] & 0xFF) << 16) | ((s.signs[4 * i + 3] & 0xFF) << 24);
    // Lays out the inputs as VertexProgram fetches them, 16 dwords a vertex with the four vectors
    // at offsets 0, 4, 8 and 12. For vertex 2, second vector, w, the offset is (32 + 4 + 3) * 4 =
    // 156 bytes.
    for (uint32_t v = 0; v < kPoints; ++v)
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t j = 0; j < 4; ++j)
          StoreBigEndian(s.memory, kInputAddress + (v * 16 + k * 4 + j) * 4, Bits(s.inputs[v][k][j]));

    const auto programs = ucode_test::Assemble(VertexProgram(c.vertex_code, c.vertex_exports) + PixelProgram(c.pixel_code));
    ASSERT_EQ(programs.size(), 2u);
    Translator translator(features_);
    Translator::VertexShaderModification vm;
    // Both stages must name the same interpolators. The pixel side below uses the same mask of
    // four.
    vm.interpolator_mask = 0xF;
    vm.output_point_size = true;
    // Makes 64 registers available to each shader, enough for r60 and r61, which the wrapper and
    // one case use.
    vm.dynamic_register_count = 64;
    // Starts from what the case asked for, such as parameter generation, then fixes the fields the
    // harness depends on.
    Translator::PixelShaderModification pm = Translator::PixelShaderModification::Decode(s.pixel_modification_extra);
    pm.interpolator_mask = 0xF;
    pm.dynamic_register_count = 64;
    Stage vs = Translate(programs.at("vs"), vm.Encode(), translator);
    Stage ps = Translate(programs.at("ps"), pm.Encode(), translator);
    std::array<std::vector<float>, 4> pixels;
    ASSERT_TRUE(Draw(vs, ps, s, pixels));

    // Gives the reference the same textures and constants the GPU had. The callbacks refer to s,
    // so they are valid only during this call. It is applied to the vertex inputs, and the pixel
    // inputs get it by copying those.
    auto texture_inputs = [&](ucode_reference::Inputs& in) {
      in.sample = [&](const ucode_reference::TextureRead& r) {
        for (const TextureSpec& t : s.textures)
          if (t.fetch_constant == r.fetch_constant) return Texel(t, r.coordinates, r.is_signed);
        return Vec4{};
      };
      in.size = [&](uint32_t fc) {
        for (const TextureSpec& t : s.textures)
          if (t.fetch_constant == fc) return std::array<float, 3>{float(t.width), float(t.height), float(t.depth)};
        return std::array<float, 3>{1, 1, 1};
      };
      std::copy(std::begin(s.swizzles), std::end(s.swizzles), in.texture_swizzles);
      std::copy(std::begin(s.signs), std::end(s.signs), in.texture_signs);
      in.bool_constants = s.bools;
      in.loop_constants = s.loops;
      in.fetch_constants = s.fetch;
      in.multiply_zero_gives_zero = true;
    };
    // The vertex shader places each point at the pixel of its vertex index
    // (r0.x); a pixel no vertex reaches keeps the clear value.
    std::array<int, kPoints> vertex_of_pixel;
    vertex_of_pixel.fill(-1);
    std::array<uint32_t, kPoints> index_of_vertex;
    for (uint32_t v = 0; v < kPoints; ++v) {
      // Repeats the index arithmetic of the shader: add the base, keep 24 bits, clamp. With base 5
      // and limits 8 and 50, vertices 0 to 3 all get index 8 and vertex 63 gets 68, clamped to 50.
      index_of_vertex[v] = std::clamp<uint32_t>((v + uint32_t(sys.vertex_base_index)) & 0xFFFFFF,
                                                sys.vertex_index_min, sys.vertex_index_max);
      // Several vertices may clamp to one index. They fetch the same data and give the same pixel,
      // so remembering the first is enough.
      if (index_of_vertex[v] < kPoints && vertex_of_pixel[index_of_vertex[v]] < 0)
        vertex_of_pixel[index_of_vertex[v]] = int(v);
    }
    int mismatches = 0;
    // Stops after eight mismatches, since one wrong instruction tends to spoil nearly every pixel.
    // The check further down applies the same limit inside a pixel.
    for (uint32_t pixel = 0; pixel < kPoints && mismatches < 8; ++pixel) {
      bool killed = true;
      std::array<Vec4, 4> expected{};
      const int v = vertex_of_pixel[pixel];
      if (v >= 0) {
        ucode_reference::Inputs vin;
        const std::vector<uint32_t>& vwords = programs.at("vs").dwords;
        vin.microcode = vwords.data();
        vin.dwords = vwords.size();
        vin.registers[0] = {float(index_of_vertex[v]), 0, 0, 0};
        vin.float_constants = s.vs_constants;
        vin.memory = s.memory.data();
        vin.memory_size = s.memory.size();
        texture_inputs(vin);
        const ucode_reference::Outputs vout = ucode_reference::Evaluate(vin);

        // Copying keeps the memory, textures and shared constants. The microcode, registers and
        // float constants are then replaced for the pixel stage.
        ucode_reference::Inputs pin = vin;
        const std::vector<uint32_t>& pwords = programs.at("ps").dwords;
        pin.microcode = pwords.data();
        pin.dwords = pwords.size();
        pin.pixel = true;
        // Clears the vertex index left in r0 by the copy before the four exports are loaded into
        // r0 to r3.
        pin.registers = {};
        for (uint32_t k = 0; k < 4; ++k) pin.registers[k] = vout.exports[k];
        // Pixel centres lie at half coordinates, so pixel 10 of the single row expects (10.5, 0.5)
        // in the chosen register.
        if (pm.param_gen) pin.registers[pm.param_gen_interpolator] = {float(pixel) + 0.5f, 0.5f, 0.0f, 0.0f};
        pin.float_constants = s.ps_constants;
        const ucode_reference::Outputs pout = ucode_reference::Evaluate(pin);
        for (uint32_t k = 0; k < 4; ++k) expected[k] = pout.exports[k];
        killed = pout.killed;
        // The exit hook runs only for pixels the shader itself left alive, and may still kill
        // them. It edits expected in place.
        if (!killed && c.exit) killed = !c.exit(expected, s);
      }
      for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t j = 0; j < 4; ++j) {
          const float want = killed ? kClear : expected[k][j];
          const float got = pixels[k][pixel * 4 + j];
          // NaN matches NaN. Plain equality is tested before the tolerance because the difference
          // of two equal infinities is NaN, which would fail it.
          const bool same = (std::isnan(want) && std::isnan(got)) || want == got ||
                            std::fabs(got - want) <= c.absolute + c.relative * std::fabs(want);
          if (!same && ++mismatches <= 8) {
            std::string inputs;
            if (v >= 0)
              for (uint32_t r = 0; r < 4; ++r)
                inputs += fmt::format(" r{}=({}, {}, {}, {})", r + 1, s.inputs[v][r][0], s.inputs[v][r][1],
                                      s.inputs[v][r][2], s.inputs[v][r][3]);
            ADD_FAILURE() << "pixel " << pixel << ", target " << k << "." << "xyzw"[j] << ": got " << got
                          << ", expected " << want << (killed ? " (killed or not drawn)" : "") << ";" << inputs;
          }
        }
      }
    }
  }

  Translator::Features features_;
};

// Texels near the centre of a texel, so point sampling picks one for sure.
float TexelCentre(std::mt19937& rng, uint32_t size) {
  std::uniform_int_distribution<uint32_t> texel(0, size - 1);
  std::uniform_real_distribution<float> jitter(-0.25f, 0.25f);
  // Returns a normalised coordinate at least a quarter of a texel away from an edge. For size 8
  // and texel 3 it lies between 3.25 / 8 and 3.75 / 8, so rounding in the shader cannot move it to
  // a neighbour.
  return (float(texel(rng)) + 0.5f + jitter(rng)) / float(size);
}

TextureSpec RandomTexture(std::mt19937& rng, uint32_t fetch_constant, uint32_t dimension, uint32_t w, uint32_t h,
                          uint32_t d = 1) {
  TextureSpec t;
  t.fetch_constant = fetch_constant;
  t.dimension = dimension;
  t.width = w;
  // Dimensions a texture does not have are forced to 1, whatever the caller passed, so the array
  // sizes agree with the indexing in Texel.
  t.height = dimension == 0 ? 1 : h;
  t.depth = dimension == 2 ? d : 1;
  std::uniform_real_distribution<float> value(-2, 2);
  const size_t n = size_t(t.width) * t.height * t.layers() * 4;
  t.texels.resize(n);
  t.signed_texels.resize(n);
  for (float& f : t.texels) f = value(rng);
  for (float& f : t.signed_texels) f = value(rng);
  return t;
}

// Random words for vertex fetch constant 1 (eight dwords per vertex,
// big-endian), with half floats of modest size in dwords 4 and 5.
void PackedVertexData(DrawSetup& s, std::mt19937& rng) {
  // Dwords 2 and 3 are vertex fetch constant 1, describing 64 vertices of 8 big-endian dwords.
  s.fetch[2] = kDataAddress | 3;
  s.fetch[3] = ((kPoints * 8) << 2) | 2;
  for (uint32_t v = 0; v < kPoints; ++v)
    for (uint32_t d = 0; d < 8; ++d) {
      uint32_t w = rng();
      if (d == 4 || d == 5) {
        // 0x3000 is 0.125 and 0x47FF is just under 8 as half floats, so infinities, NaNs and
        // denormals cannot occur. The signs are added separately in bits 15 and 31.
        const uint32_t h0 = 0x3000 + (rng() % 0x1800), h1 = 0x3000 + (rng() % 0x1800);
        w = h0 | (h1 << 16) | ((rng() & 1) << 15) | ((rng() & 1) << 31);
      }
      StoreBigEndian(s.memory, kDataAddress + (v * 8 + d) * 4, w);
    }
}

// The seed of a case is its position plus one, so inserting a row changes the random inputs of
// those after it, while appending leaves them as they were. The strings are only the middle of a
// program and must leave their results in r10 to r13.
const Case kCases[] = {
    {"vector arithmetic with swizzles, negation, absolute values and masks",
     R"(
  exec
    add r10, r1.wzyx, -r2
    mul r11, r1, c0.yxwz
    mad r12, -r1, |r2|.xxyy, c1
    mul_sat r13.xz, r1, r2
    add r13.y, |c2|.x, -|r3|.w
)",
     ""},
    {"comparisons, selects, max and min on whole numbers",
     R"(
  exec
    max r10, r1, r2
    min r11, r1, -r2
    seq r12.x, r1, r2
    sgt r12.y, r1, r2
    sge r12.z, r1, r2
    sne r12.w, r1, r2
    cndeq r13.xy, r1, r2, r3
    cndge r13.z, r1, r2, r3
  exec
    cndgt r13.w, r1, r2, r3
)",
     "", 0, 0, -2, 2, true},
    {"rounding, dot products, dst, max4",
     R"(
  exec
    frc r10, r1
    trunc r11.xy, r1
    floor r11.zw, r1
    dp4 r12.x, r1, r2
    dp3 r12.y, r1, c3
    dp2add r12.z, r1, r2, r3
    max4 r12.w, r1
  exec
    dst r13, r1, r2
)",
     "", 1e-6f, 1e-5f},
    {"zero times anything is zero",
     R"(
  exec
    nop & rcp r5.x, r1.x
    nop & rcp r5.y, r1.y
    mul r10, r5.xxyy, r1.xzzz
    mul r11, c0.xxxx, r5.xxyy
    mad r12, r5.xyxy, r1.xxzz, r2
)",
     "", 1e-6f, 1e-6f, -1, 1, true},
    {"cube coordinates into a cube texture",
     "",
     R"(
  exec
    cube r5, r0.zzxy, r0.yxzz
    nop & rcp r6.x, |r5.z|
    mad r5.xy, r5.xy, r6.xx, c0.xx
    tfetchCube r10.xyzw, r5.yxw, tf4 mag=point min=point mip=point
    max r11, r5, r5
)",
     1e-5f, 1e-5f, -1, 1, false,
     [](DrawSetup& s, std::mt19937& rng) {
       s.textures.push_back(RandomTexture(rng, 4, 3, 4, 4));
       // The pixel code adds this 1.5 to the face coordinates after dividing them by |r5.z|, which
       // forms the coordinates tfetchCube expects.
       s.ps_constants[0] = {1.5f, 1.5f, 1.5f, 1.5f};
       // Directions whose face coordinates land near texel centres.
       std::uniform_int_distribution<int> face(0, 5);
       for (auto& vertex : s.inputs) {
         const float sc = TexelCentre(rng, 4) * 2 - 1, tc = TexelCentre(rng, 4) * 2 - 1;
         // The inverse of the face selection in Texel, one row a layer. For face 0, (1, -tc, -sc)
         // gives back sc = -z and tc = -y. Both stay within 0.875 of zero, so the axis set to 1 or
         // -1 is clearly the largest.
         const float dirs[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
         const int f = face(rng);
         // Lengths from 0.5 to 2.48 make the result depend on the division by the major axis.
         const float scale = 0.5f + float(rng() % 100) / 50.0f;
         vertex[0] = {dirs[f][0] * scale, dirs[f][1] * scale, dirs[f][2] * scale, 0};
       }
     }},
    {"scalar arithmetic and the previous scalar",
     R"(
  exec
    nop & adds r10.x, r1.xy
    nop & muls r10.y, r1.zw
    nop & adds_prev r10.z, r2.x
    nop & muls_prev r10.w, r2.y
    nop & maxs r11.x, r1.xy
    nop & mins r11.y, r1.zw
  exec
    nop & subs r11.z, r1.xy
    nop & subs_prev r11.w, r2.z
    nop & frcs r12.x, r1.x
    nop & truncs r12.y, r1.y
    nop & floors r12.z, r1.z
    nop & mulsc r12.w, c4.y, r2.z
  exec
    nop & addsc r13.x, c4.z, r3.w
    nop & subsc r13.y, c5.x, r1.x
    nop & maxas r13.z, r2.wz
    add r13.w, r1.x, c[a0+8]
)",
     "", 1e-6f, 1e-5f},
    {"scalar comparisons on whole numbers",
     R"(
  exec
    nop & seqs r10.x, r1.x
    nop & sgts r10.y, r1.y
    nop & sges r10.z, r1.z
    nop & snes r10.w, r1.w
    nop & muls_prev2 r11.x, r2.xy
    nop & maxasf r11.y, r2.zw
  exec
    add r11.z, r1.x, c[a0+20]
    nop & retain_prev r11.w
    nop & setp_clr r12.x
)",
     "", 0, 0, -2, 2, true},
    {"exponentials, logarithms, reciprocals and roots",
     R"(
  exec
    nop & exp r10.x, r1.x
    nop & log r10.y, r1.y
    nop & logc r10.z, r1.z
    nop & rcp r10.w, r1.w
    nop & rcpc r11.x, r2.x
    nop & rcpf r11.y, r2.y
  exec
    nop & rsq r11.z, r2.z
    nop & rsqc r11.w, r2.w
    nop & rsqf r12.x, r3.x
    nop & sqrt r12.y, r3.y
    nop & sin r12.z, r3.z
    nop & cos r12.w, r3.w
)",
     "", 2e-4f, 2e-5f, 0.05f, 6.0f},
    {"reciprocal and logarithm of zero and infinity",
     R"(
  exec
    mul r5, r1, c0.xxxx
    nop & rcp r10.x, r5.x
    nop & rcpc r10.y, r5.x
    nop & rcpf r10.z, r5.x
    nop & log r10.w, r5.x
    nop & logc r11.x, r5.x
  exec
    nop & rsqc r11.y, r5.y
    nop & rsqf r11.z, r5.y
    nop & rcp r6.x, r5.x
    nop & rcpc r11.w, r6.x
    nop & rcpf r12.x, r6.x
)",
     "", 0, 0, 1, 2, false, [](DrawSetup& s, std::mt19937&) { s.vs_constants[0] = {0, 0, 0, 0}; }},
    {"predicates and predicated instructions in the pixel shader",
     "",
     R"(
  exec
    setp_gt_push r5, r0, r1 & setp_eq r12.x, r2.x
    (p) add r10, r0, r1
    (!p) mul r10, r0, r1
    nop & setp_inv r12.y, r2.y
    (p) max r11, r0, r0
    (!p) max r11, r1, r1
  exec
    nop & setp_pop r12.z, r2.z
    (p) add r13, r0, c0
    nop & setp_ne r12.w, r0.w
  exec p
    mul r13, r13, c1
  exec !p
    add r13, r13, c2
)",
     1e-6f, 1e-6f, -2, 2, true},
    {"kills",
     "",
     R"(
  exec
    kill_gt r10, r0, r1
    nop & kills_eq r11.x, r2.x
    max r12, r2, r2
    max r13, r3, r3
)",
     0, 0, -2, 2, true},
    {"loops with the loop index, relative addressing, calls and jumps",
     R"(
  exec
    max r10, c0, c0
    max r11, c0, c0
  loop i2
    exec
      add r10, r10, c[aL+20]
      add r11, r11, r[aL+1]
    loop i3
      exec
        mul r12, r10, c1
      exec b1
        add r11, r11, c2
    endloop i3
  endloop i2
  call b2 twice
  exec
    setp_gt_push r6, r1, c0
  jmp p skip
  exec
    add r13, r12, c3
skip:
  jmp done
twice:
  exec
    add r10, r10, r10
  ret
done:
  exec
    max r6, r6, r6
)",
     "", 1e-5f, 1e-5f, -2, 2, false,
     [](DrawSetup& s, std::mt19937& rng) {
       s.loops[2] = 3 | (0 << 8) | (1 << 16);     // three times, aL 0, 1, 2
       s.loops[3] = 2 | (5 << 8) | (0xFF << 16);  // twice, aL 5, 4
       // b1 is drawn once for the case, so the seed decides whether the conditional exec runs for
       // the whole draw. b2 is set, so the call is taken.
       s.bools[0] = (rng() & 1 ? 1u << 1 : 0) | (1u << 2);
       // c0 starts the sums in r10 and r11, so zero makes them hold just what the loops add.
       s.vs_constants[0] = {0, 0, 0, 0};
     }},
    {"an empty loop and a predicated break",
     R"(
  exec
    max r10, c0, c0
  loop i4
    exec
      add r10, r10, c1
  endloop i4
  loop i5
    exec
      add r10, r10, c2
      setp_ge_push r6, r1, c3
  endloop i5 break p
  exec
    max r11, r10, r10
)",
     "", 1e-5f, 1e-5f, -3, 3, true,
     [](DrawSetup& s, std::mt19937&) {
       s.loops[4] = 0;         // never runs
       // Up to six passes with aL rising from 0; the break on the predicate can end the loop
       // sooner, depending on the vertex.
       s.loops[5] = 6 | (1 << 16);
       s.vs_constants[0] = {0, 0, 0, 0};
       // c3 is what r1 is compared with inside the loop, so the sign of the input decides about
       // the break.
       s.vs_constants[3] = {0, 0, 0, 0};
     }},
    {"exports with constant components",
     "", "", 0, 0, -4, 4, false, nullptr, nullptr,
     R"(
  exec
    max o2.xy01, r3, r3
    max o3.0y1_, r4, r4
)"},
    {"vertex fetch of packed formats: 8, 10, 16 bits, signs",
     R"(
  exec
    vfetch r10.xyzw, r0.x, vf1 fmt=8_8_8_8 stride=8
    vfetch_mini r11.xyzw fmt=8_8_8_8 signed offset=1
    vfetch_mini r12.wzyx fmt=2_10_10_10 signed int offset=2 exp=1
    vfetch_mini r13.xy01 fmt=16_16 signed nozero offset=3
)",
     "", 2e-6f, 2e-6f, -4, 4, false, [](DrawSetup& s, std::mt19937& rng) { PackedVertexData(s, rng); }},
    {"vertex fetch of half floats, 11-bit and 16-bit integer formats",
     R"(
  exec
    vfetch r10.xyzw, r0.x, vf1 fmt=16_16_16_16_float stride=8 offset=4
    vfetch_mini r11.xyz1 fmt=10_11_11 offset=6
    vfetch_mini r12.xyz1 fmt=11_11_10 signed offset=7
    vfetch_mini r13.xyzw fmt=16_16_16_16 signed int offset=0
    vfetch_mini r14.x_z_ fmt=8_8_8_8 signed nozero exp=-2 offset=1
    add r13.yw, r13.yyww, r14.xxzz
)",
     "", 2e-6f, 2e-6f, -4, 4, false, [](DrawSetup& s, std::mt19937& rng) { PackedVertexData(s, rng); }},
    {"vertex fetch of 32-bit formats with each endianness",
     R"(
  exec
    vfetch r10.xyzw, r0.x, vf3 fmt=32_32_32_32_float stride=8
    vfetch_mini r11.xy01 fmt=32_32 int offset=4
    vfetch_mini r12.x001 fmt=32 signed offset=6
    vfetch r13.xyz1, r0.x, vf4 fmt=32_32_32_float stride=8
)",
     "", 1e-6f, 1e-6f, -4, 4, false,
     [](DrawSetup& s, std::mt19937& rng) {
       // vf3 (slot 1, select 0) with 16-in-32 swapping; vf4 with none.
       s.fetch[6] = kDataAddress | 3;
       s.fetch[7] = ((kPoints * 8) << 2) | 3;
       // The second table starts 0x8000 bytes on. The first takes only 64 * 32 = 2048 bytes, so
       // they do not overlap.
       s.fetch[8] = (kDataAddress + 0x8000) | 3;
       s.fetch[9] = ((kPoints * 8) << 2) | 0;
       std::uniform_real_distribution<float> f(-100, 100);
       for (uint32_t v = 0; v < kPoints; ++v)
         for (uint32_t d = 0; d < 8; ++d) {
           // Dwords 0 to 3 are fetched as floats and 4 to 6 as integers, so each gets values that
           // suit its format.
           const uint32_t value = d < 4 ? Bits(f(rng)) : rng() % 100000;
           // Exchanging the halves twice restores the word: 0x11223344 is stored as 0x33441122 and
           // the fetch turns it back.
           const uint32_t swapped = (value << 16) | (value >> 16);  // stored so that 16-in-32 restores it
           uint32_t raw = swapped;
           std::memcpy(&s.memory[kDataAddress + (v * 8 + d) * 4], &raw, 4);
           const uint32_t plain = Bits(f(rng));
           std::memcpy(&s.memory[kDataAddress + 0x8000 + (v * 8 + d) * 4], &plain, 4);
         }
     }},
    {"2D, 1D and 3D textures with unnormalised coordinates and offsets",
     "",
     R"(
  exec
    mul r5.xy, r0.xy, c0.xy
    tfetch2D r10.xyzw, r0.xy, tf1 mag=point min=point mip=point
    tfetch2D r11.zyxw, r5.xy, tf1 unnorm mag=point min=point mip=point ox=1 oy=-1
    tfetch1D r12.xyzw, r0.z, tf2 mag=point min=point mip=point
    tfetch3D r13.xyzw, r1.xyz, tf3 mag=point min=point mip=point
)",
     0, 1e-6f, 0, 1, false,
     [](DrawSetup& s, std::mt19937& rng) {
       s.textures.push_back(RandomTexture(rng, 1, 1, 8, 4));
       s.textures.push_back(RandomTexture(rng, 2, 0, 16, 1));
       s.textures.push_back(RandomTexture(rng, 3, 2, 4, 4, 4));
       // The size of tf1, 8 x 4, turning the normalised coordinates into texel units for the
       // unnorm fetch.
       s.ps_constants[0] = {8, 4, 0, 0};
       // x falls in texels 1 to 5 of 8 and y in rows 1 and 2 of 4. The offsets of +1 and -1 then
       // reach texels 2 to 6 and rows 0 and 1, so no clamping is involved. The small shifts of
       // 0.02 and -0.03 move the point off the centre by less than a fifth of a texel.
       for (auto& vertex : s.inputs) {
         // Offsets of one texel stay inside: keep away from the edges.
         vertex[0] = {(1.5f + float(rng() % 5)) / 8.0f + 0.02f, (1.5f + float(rng() % 2)) / 4.0f - 0.03f,
                      TexelCentre(rng, 16), 0};
         vertex[1] = {TexelCentre(rng, 4), TexelCentre(rng, 4), TexelCentre(rng, 4), 0};
       }
     }},
    {"texture swizzles, signs, gamma, exponent adjustment and the weights",
     "",
     R"(
  exec
    tfetch2D r10.xyzw, r0.xy, tf5 mag=point min=point mip=point
    tfetch2D r11.wzyx, r0.xy, tf6 mag=point min=point mip=point
    tfetch2D r12.xy01, r0.xy, tf7 mag=point min=point mip=point
    getweights2D r13.xyzw, r0.xy, tf5
)",
     1e-6f, 1e-6f, 0, 1, false,
     [](DrawSetup& s, std::mt19937& rng) {
       for (uint32_t fc : {5u, 6u, 7u}) {
         TextureSpec t = RandomTexture(rng, fc, 1, 4, 4);
         // Replaces the unsigned texels with values from 0 to 0.999. The signed ones keep their
         // range of -2 to 2 from RandomTexture.
         for (float& f : t.texels) f = float(rng() % 1000) / 1000.0f;
         s.textures.push_back(t);
       }
       // fc 5: (b, a, 0, 1) swizzle, signs unsigned / signed / biased / gamma.
       s.swizzles[5] = 2 | (3 << 3) | (4 << 6) | (5 << 9);
       s.signs[5] = 0 | (1 << 2) | (2 << 4) | (3 << 6);
       s.swizzles[6] = 3 | (0 << 3) | (1 << 6) | (2 << 9);
       s.signs[6] = 3 | (3 << 2) | (2 << 4) | (1 << 6);
       s.signs[7] = 0x55;  // all from the signed view
       // The exponent adjustment is a signed six-bit field starting at bit 13 of the fourth dword.
       // -2 is stored as 0x3E, giving 0x7C000, and scales the result by a quarter.
       s.fetch[7 * 6 + 3] = uint32_t(-2 & 0x3F) << 13;  // exponent adjust -2
       s.fetch[6 * 6 + 3] = 1u << 13;
       for (auto& vertex : s.inputs) vertex[0] = {TexelCentre(rng, 4), TexelCentre(rng, 4), 0, 0};
     }},
    {"vertex shader texture fetch at an explicit level",
     R"(
  exec
    tfetch2D r10.xyzw, r1.xy, tf0 mag=point min=point mip=point
    setlod r1.z, tf0
    tfetch2D r11.xyzw, r1.yx, tf0 mag=point min=point mip=point reglod
)",
     "", 0, 1e-6f, 0, 1, false,
     [](DrawSetup& s, std::mt19937& rng) {
       s.textures.push_back(RandomTexture(rng, 0, 1, 8, 8));
       // z is 0, so setlod asks for level 0, the one level the texture has. The texture is square,
       // so the swapped r1.yx coordinates also stay near texel centres.
       for (auto& vertex : s.inputs) vertex[0] = {TexelCentre(rng, 8), TexelCentre(rng, 8), 0, 0};
     }},
    {"parameter generation: the pixel position",
     "",
     R"(
  exec
    max r10, r4, r4
    add r11, r0, r4
)",
     0, 0, -4, 4, false,
     [](DrawSetup& s, std::mt19937&) {
       Translator::PixelShaderModification m;
       m.param_gen = true;
       // r4 is the first register after the four interpolators, so the generated position does not
       // overwrite an input.
       m.param_gen_interpolator = 4;
       s.pixel_modification_extra = m.Encode();
     }},
    {"the pixel shader's exit: exponent bias, gamma and alpha test",
     "",
     "",
     1e-6f, 1e-6f, 0, 1, false,
     [](DrawSetup& s, std::mt19937&) {
       // These factors, the alpha function and the gamma bit of target 3 are mirrored by the exit
       // hook below and must be changed together with it.
       s.system.color_exp_bias[1] = 4.0f;
       s.system.color_exp_bias[2] = 0.25f;
       s.system.flags = Translator::kSysFlagWNotReciprocal | (4u << Translator::kSysFlagAlphaTestShift) |
                        (1u << (Translator::kSysFlagGammaTargetShift + 3));
       s.system.alpha_test_reference = 0.5f;
     },
     [](std::array<Vec4, 4>& out, const DrawSetup&) {
       for (float& f : out[1]) f *= 4.0f;
       for (float& f : out[2]) f *= 0.25f;
       // Only the three colour components are converted; alpha stays linear.
       for (int i = 0; i < 3; ++i) {
         const float x = out[3][i];
         // A piecewise linear curve whose pieces meet at 0.25, 0.375 and 0.75. It maps 0.05 to
         // 0.2, 0.1 to 0.325, 0.3 to 0.55 and 0.8 to 0.9.
         out[3][i] = x < 0.0625f ? x * 4 : x < 0.125f ? x * 2 + 0.125f : x < 0.5f ? x + 0.25f : x * 0.5f + 0.5f;
       }
       // Tests the alpha of target 0, which has a bias of 1 and no gamma, so the shader's output
       // can be compared directly.
       return out[0][3] > 0.5f;  // greater than the reference
     }},
    {"an endless jump ends after the iteration cap, keeping the exports made before it",
     R"(
  exec
    max r61, c1, c1
  alloc interpolators
  exec
    max oPos, r60, r60
    max o0, r61, r61
    max o1, r1, r1
    max o2, r61, r61
    max o3, r2, r2
spin:
  exec
    add r10, r10, c0
  jmp spin
)",
     ""},
    {"vertex index base and clamp",
     R"(
  exec
    max r10, r0, r0
    max r11, r1, r1
)",
     "", 0, 0, -4, 4, false,
     [](DrawSetup& s, std::mt19937&) {
       // The vertices are drawn as indices 8 to 50, so the pixels on either side must keep the
       // clear value.
       s.system.vertex_base_index = 5;
       s.system.vertex_index_min = 8;
       s.system.vertex_index_max = 50;
       // Enlarges the buffer to 80 vertices, so even the unclamped index 68 of the last vertex
       // lies inside it.
       s.fetch[1] = ((kPoints * 16 + 256) << 2) | 2;
     }},
};

// Rectangle lists: three guest vertices a rectangle, the right angle at any of
// them, drawn as the primitive processor draws them (a triangle list over the
// built-in corners 0, 1, 2 and 2, 1, 3 of each). Every pixel inside a
// rectangle is covered, once, with the position interpolated; no other is.
TEST_F(TranslatedShaderGpuTest, RectangleListsFillTheirRectangles) {
  constexpr uint32_t kSize = 16;
  struct Rect {
    float x0, y0, x1, y1;
    int right_angle;  // which of the three vertices
  };
  // Edges are multiples of 1/8, the width of a pixel in a 16-pixel target, so they fall between
  // pixels and no pixel centre lies on one.
  const Rect rects[] = {{-0.75f, -0.5f, 0.25f, 0.5f, 0}, {0.5f, -1.0f, 1.0f, -0.25f, 1}, {-1.0f, 0.75f, -0.5f, 1.0f, 2}};
  // The three vertices with the right angle where asked.
  std::vector<std::array<float, 4>> vertices;
  for (const Rect& r : rects) {
    // Only three corners are stored. The fourth, (x1, y1), has to be worked out by the translated
    // vertex shader.
    const std::array<float, 4> corner{r.x0, r.y0, 0, 1}, along_x{r.x1, r.y0, 0, 1}, along_y{r.x0, r.y1, 0, 1};
    std::array<std::array<float, 4>, 3> v;
    // Rotates the order round the right angle: with right_angle 1 the vertices are along_y,
    // corner, along_x.
    v[size_t(r.right_angle)] = corner;
    v[size_t((r.right_angle + 1) % 3)] = along_x;
    v[size_t((r.right_angle + 2) % 3)] = along_y;
    vertices.insert(vertices.end(), v.begin(), v.end());
  }
  const auto programs = ucode_test::Assemble(R"(program vs vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf0 fmt=32_32_32_32_float stride=4
  alloc interpolators
  exec_end
    max oPos, r1, r1
    max o0, r1, r1
program ps pixel
  alloc colors
  exec_end
    max oC0, r0, r0
)");
  ASSERT_EQ(programs.size(), 2u);

  for (const bool guest_indices : {false, true}) {
    SCOPED_TRACE(guest_indices ? "the guest's 16-bit indices in memory" : "auto-indexed");
    std::vector<uint8_t> memory(kMemorySize);
    std::array<uint32_t, 192> fetch{};
    Translator::SystemConstants sys{};
    sys.flags = Translator::kSysFlagWNotReciprocal | (7u << Translator::kSysFlagAlphaTestShift);
    sys.ndc_scale[0] = sys.ndc_scale[1] = sys.ndc_scale[2] = 1.0f;
    sys.vertex_index_max = 0xFFFFFF;
    for (float& b : sys.color_exp_bias) b = 1.0f;
    // With guest indices the vertices lie one place further in memory than
    // their order (so that reading them in order mixes the rectangles up) and
    // the indices (big-endian, swapped 8 in 16) point at them.
    const uint32_t n = uint32_t(vertices.size());
    for (uint32_t i = 0; i < n; ++i) {
      // With nine vertices, vertex 0 moves to slot 1 and vertex 8 wraps round to slot 0.
      const uint32_t slot = guest_indices ? (i + 1) % n : i;
      for (uint32_t j = 0; j < 4; ++j) StoreBigEndian(memory, kInputAddress + (slot * 4 + j) * 4, Bits(vertices[i][j]));
      if (guest_indices) {
        memory[kDataAddress + 2 * i] = uint8_t(slot >> 8);
        memory[kDataAddress + 2 * i + 1] = uint8_t(slot);
      }
    }
    fetch[0] = kInputAddress | 3;
    fetch[1] = ((n * 4) << 2) | 2;
    if (guest_indices) {
      // Tells the shader to look its vertex indices up in guest memory. The host index buffer is
      // the same in both passes.
      sys.flags |= Translator::kSysFlagVertexIndexGuestLayout;
      sys.vertex_index_load_address = kDataAddress;
      sys.vertex_index_endian = 1;
    }

    Translator translator(features_);
    Translator::VertexShaderModification vm;
    vm.interpolator_mask = 1;
    vm.host_vertex_shader_type = Shader::HostVertexShaderType::kRectangleListAsTriangleStrip;
    Translator::PixelShaderModification pm;
    pm.interpolator_mask = 1;
    Stage vs = Translate(programs.at("vs"), vm.Encode(), translator);
    Stage ps = Translate(programs.at("ps"), pm.Encode(), translator);
    ASSERT_TRUE(vs.host && ps.host);

    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "rectangles";
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pVS = vs.host;
    ci.pPS = ps.host;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA32_FLOAT;
    ci.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    // Each pixel is drawn once: adding shows a double cover.
    ci.GraphicsPipeline.BlendDesc.RenderTargets[0].BlendEnable = true;
    ci.GraphicsPipeline.BlendDesc.RenderTargets[0].SrcBlend = BLEND_FACTOR_ONE;
    ci.GraphicsPipeline.BlendDesc.RenderTargets[0].DestBlend = BLEND_FACTOR_ONE;
    ci.GraphicsPipeline.BlendDesc.RenderTargets[0].SrcBlendAlpha = BLEND_FACTOR_ONE;
    ci.GraphicsPipeline.BlendDesc.RenderTargets[0].DestBlendAlpha = BLEND_FACTOR_ONE;
    RefCntAutoPtr<IPipelineState> pso;
    device_->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    auto system = Buffer(&sys, sizeof(sys), BIND_UNIFORM_BUFFER);
    auto fetch_buffer = Buffer(fetch.data(), sizeof(fetch), BIND_UNIFORM_BUFFER);
    auto guest = Buffer(memory.data(), kMemorySize, BIND_SHADER_RESOURCE, BUFFER_MODE_FORMATTED);
    BufferViewDesc vd;
    vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
    vd.Format.ValueType = VT_UINT32;
    vd.Format.NumComponents = 1;
    vd.ByteWidth = kMemorySize;
    RefCntAutoPtr<IBufferView> guest_view;
    guest->CreateView(vd, &guest_view);
    std::vector<uint16_t> corners;
    // Four host vertices a rectangle, six indices each: rectangle 1 gives 4, 5, 6, 6, 5, 7.
    for (uint16_t r = 0; r < std::size(rects); ++r)
      for (uint16_t k : {0, 1, 2, 2, 1, 3}) corners.push_back(uint16_t(4 * r + k));
    auto indices = Buffer(corners.data(), uint32_t(corners.size() * 2), BIND_INDEX_BUFFER);
    ASSERT_TRUE(system && fetch_buffer && guest_view && indices);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
      if (auto* v = srb->GetVariableByName(stage, "XeSystemConstants")) v->Set(system);
      if (auto* v = srb->GetVariableByName(stage, "XeFetchConstants")) v->Set(fetch_buffer);
      if (auto* v = srb->GetVariableByName(stage, "XeSharedMemory")) v->Set(guest_view);
    }
    TextureDesc td;
    td.Name = "target";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = kSize;
    td.Format = TEX_FORMAT_RGBA32_FLOAT;
    td.BindFlags = BIND_RENDER_TARGET;
    RefCntAutoPtr<ITexture> target, staging;
    device_->CreateTexture(td, nullptr, &target);
    td.BindFlags = BIND_NONE;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    device_->CreateTexture(td, nullptr, &staging);
    ASSERT_TRUE(target && staging);
    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    // Zero, not kClear, because blending adds to it. A pixel covered once then has 1 in its fourth
    // component and one covered twice has 2.
    const float clear[4] = {0, 0, 0, 0};
    context_->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetIndexBuffer(indices, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs draw;
    draw.NumIndices = uint32_t(corners.size());
    draw.IndexType = VT_UINT16;
    context_->DrawIndexed(draw);
    CopyTextureAttribs copy;
    copy.pSrcTexture = target;
    copy.pDstTexture = staging;
    context_->CopyTexture(copy);
    context_->WaitForIdle();
    MappedTextureSubresource m;
    context_->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
    ASSERT_NE(m.pData, nullptr);
    int mismatches = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        // Rows of a mapped texture may be padded, so each is found by the stride in bytes before
        // indexing texels of four floats.
        const float* px = reinterpret_cast<const float*>(static_cast<const uint8_t*>(m.pData) + y * m.Stride) + 4 * x;
        // The centre of the pixel in clip space, with y rising with the row: x = 2 gives 2.5 / 8 -
        // 1 = -0.6875. Inside a rectangle the shader must output just this, as it passes its
        // position through as a colour.
        const float cx = (float(x) + 0.5f) / 8.0f - 1.0f, cy = (float(y) + 0.5f) / 8.0f - 1.0f;
        bool inside = false;
        for (const Rect& r : rects) inside |= cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1;
        const float want[4] = {inside ? cx : 0, inside ? cy : 0, 0, inside ? 1.0f : 0};
        for (uint32_t c = 0; c < 4; ++c)
          if (std::fabs(px[c] - want[c]) > 1e-4f && ++mismatches <= 8)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ")." << "xyzw"[c] << ": got " << px[c] << ", expected "
                          << want[c];
      }
    }
    context_->UnmapTextureSubresource(staging, 0, 0);
  }
}

// The alpha test of every function against a reference of 0.5 with alphas
// below, at and above it and NaN. A NaN compares as IEEE 754 says: never
// less, equal or greater, so it passes "always" and "not equal" only.
TEST_F(TranslatedShaderGpuTest, AlphaTestOfEveryFunctionWithNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float alphas[] = {nan, 0.25f, 0.5f, 0.75f};
  static const char* const kNames[8] = {"never", "less", "equal", "less or equal", "greater", "not equal",
                                        "greater or equal", "always"};
  uint32_t seed = 100;
  for (uint32_t function = 0; function < 8; ++function) {
    // Empty code passes the inputs through both stages, so the w of a vertex's first vector
    // arrives as the alpha of target 0.
    Case c{kNames[function], "", ""};
    c.prepare = [&](DrawSetup& s, std::mt19937&) {
      // Replaces the default flags as a whole, so the W flag is repeated here; adding to them
      // would leave function 7 in place.
      s.system.flags = Translator::kSysFlagWNotReciprocal | (function << Translator::kSysFlagAlphaTestShift);
      s.system.alpha_test_reference = 0.5f;
      // Sixteen points for each of the four alphas. This works because Run writes the inputs to
      // guest memory after the hook.
      for (uint32_t v = 0; v < kPoints; ++v) s.inputs[v][0][3] = alphas[v % 4];
    };
    c.exit = [function](std::array<Vec4, 4>& out, const DrawSetup&) {
      const float a = out[0][3];
      // The function number is a mask: 1 passes less, 2 equal, 4 greater. So 5 is "not equal" and
      // 6 "greater or equal". A NaN fails the three comparisons, which is why functions 5 and 7
      // need the extra test.
      const bool pass = ((function & 1) && a < 0.5f) || ((function & 2) && a == 0.5f) ||
                        ((function & 4) && a > 0.5f) || (std::isnan(a) && (function == 5 || function == 7));
      return pass;
    };
    Run(c, seed++);
  }
}

TEST_F(TranslatedShaderGpuTest, MatchesTheReferenceEvaluation) {
  uint32_t seed = 1;
  for (const Case& c : kCases) Run(c, seed++);
}

}  // namespace
