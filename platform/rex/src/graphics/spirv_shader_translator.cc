// The SPIR-V translator's entry, its modifications and the module's
// declarations: types, constant blocks, guest memory, textures, inputs and
// outputs, and the helpers every part of the translation uses.
#include "rex/graphics/spirv_shader_translator.h"

#include <algorithm>

#include "spirv_translator_internal.h"

namespace rex::graphics {

using namespace spirv;
using spirv_translation::ModuleWriter;

// ---------------------------------------------------------------- modifications

SpirvShaderTranslator::VertexShaderModification SpirvShaderTranslator::VertexShaderModification::Decode(
    uint64_t bits) {
  // The fields sit at fixed bits: the mask in 0 to 15, the point size flag at 16, the register
  // count in 17 to 24, the clip plane mode in 30 and 31, the host shader type in 32 to 35. Bits 25
  // to 29 are ignored. For example, 0x30003 gives mask 3, the point size flag set and a register
  // count of 1.
  VertexShaderModification m;
  m.interpolator_mask = uint32_t(bits & 0xFFFF);
  m.output_point_size = (bits >> 16) & 1;
  m.dynamic_register_count = uint32_t((bits >> 17) & 0xFF);
  m.user_clip_plane_mode = uint32_t((bits >> 30) & 3);
  m.host_vertex_shader_type = Shader::HostVertexShaderType((bits >> 32) & 0xF);
  return m;
}

// Mirrors Decode bit for bit, so the two must change together. Each multi-bit field is masked to
// its width, so a value that is too large loses its high bits instead of spilling into its
// neighbour. The casts to 64 bits come before the shifts because the host shader type lies past
// bit 31.
uint64_t SpirvShaderTranslator::VertexShaderModification::Encode() const {
  return uint64_t(interpolator_mask & 0xFFFF) | (uint64_t(output_point_size) << 16) |
         (uint64_t(dynamic_register_count & 0xFF) << 17) | (uint64_t(user_clip_plane_mode & 3) << 30) |
         (uint64_t(uint32_t(host_vertex_shader_type) & 0xF) << 32);
}

// This layout differs from the vertex one, and nothing in the bits says which stage they belong
// to: the caller must pick the decoder by shader type. The low 32 bits hold two 16-bit
// interpolator masks, the register count starts at bit 32, and the parameter fields fill 40 to 46.
SpirvShaderTranslator::PixelShaderModification SpirvShaderTranslator::PixelShaderModification::Decode(uint64_t bits) {
  PixelShaderModification m;
  m.interpolator_mask = uint32_t(bits & 0xFFFF);
  m.centroid_mask = uint32_t((bits >> 16) & 0xFFFF);
  m.dynamic_register_count = uint32_t((bits >> 32) & 0xFF);
  m.param_gen = (bits >> 40) & 1;
  m.param_gen_interpolator = uint32_t((bits >> 41) & 0xF);
  m.param_gen_point = (bits >> 45) & 1;
  m.early_fragment_tests = (bits >> 46) & 1;
  return m;
}

// Inverse of the pixel Decode for fields within their widths. A parameter interpolator of 5 lands
// as 5 << 41 and leaves the flags at 40 and 45 alone.
uint64_t SpirvShaderTranslator::PixelShaderModification::Encode() const {
  return uint64_t(interpolator_mask & 0xFFFF) | (uint64_t(centroid_mask & 0xFFFF) << 16) |
         (uint64_t(dynamic_register_count & 0xFF) << 32) | (uint64_t(param_gen) << 40) |
         (uint64_t(param_gen_interpolator & 0xF) << 41) | (uint64_t(param_gen_point) << 45) |
         (uint64_t(early_fragment_tests) << 46);
}

SpirvShaderTranslator::SpirvShaderTranslator(const Features& features, bool alpha_test, bool gamma_render_targets,
                                             bool depth_float24, uint32_t draw_resolution_scale_x,
                                             uint32_t draw_resolution_scale_y, float render_scale_x,
                                             float render_scale_y, bool render_scale_from_constants)
    : features_(features),
      alpha_test_(alpha_test),
      gamma_render_targets_(gamma_render_targets),
      depth_float24_(depth_float24),
      draw_resolution_scale_x_(std::max(1u, draw_resolution_scale_x)),
      draw_resolution_scale_y_(std::max(1u, draw_resolution_scale_y)),
      render_scale_x_(render_scale_x),
      render_scale_y_(render_scale_y),
      render_scale_from_constants_(render_scale_from_constants) {}

// The count is limited to 255 because its field has eight bits: Encode would mask 256 down to 0,
// while the limit keeps the largest count that fits.
uint64_t SpirvShaderTranslator::GetDefaultVertexShaderModification(
    uint32_t dynamic_register_count, Shader::HostVertexShaderType host_vertex_shader_type) const {
  VertexShaderModification m;
  m.dynamic_register_count = std::min(dynamic_register_count, 255u);
  m.host_vertex_shader_type = host_vertex_shader_type;
  return m.Encode();
}

// Same limit as for vertex shaders, since the pixel layout also gives the register count eight
// bits.
uint64_t SpirvShaderTranslator::GetDefaultPixelShaderModification(uint32_t dynamic_register_count) const {
  PixelShaderModification m;
  m.dynamic_register_count = std::min(dynamic_register_count, 255u);
  return m.Encode();
}

// Dimensions other than 3D and cube share the "2d" tag, matching the image types that
// DeclareResources picks. Fetch constant 3 as a signed cube gives xe_texture3_cube_s.
std::string SpirvShaderTranslator::TextureBindingName(const TextureBinding& binding) {
  const char* dim = binding.dimension == ucode::TextureDimension::k3DOrStacked ? "3d"
                    : binding.dimension == ucode::TextureDimension::kCube   ? "cube"
                                                                            : "2d";
  return fmt::format("xe_texture{}_{}_{}", binding.fetch_constant, dim, binding.is_signed ? "s" : "u");
}

// The three letters are the magnification, minification and mip filters in that order, each enum
// value indexing kFilters. The & 3 keeps the index within the four letters.
std::string SpirvShaderTranslator::SamplerBindingName(const SamplerBinding& binding) {
  static const char kFilters[] = "plbf";
  std::string name = fmt::format("xe_sampler{}_{}{}{}", binding.fetch_constant,
                                 kFilters[uint32_t(binding.mag_filter) & 3], kFilters[uint32_t(binding.min_filter) & 3],
                                 kFilters[uint32_t(binding.mip_filter) & 3]);
  const uint32_t aniso = uint32_t(binding.aniso_filter);
  // The value is a power of two plus one step: 1 gives _a1, 3 gives _a4 and 5 gives _a16. 0 gets
  // its own _a0, and 7 adds no suffix at all, so a name without one still says something about the
  // sampler.
  if (aniso == 0)
    name += "_a0";
  else if (aniso != 7)
    name += fmt::format("_a{}", 1u << (aniso - 1));
  return name;
}

bool SpirvShaderTranslator::Translate(const Shader& shader, uint64_t modification, std::vector<uint32_t>& words,
                                      std::string& error) {
  // The pixel scale is the integer draw scale times the fractional render scale, so 2 and 0.5 make
  // 1.0. The small floor keeps the product above zero when the render scale is zero or negative.
  // The unfloored render scales are passed on separately as the texture scales.
  const float pixel_x = float(draw_resolution_scale_x_) * std::max(render_scale_x_, 1e-6f);
  const float pixel_y = float(draw_resolution_scale_y_) * std::max(render_scale_y_, 1e-6f);
  // A new writer for each call: its builder, ids and error text belong to one module, so nothing
  // carries over between shaders.
  ModuleWriter writer(shader, modification, features_, alpha_test_, gamma_render_targets_, depth_float24_, pixel_x,
                      pixel_y, render_scale_x_, render_scale_y_, render_scale_from_constants_);
  return writer.Write(words, error);
}

}  // namespace rex::graphics

namespace rex::graphics::spirv_translation {

using namespace spirv;

namespace {

// Ids start above every small literal of the module (component indices,
// extended-instruction numbers, operand masks), so rewriting passes that scan
// operand words for an id never mistake one for it.
constexpr uint32_t kFirstId = 256;

// The system-constant members the module declares: byte offset and kind.
enum class MemberKind : uint8_t { kUint, kInt, kFloat, kVec2, kVec4, kUvec4Array2, kUvec4Array4 };
// One row of the constant block's layout. The offset is in bytes and becomes the member's Offset
// decoration; the kind selects both the declared type and the pointer type used to load it.
struct MemberInfo {
  const char* name;
  uint32_t offset;
  MemberKind kind;
};
// Rows are indexed by SystemMember, and a row's position is also its member index in the SPIR-V
// struct, so the order must follow that enum. Gaps between offsets are bytes the module doesn't
// declare. The arrays take 16 bytes per element: texture_swizzled_signs starts at 176 and spans
// 32, so texture_swizzles starts at 208 and ends at 272.
constexpr MemberInfo kSystemMembers[kSysMemberCount] = {
    {"flags", 0, MemberKind::kUint},
    {"vertex_index_load_address", 4, MemberKind::kUint},
    {"vertex_index_endian", 8, MemberKind::kUint},
    {"vertex_base_index", 16, MemberKind::kInt},
    {"vertex_index_reset", 20, MemberKind::kUint},
    {"ndc_scale_x", 124, MemberKind::kFloat},
    {"ndc_scale_y", 128, MemberKind::kFloat},
    {"ndc_scale_z", 132, MemberKind::kFloat},
    {"point_vertex_diameter_min", 136, MemberKind::kFloat},
    {"ndc_offset_x", 140, MemberKind::kFloat},
    {"ndc_offset_y", 144, MemberKind::kFloat},
    {"ndc_offset_z", 148, MemberKind::kFloat},
    {"point_vertex_diameter_max", 152, MemberKind::kFloat},
    {"point_constant_diameter_x", 156, MemberKind::kFloat},
    {"point_constant_diameter_y", 160, MemberKind::kFloat},
    {"textures_resolution_scaled", 172, MemberKind::kUint},
    {"texture_swizzled_signs", 176, MemberKind::kUvec4Array2},
    {"texture_swizzles", 208, MemberKind::kUvec4Array4},
    {"alpha_test_reference", 272, MemberKind::kFloat},
    {"alpha_to_mask", 276, MemberKind::kUint},
    {"color_exp_bias", 288, MemberKind::kVec4},
    {"vertex_index_min", 496, MemberKind::kUint},
    {"vertex_index_max", 500, MemberKind::kUint},
    {"texture_resolution_scale", 512, MemberKind::kVec4},
    {"pixel_position_scale_reciprocal", 528, MemberKind::kVec2},
};

}  // namespace

ModuleWriter::ModuleWriter(const Shader& shader, uint64_t modification,
                           const SpirvShaderTranslator::Features& features, bool alpha_test,
                           bool gamma_render_targets, bool depth_float24, float pixel_scale_x, float pixel_scale_y,
                           float texture_scale_x, float texture_scale_y, bool scale_from_constants)
    : shader_(shader),
      features_(features),
      alpha_test_(alpha_test),
      gamma_render_targets_(gamma_render_targets),
      depth_float24_(depth_float24),
      pixel_scale_x_(pixel_scale_x),
      pixel_scale_y_(pixel_scale_y),
      texture_scale_x_(texture_scale_x),
      texture_scale_y_(texture_scale_y),
      scale_from_constants_(scale_from_constants),
      b_(kFirstId) {
  // The same 64 bits mean different things per stage, so just one of the two structs is filled in.
  // Code that runs for both stages has to check is_vertex() before it reads either.
  if (shader.type() == ShaderType::kVertex)
    vertex_mod_ = SpirvShaderTranslator::VertexShaderModification::Decode(modification);
  else
    pixel_mod_ = SpirvShaderTranslator::PixelShaderModification::Decode(modification);
  // A SPIR-V version word holds the major and minor numbers in its two middle bytes. The mask
  // drops the rest, and the clamp keeps the result between 1.0 and 1.6, so an unset version of 0
  // becomes 1.0.
  spirv_version_ = std::clamp<uint32_t>(features.spirv_version & 0x00FFFF00u, 0x10000, 0x10600);
}

bool ModuleWriter::Write(std::vector<uint32_t>& words, std::string& error) {
  if (is_vertex()) {
    // The host shader type decides the module's shape: a plain vertex shader is one function, a
    // rectangle list is a guest function plus an entry that calls it. Other types are refused
    // before anything is declared, and words is left untouched.
    const Shader::HostVertexShaderType type = vertex_mod_.host_vertex_shader_type;
    rectangle_ = type == Shader::HostVertexShaderType::kRectangleListAsTriangleStrip;
    if (type != Shader::HostVertexShaderType::kVertex && !rectangle_) {
      error = fmt::format("host vertex shader type {} is not made by this translator", uint32_t(type));
      return false;
    }
  }
  if (is_pixel() && pixel_mod_.param_gen && pixel_mod_.param_gen_interpolator >= 16) {
    error = "the parameter register is past the interpolators";
    return false;
  }
  // The order below matters. Resources and inputs use the type ids made by DeclareTypes, and
  // function bodies use the variables made by the other two. The entry point comes last because
  // its interface list grows along the way.
  b_.Capability(CapabilityShader);
  b_.ImportGlsl();
  DeclareTypes();
  DeclareResources();
  DeclareInterface();

  main_ = b_.NewId();
  b_.Name(main_, "main");
  if (rectangle_) {
    // The guest program as a function of the guest vertex index, run three
    // times by the entry.
    DeclareSharedMemory();
    // Exports get Private storage here because two functions use them: the guest program writes
    // them and the entry reads them after each call. Function variables would be out of the
    // entry's reach.
    DeclareExports(true);
    guest_function_ = b_.NewId();
    b_.Name(guest_function_, "xe_guest_program");
    // The function returns nothing; its results leave through the Private exports. The function
    // type must match the one uint parameter declared next, which has to come before the first
    // label.
    b_.BeginFunction(guest_function_, void_, b_.TypeFunction(void_, {uint_}));
    guest_index_param_ = b_.FunctionParameter(uint_);
    b_.Label(b_.NewId());
    // Registers and control flow state are variables of the guest function, so their initializers
    // apply again on each call. The Private exports have no such renewal, hence the explicit reset
    // after this.
    DeclareFunctionState();
    ResetExports();
    EmitPrologue();
    EmitControlFlow();
    b_.Terminate(OpReturn);
    b_.EndFunction();
    b_.BeginFunction(main_, void_, b_.TypeFunction(void_));
    b_.Label(b_.NewId());
    EmitRectangleMain();
  } else {
    b_.BeginFunction(main_, void_, b_.TypeFunction(void_));
    b_.Label(b_.NewId());
    // With a single function, exports can be Function variables like the registers. Their
    // initializers do the work of ResetExports, so it isn't called on this path.
    DeclareFunctionState();
    DeclareExports(false);
    EmitPrologue();
    EmitControlFlow();
  }
  // Both paths arrive here with the entry's block still under construction, so the epilogue goes
  // into main and never into the guest function.
  EmitEpilogue();
  b_.Terminate(OpReturn);
  b_.EndFunction();
  // Emission steps record a problem in error_ and carry on, so it is checked once the body is
  // done. A failure drops the module and leaves words as the caller passed it.
  if (!error_.empty()) {
    error = error_;
    return false;
  }

  // The interface must be complete by now: from SPIR-V 1.4 it also holds uniform blocks, textures
  // and the Private exports, and some of those are declared as late as the function bodies.
  b_.EntryPoint(is_vertex() ? ExecutionModelVertex : ExecutionModelFragment, main_, "main", interface_);
  if (is_pixel()) {
    b_.ExecutionMode(main_, ExecutionModeOriginUpperLeft);
    // Early tests may update depth and stencil before the shader runs. A shader that discards
    // pixels would then leave depth behind for pixels it dropped, and one that writes depth would
    // have its value ignored, so the request is honoured for neither.
    if (pixel_mod_.early_fragment_tests && !shader_.writes_depth() && !shader_.kills_pixels())
      b_.ExecutionMode(main_, ExecutionModeEarlyFragmentTests);
    // SPIR-V requires this mode when the shader writes FragDepth, which DeclareInterface declares
    // under the same condition.
    if (shader_.writes_depth()) b_.ExecutionMode(main_, ExecutionModeDepthReplacing);
  }
  // Finish empties the builder, so a writer is good for one successful Write.
  words = b_.Finish(spirv_version_);
  return true;
}

// ---------------------------------------------------------------- declarations

void ModuleWriter::DeclareTypes() {
  // The builder deduplicates these types, so asking for the same one elsewhere returns the same
  // id. That is what lets helpers compare type ids directly, as in type == vec4_.
  void_ = b_.TypeVoid();
  bool_ = b_.TypeBool();
  uint_ = b_.TypeInt(false);
  int_ = b_.TypeInt(true);
  float_ = b_.TypeFloat();
  vec2_ = b_.TypeVector(float_, 2);
  vec3_ = b_.TypeVector(float_, 3);
  vec4_ = b_.TypeVector(float_, 4);
  uvec2_ = b_.TypeVector(uint_, 2);
  uvec4_ = b_.TypeVector(uint_, 4);
  ivec2_ = b_.TypeVector(int_, 2);
  ivec3_ = b_.TypeVector(int_, 3);
  bvec4_ = b_.TypeVector(bool_, 4);
  // A pointer type includes its storage class, and an access chain's result must have the class of
  // its base. That is why the same value type appears here once per class it is reached through.
  ptr_function_vec4_ = b_.TypePointer(StorageFunction, vec4_);
  ptr_function_float_ = b_.TypePointer(StorageFunction, float_);
  ptr_function_uint_ = b_.TypePointer(StorageFunction, uint_);
  ptr_function_int_ = b_.TypePointer(StorageFunction, int_);
  ptr_function_bool_ = b_.TypePointer(StorageFunction, bool_);
  ptr_uniform_uint_ = b_.TypePointer(StorageUniform, uint_);
  ptr_uniform_int_ = b_.TypePointer(StorageUniform, int_);
  ptr_uniform_float_ = b_.TypePointer(StorageUniform, float_);
  ptr_uniform_vec2_ = b_.TypePointer(StorageUniform, vec2_);
  ptr_uniform_vec4_ = b_.TypePointer(StorageUniform, vec4_);
  ptr_output_vec4_ = b_.TypePointer(StorageOutput, vec4_);
  ptr_output_float_ = b_.TypePointer(StorageOutput, float_);
}

namespace {
// Uniform blocks are listed in the entry point's interface from SPIR-V 1.4.
bool ListsAllGlobals(uint32_t version) { return version >= 0x10400; }
}  // namespace

void ModuleWriter::DeclareResources() {
  const bool all_globals = ListsAllGlobals(spirv_version_);
  // Declares the variable for one uniform block and returns its id. The struct must be a fresh one
  // from TypeStruct, as the Block decoration sticks to the type and structs aren't shared. Member
  // offsets are set by the callers.
  auto uniform_block = [&](Type block, const char* type_name, const char* var_name, uint32_t set, uint32_t binding) {
    b_.Name(block, type_name);
    b_.Decorate(block, DecorationBlock);
    const Id var = b_.GlobalVariable(b_.TypePointer(StorageUniform, block), StorageUniform);
    b_.Name(var, var_name);
    b_.Decorate(var, DecorationDescriptorSet, {set});
    b_.Decorate(var, DecorationBinding, {binding});
    if (all_globals) interface_.push_back(var);
    return var;
  };

  // System constants.
  {
    // Uniform arrays need an explicit stride; 16 bytes is the size of one uvec4, so elements are
    // tightly packed. These are new types, separate from the plain arrays used for function
    // variables.
    const Type uvec4_array2 = b_.TypeArrayWithStride(uvec4_, 2, 16);
    const Type uvec4_array4 = b_.TypeArrayWithStride(uvec4_, 4, 16);
    std::vector<Type> members;
    for (const MemberInfo& m : kSystemMembers) {
      switch (m.kind) {
        case MemberKind::kUint: members.push_back(uint_); break;
        case MemberKind::kInt: members.push_back(int_); break;
        case MemberKind::kFloat: members.push_back(float_); break;
        case MemberKind::kVec2: members.push_back(vec2_); break;
        case MemberKind::kVec4: members.push_back(vec4_); break;
        case MemberKind::kUvec4Array2: members.push_back(uvec4_array2); break;
        case MemberKind::kUvec4Array4: members.push_back(uvec4_array4); break;
      }
    }
    const Type block = b_.TypeStruct(members);
    // The loop index serves as table row and struct member at once. SystemConstant relies on that
    // when it uses the enum value as the access chain index.
    for (uint32_t i = 0; i < kSysMemberCount; ++i) {
      b_.MemberName(block, i, kSystemMembers[i].name);
      b_.MemberDecorate(block, i, DecorationOffset, {kSystemMembers[i].offset});
    }
    system_constants_ = uniform_block(block, "XeSystemConstants", "xe_uniform_system_constants",
                                      SpirvShaderTranslator::kSetConstants,
                                      SpirvShaderTranslator::kBindingSystemConstants);
  }

  const ConstantRegisterMap& c = shader_.constant_register_map();
  // The block is declared when the shader reads at least one loop or bool constant. Otherwise
  // bool_loop_constants_ isn't set here, and BoolConstant and LoopConstant must not be used.
  bool uses_bool_loop = c.loop_bitmap != 0;
  for (uint32_t w : c.bool_bitmap) uses_bool_loop |= w != 0;
  if (uses_bool_loop) {
    // Two uvec4 hold 8 words of 32 bits, so 256 bools, in 32 bytes; the loops follow at offset 32.
    // Eight uvec4 hold 32 loop constants of one word each.
    const Type bools = b_.TypeArrayWithStride(uvec4_, 2, 16), loops = b_.TypeArrayWithStride(uvec4_, 8, 16);
    const Type block = b_.TypeStruct({bools, loops});
    b_.MemberName(block, 0, "bool_constants");
    b_.MemberName(block, 1, "loop_constants");
    b_.MemberDecorate(block, 0, DecorationOffset, {0});
    b_.MemberDecorate(block, 1, DecorationOffset, {32});
    bool_loop_constants_ = uniform_block(block, "XeBoolLoopConstants", "xe_uniform_bool_loop_constants",
                                         SpirvShaderTranslator::kSetConstants,
                                         SpirvShaderTranslator::kBindingBoolLoopConstants);
  }

  if (!shader_.vertex_fetches().empty() || !shader_.texture_fetches().empty()) {
    // 48 uvec4 make 192 dwords, which is the index range FetchConstantDword can address. Vertex
    // and texture fetches share this one block.
    const Type fetch = b_.TypeArrayWithStride(uvec4_, 48, 16);
    const Type block = b_.TypeStruct({fetch});
    b_.MemberName(block, 0, "fetch_constants");
    b_.MemberDecorate(block, 0, DecorationOffset, {0});
    fetch_constants_ = uniform_block(block, "XeFetchConstants", "xe_uniform_fetch_constants",
                                     SpirvShaderTranslator::kSetConstants,
                                     SpirvShaderTranslator::kBindingFetchConstants);
  }

  const uint32_t float_count = c.float_count();
  // The array holds as many vectors as the shader uses, not the whole register file, so users must
  // index it by packed position. SPIR-V forbids arrays of length zero, so a count of 0 means no
  // block.
  if (float_count) {
    const Type array = b_.TypeArrayWithStride(vec4_, float_count, 16);
    const Type block = b_.TypeStruct({array});
    b_.MemberName(block, 0, "float_constants");
    b_.MemberDecorate(block, 0, DecorationOffset, {0});
    float_constants_ = uniform_block(block, "XeFloatConstants", "xe_uniform_float_constants",
                                     SpirvShaderTranslator::kSetFloatConstantsAndMemory,
                                     is_vertex() ? SpirvShaderTranslator::kBindingFloatConstantsVertex
                                                 : SpirvShaderTranslator::kBindingFloatConstantsPixel);
  }

  if (!shader_.vertex_fetches().empty()) DeclareSharedMemory();

  const auto& textures = shader_.texture_bindings();
  const auto& samplers = shader_.sampler_bindings();
  // Size and level-of-detail queries on images need this capability, and a module without textures
  // has no image to query.
  if (!textures.empty()) b_.Capability(CapabilityImageQuery);
  const uint32_t set = is_vertex() ? SpirvShaderTranslator::kSetTexturesVertex : SpirvShaderTranslator::kSetTexturesPixel;
  // The position in the binding list is the descriptor binding, and also the index into
  // texture_vars_ and texture_image_types_. All three must stay in step with the order of
  // texture_bindings().
  for (uint32_t i = 0; i < textures.size(); ++i) {
    const uint32_t dim = textures[i].dimension == ucode::TextureDimension::k3DOrStacked ? Dim3D
                         : textures[i].dimension == ucode::TextureDimension::kCube    ? DimCube
                                                                                      : Dim2D;
    // 1D and 2D textures are 2D arrays on the host (guest textures, resolves,
    // placeholders and replacements alike); a 1D or 2D fetch reads layer 0.
    const Type image = b_.TypeImage(float_, dim, 1, ImageFormatUnknown, dim == Dim2D ? 1 : 0);
    const Id var = b_.GlobalVariable(b_.TypePointer(StorageUniformConstant, image), StorageUniformConstant);
    b_.Name(var, SpirvShaderTranslator::TextureBindingName(textures[i]));
    b_.Decorate(var, DecorationDescriptorSet, {set});
    b_.Decorate(var, DecorationBinding, {i});
    if (all_globals) interface_.push_back(var);
    texture_vars_.push_back(var);
    texture_image_types_.push_back(image);
  }
  const Type sampler = samplers.empty() ? 0 : b_.TypeSampler();
  for (uint32_t i = 0; i < samplers.size(); ++i) {
    const Id var = b_.GlobalVariable(b_.TypePointer(StorageUniformConstant, sampler), StorageUniformConstant);
    b_.Name(var, SpirvShaderTranslator::SamplerBindingName(samplers[i]));
    b_.Decorate(var, DecorationDescriptorSet, {set});
    // Samplers follow the textures in the same set. With 3 textures and 2 samplers, the textures
    // take bindings 0 to 2 and the samplers 3 and 4.
    b_.Decorate(var, DecorationBinding, {uint32_t(textures.size()) + i});
    if (all_globals) interface_.push_back(var);
    sampler_vars_.push_back(var);
  }
}

void ModuleWriter::DeclareSharedMemory() {
  // Rectangle lists ask for guest memory even without vertex fetches, and DeclareResources asks
  // when there are some. The early return keeps a second request from declaring the variable
  // twice.
  if (shared_memory_) return;
  b_.Capability(CapabilitySampledBuffer);
  // Guest memory is a texel buffer of 32-bit unsigned integers, so one texel is one dword. A
  // sampled image of the buffer dimension is what calls for the SampledBuffer capability.
  shared_memory_image_ = b_.TypeImage(uint_, DimBuffer, 1, ImageFormatR32ui);
  shared_memory_ = b_.GlobalVariable(b_.TypePointer(StorageUniformConstant, shared_memory_image_),
                                     StorageUniformConstant);
  b_.Name(shared_memory_, "XeSharedMemory");
  b_.Decorate(shared_memory_, DecorationDescriptorSet, {SpirvShaderTranslator::kSetFloatConstantsAndMemory});
  b_.Decorate(shared_memory_, DecorationBinding, {SpirvShaderTranslator::kBindingSharedMemory});
  if (ListsAllGlobals(spirv_version_)) interface_.push_back(shared_memory_);
}

void ModuleWriter::DeclareInterface() {
  // Inputs and outputs belong in the entry point's interface in every SPIR-V version, so they are
  // added without the version check used for uniforms.
  auto builtin = [&](Type type, uint32_t storage, uint32_t builtin_kind, const char* name) {
    const Id var = b_.GlobalVariable(b_.TypePointer(storage, type), storage);
    b_.Name(var, name);
    b_.Decorate(var, DecorationBuiltIn, {builtin_kind});
    interface_.push_back(var);
    return var;
  };
  if (is_vertex()) {
    in_vertex_index_ = builtin(int_, StorageInput, BuiltInVertexIndex, "gl_VertexIndex");
    // Position is always member 0, and the point size is member 1 when the modification asks for
    // it. Code that stores the point size must test the same flag, or it would index a member that
    // doesn't exist.
    std::vector<Type> members{vec4_};
    if (vertex_mod_.output_point_size) members.push_back(float_);
    const Type block = b_.TypeStruct(members);
    b_.Name(block, "gl_PerVertex");
    b_.Decorate(block, DecorationBlock);
    b_.MemberName(block, 0, "gl_Position");
    b_.MemberDecorate(block, 0, DecorationBuiltIn, {BuiltInPosition});
    if (vertex_mod_.output_point_size) {
      b_.MemberName(block, 1, "gl_PointSize");
      b_.MemberDecorate(block, 1, DecorationBuiltIn, {BuiltInPointSize});
    }
    out_per_vertex_ = b_.GlobalVariable(b_.TypePointer(StorageOutput, block), StorageOutput);
    interface_.push_back(out_per_vertex_);
    for (uint32_t i = 0; i < 16; ++i) {
      // The location is the guest interpolator number, not a running count: mask 0x5 gives
      // locations 0 and 2. The pixel stage numbers its inputs the same way, so gaps in the mask
      // don't shift later interpolators between stages.
      if (!((vertex_mod_.interpolator_mask >> i) & 1)) continue;
      const Id var = b_.GlobalVariable(ptr_output_vec4_, StorageOutput);
      b_.Name(var, fmt::format("xe_out_interpolator_{}", i));
      b_.Decorate(var, DecorationLocation, {i});
      interface_.push_back(var);
      out_interpolators_[i] = var;
    }
    return;
  }
  // The coordinate is declared for generated parameters, or for the alpha test with sample rate
  // shading when color target 0 is written. Code that reads it must stay within these conditions.
  const bool needs_frag_coord =
      pixel_mod_.param_gen || (alpha_test_ && features_.sample_rate_shading && shader_.writes_color_target(0));
  if (needs_frag_coord) in_frag_coord_ = builtin(vec4_, StorageInput, BuiltInFragCoord, "gl_FragCoord");
  if (pixel_mod_.param_gen) {
    in_front_facing_ = builtin(bool_, StorageInput, BuiltInFrontFacing, "gl_FrontFacing");
    if (pixel_mod_.param_gen_point) in_point_coord_ = builtin(vec2_, StorageInput, BuiltInPointCoord, "gl_PointCoord");
  }
  const Type ptr_input_vec4 = b_.TypePointer(StorageInput, vec4_);
  for (uint32_t i = 0; i < 16; ++i) {
    if (!((pixel_mod_.interpolator_mask >> i) & 1)) continue;
    // The interpolator that receives the generated parameters gets no input variable, even when
    // its mask bit is set. With mask 0x7 and the parameters in 1, the inputs are at locations 0
    // and 2.
    if (pixel_mod_.param_gen && pixel_mod_.param_gen_interpolator == i) continue;
    const Id var = b_.GlobalVariable(ptr_input_vec4, StorageInput);
    b_.Name(var, fmt::format("xe_in_interpolator_{}", i));
    b_.Decorate(var, DecorationLocation, {i});
    if ((pixel_mod_.centroid_mask >> i) & 1) b_.Decorate(var, DecorationCentroid);
    interface_.push_back(var);
    in_interpolators_[i] = var;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    // Targets the shader doesn't write get no output variable. The location is the guest target
    // number, so a shader that writes just target 2 has a single output at location 2.
    if (!shader_.writes_color_target(i)) continue;
    const Id var = b_.GlobalVariable(ptr_output_vec4_, StorageOutput);
    b_.Name(var, fmt::format("xe_out_color_{}", i));
    b_.Decorate(var, DecorationLocation, {i});
    interface_.push_back(var);
    out_colors_[i] = var;
  }
  if (shader_.writes_depth()) out_depth_ = builtin(float_, StorageOutput, BuiltInFragDepth, "gl_FragDepth");
}

void ModuleWriter::DeclareFunctionState() {
  const Id zero4 = b_.ConstantNull(vec4_);
  registers_dynamic_ = shader_.uses_register_dynamic_addressing();
  // At least one register exists even if the shader names none, because RegisterPointer computes
  // register_count_ - 1, which would wrap around for 0.
  register_count_ = std::max(1u, shader_.register_static_address_bound());
  if (registers_dynamic_) {
    const uint32_t dynamic = is_vertex() ? vertex_mod_.dynamic_register_count : pixel_mod_.dynamic_register_count;
    // The count is the larger of the highest register named directly and the count from the
    // modification, within 1 to 128. A static bound of 5 and a dynamic count of 20 give 20
    // registers.
    register_count_ = std::clamp(std::max(register_count_, dynamic), 1u, 128u);
    // A register chosen at run time needs an array, because separate variables can't be indexed.
    // This array has no stride: layouts are for uniform blocks, not for function variables.
    const Type array = b_.TypeArray(vec4_, register_count_);
    ptr_function_register_array_ = b_.TypePointer(StorageFunction, array);
    register_array_ = b_.FunctionVariable(ptr_function_register_array_, b_.ConstantNull(array));
    b_.Name(register_array_, "xe_r");
  } else {
    // Without dynamic addressing each register is its own variable. The list is appended to, so
    // this method has to run once per writer.
    for (uint32_t i = 0; i < register_count_; ++i) {
      registers_.push_back(b_.FunctionVariable(ptr_function_vec4_, zero4));
      b_.Name(registers_.back(), fmt::format("xe_r{}", i));
    }
  }
  previous_scalar_ = b_.FunctionVariable(ptr_function_float_, F(0.0f));
  b_.Name(previous_scalar_, "xe_ps");
  predicate_ = b_.FunctionVariable(ptr_function_bool_, b_.ConstantBool(false));
  b_.Name(predicate_, "xe_p0");
  a0_ = b_.FunctionVariable(ptr_function_int_, I(0));
  b_.Name(a0_, "xe_a0");
  aL_ = b_.FunctionVariable(ptr_function_int_, I(0));
  b_.Name(aL_, "xe_aL");
  // Jumps are handled with a stored program counter, and loops and calls with explicit stacks of
  // four entries each. Programs without jumps skip all of this, so these ids may be used only
  // under the same condition.
  if (shader_.has_control_flow_jumps()) {
    const Type uint4 = b_.TypeArray(uint_, 4), int4 = b_.TypeArray(int_, 4);
    ptr_function_uint4_ = b_.TypePointer(StorageFunction, uint4);
    ptr_function_int4_ = b_.TypePointer(StorageFunction, int4);
    pc_ = b_.FunctionVariable(ptr_function_uint_, U(0));
    b_.Name(pc_, "xe_pc");
    iterations_ = b_.FunctionVariable(ptr_function_uint_, U(0));
    loop_counter_ = b_.FunctionVariable(ptr_function_uint_, U(0));
    loop_depth_ = b_.FunctionVariable(ptr_function_uint_, U(0));
    loop_stack_counters_ = b_.FunctionVariable(ptr_function_uint4_, b_.ConstantNull(uint4));
    loop_stack_aL_ = b_.FunctionVariable(ptr_function_int4_, b_.ConstantNull(int4));
    call_depth_ = b_.FunctionVariable(ptr_function_uint_, U(0));
    call_stack_ = b_.FunctionVariable(ptr_function_uint4_, b_.ConstantNull(uint4));
  }
  // The level of detail and gradients set by one fetch instruction serve later ones, so they need
  // variables. They are made when at least one instruction sets any of them; each starts at zero.
  bool texture_state = false;
  for (const ParsedTextureFetch& t : shader_.texture_fetches())
    texture_state |= t.opcode == ucode::FetchOpcode::kSetTextureLod ||
                     t.opcode == ucode::FetchOpcode::kSetTextureGradientsHorz ||
                     t.opcode == ucode::FetchOpcode::kSetTextureGradientsVert;
  if (texture_state) {
    texture_lod_ = b_.FunctionVariable(ptr_function_float_, F(0.0f));
    texture_gradient_h_ = b_.FunctionVariable(ptr_function_vec4_, zero4);
    texture_gradient_v_ = b_.FunctionVariable(ptr_function_vec4_, zero4);
  }
}

void ModuleWriter::DeclareExports(bool private_storage) {
  const Id zero4 = b_.ConstantNull(vec4_);
  auto variable = [&](Type pointee, Id initializer) {
    // Calling this in the middle of a block is fine, since the builder moves function variables to
    // the start of the first block. Private variables are module globals, and from SPIR-V 1.4
    // those are listed in the interface.
    if (!private_storage) return b_.FunctionVariable(b_.TypePointer(StorageFunction, pointee), initializer);
    const Id var = b_.GlobalVariable(b_.TypePointer(StoragePrivate, pointee), StoragePrivate, initializer);
    if (ListsAllGlobals(spirv_version_)) interface_.push_back(var);
    return var;
  };
  if (is_vertex() && shader_.kills_vertices()) vertex_killed_ = variable(bool_, b_.ConstantBool(false));
  // The export registers this stage keeps (memory export is left out).
  std::vector<uint32_t> kept;
  if (is_vertex()) {
    // Position and point size are kept even if the shader never writes them, so the vertex exports
    // exist and read as zero. Interpolators are kept by what the shader writes, not by the
    // modification's mask, so a written export may have no output variable.
    kept.push_back(ucode::export_reg::kPosition);
    kept.push_back(ucode::export_reg::kPointSizeEdgeKill);
    for (uint32_t i = 0; i < 16; ++i)
      if ((shader_.writes_interpolators() >> i) & 1) kept.push_back(i);
  } else {
    for (uint32_t i = 0; i < 4; ++i)
      if (shader_.writes_color_target(i)) kept.push_back(i);
    if (shader_.writes_depth()) kept.push_back(ucode::export_reg::kDepth);
  }
  for (uint32_t e : kept) {
    // exports_ is indexed by the guest export number. Numbers 0 to 3 are interpolators in a vertex
    // shader and color targets in a pixel shader; the two can't clash because a module has one
    // stage.
    exports_[e] = variable(vec4_, zero4);
    b_.Name(exports_[e], fmt::format("xe_export{}", e));
  }
}

// Private variables keep their values between calls: each run of the guest
// program starts from zero exports.
void ModuleWriter::ResetExports() {
  // An entry of 0 means the export isn't kept. Module ids start at kFirstId, so 0 can't be a real
  // variable.
  for (Id e : exports_)
    if (e) Store(e, b_.ConstantNull(vec4_));
  if (vertex_killed_) Store(vertex_killed_, b_.ConstantBool(false));
}

// ---------------------------------------------------------------- helpers

Id ModuleWriter::Vec4(float x, float y, float z, float w) {
  // This is a constant declared at module level, so it adds no instruction to the function and
  // equal vectors share an id. Splat4 takes a value known only at run time and must emit an
  // instruction instead.
  return b_.ConstantComposite(vec4_, {F(x), F(y), F(z), F(w)});
}

Id ModuleWriter::Splat4(Id scalar) { return b_.Emit(OpCompositeConstruct, vec4_, {scalar, scalar, scalar, scalar}); }

// The pointer type must point to what the indices lead to, in the same storage class as base.
// Indices that select a struct member have to be constants, which is why callers pass I(...) for
// them.
Id ModuleWriter::Chain(Type pointer_type, Id base, std::initializer_list<Id> indices) {
  std::vector<uint32_t> operands{base};
  operands.insert(operands.end(), indices);
  return b_.Emit(OpAccessChain, pointer_type, operands);
}

void ModuleWriter::If(Id condition, const std::function<void()>& body) {
  const Id then_block = b_.NewId(), merge = b_.NewId();
  // SPIR-V wants the merge instruction directly before the branch that ends the block, so nothing
  // may be emitted between these two calls.
  b_.SelectionMerge(merge);
  b_.BranchConditional(condition, then_block, merge);
  b_.Label(then_block);
  body();
  // The body may have ended its own block, for instance with a kill, and a block can have just one
  // terminator. The merge label then opens the block that the code after If continues in. Values
  // made in the body don't reach it, so they must go through a variable.
  if (b_.block_open()) b_.Branch(merge);
  b_.Label(merge);
}

Id ModuleWriter::SystemConstant(SystemMember member) {
  // The uint types are the default and serve kUint. The two array kinds would fall through to them
  // as well, though their members aren't uints, so array members must be read with
  // SystemConstantElement.
  Type pointer = ptr_uniform_uint_, type = uint_;
  switch (kSystemMembers[member].kind) {
    case MemberKind::kInt: pointer = ptr_uniform_int_, type = int_; break;
    case MemberKind::kFloat: pointer = ptr_uniform_float_, type = float_; break;
    case MemberKind::kVec2: pointer = ptr_uniform_vec2_, type = vec2_; break;
    case MemberKind::kVec4: pointer = ptr_uniform_vec4_, type = vec4_; break;
    default: break;
  }
  return Load(type, Chain(pointer, system_constants_, {I(int32_t(member))}));
}

Id ModuleWriter::SystemConstantElement(SystemMember member, uint32_t array_index, uint32_t component) {
  // The three indices pick the struct member, the uvec4 in its array and the component. No range
  // check is made: array_index must be below 2 or 4 depending on the member, and component below
  // 4.
  return Load(uint_, Chain(ptr_uniform_uint_, system_constants_,
                           {I(int32_t(member)), I(int32_t(array_index)), I(int32_t(component))}));
}

Id ModuleWriter::SystemFlagSet(uint32_t flag) {
  // The result is true when any of the given bits is set, so a flag with several bits isn't tested
  // for all of them.
  const Id masked = Op(OpBitwiseAnd, uint_, {SystemConstant(kSysFlags), U(flag)});
  return Op(OpINotEqual, bool_, {masked, U(0)});
}

Id ModuleWriter::BoolConstant(uint32_t index) {
  // Each uvec4 holds 128 bools and each component 32. Bool 200 is in vector 1, component 2 (200 /
  // 32 = 6, 6 % 4 = 2), at bit 8. The index must be below 256.
  const Id word = Load(uint_, Chain(ptr_uniform_uint_, bool_loop_constants_,
                                    {I(0), I(int32_t(index / 128)), I(int32_t((index / 32) % 4))}));
  const Id bit = Op(OpBitwiseAnd, uint_, {word, U(1u << (index % 32))});
  return Op(OpINotEqual, bool_, {bit, U(0)});
}

Id ModuleWriter::LoopConstant(uint32_t index) {
  // Member 1 is the loop array with one word per constant, four to a vector: loop constant 13 is
  // vector 3, component 1.
  return Load(uint_, Chain(ptr_uniform_uint_, bool_loop_constants_, {I(1), I(int32_t(index / 4)), I(int32_t(index % 4))}));
}

Id ModuleWriter::FetchConstantDword(uint32_t dword) {
  // Dword 190 is component 2 of vector 47, the last one. The index counts dwords over the whole
  // block, so callers add the start of their fetch constant themselves.
  return Load(uint_, Chain(ptr_uniform_uint_, fetch_constants_, {I(0), I(int32_t(dword / 4)), I(int32_t(dword % 4))}));
}

Id ModuleWriter::IsZero(Type bool_type, Id value, Type float_type) {
  // The ordered compare takes -0 as zero and gives false for NaN. bool_type must have as many
  // components as float_type.
  return Op(OpFOrdEqual, bool_type, {value, b_.ConstantNull(float_type)});
}

Id ModuleWriter::Multiply(Type type, Id a, Id b) {
  const Id product = Op(OpFMul, type, {a, b});
  // Without the feature this is the plain IEEE product, where zero times infinity or NaN is NaN.
  // With it, a zero on either side makes the result +0, component by component for vectors.
  if (!features_.multiply_zero_gives_zero) return product;
  // Just two shapes are handled here and in the min, max and saturate helpers: vec4, and otherwise
  // a scalar. A vec2 or vec3 would get a bool of the wrong size.
  const Type bool_type = type == vec4_ ? bvec4_ : bool_;
  const Id zero = Op(OpLogicalOr, bool_type, {IsZero(bool_type, a, type), IsZero(bool_type, b, type)});
  return Select(type, zero, b_.ConstantNull(type), product);
}

Id ModuleWriter::FloatMax(Type type, Id a, Id b) {
  const Type bool_type = type == vec4_ ? bvec4_ : bool_;
  // The order of operands matters for NaN: the compare is then false and b is returned. So NaN and
  // 1 give 1, but 1 and NaN give NaN.
  return Select(type, Op(OpFOrdGreaterThanEqual, bool_type, {a, b}), a, b);
}

Id ModuleWriter::FloatMin(Type type, Id a, Id b) {
  const Type bool_type = type == vec4_ ? bvec4_ : bool_;
  // As in FloatMax, an unordered compare returns b. On equal inputs this also returns b while
  // FloatMax returns a, which shows for +0 and -0.
  return Select(type, Op(OpFOrdLessThan, bool_type, {a, b}), a, b);
}

// NaN saturates to 0.
Id ModuleWriter::Saturate(Type type, Id value) {
  const Type bool_type = type == vec4_ ? bvec4_ : bool_;
  const Id one = type == vec4_ ? Vec4(1, 1, 1, 1) : F(1.0f);
  const Id zero = b_.ConstantNull(type);
  // Both compares are false for NaN: the first picks one, the second then picks zero. A value of 2
  // becomes 1 and passes the second test; -3 passes the first unchanged and becomes 0 in the
  // second. GLSL's FClamp leaves the NaN result undefined.
  const Id below_one = Select(type, Op(OpFOrdLessThan, bool_type, {value, one}), value, one);
  return Select(type, Op(OpFOrdGreaterThan, bool_type, {value, zero}), below_one, zero);
}

// ---------------------------------------------------------------- registers

Id ModuleWriter::RegisterPointer(uint32_t index, bool relative) {
  // Without a register array the relative flag has no effect, as there is one variable per
  // register. An index past the end is taken as the last register.
  if (!registers_dynamic_) return registers_[std::min(index, register_count_ - 1)];
  Id i;
  if (relative) {
    // The address register is signed, so the sum may be negative and needs a signed clamp. With 20
    // registers and index 1, an aL of -3 gives register 0 and an aL of 30 gives register 19.
    const Id sum = Op(OpIAdd, int_, {Load(int_, aL_), I(int32_t(index))});
    i = Glsl(int_, glsl::SClamp, {sum, I(0), I(int32_t(register_count_ - 1))});
  } else {
    i = I(int32_t(std::min(index, register_count_ - 1)));
  }
  return Chain(ptr_function_vec4_, register_array_, {i});
}

void ModuleWriter::StoreMasked(Id pointer, Id value, uint32_t mask) {
  mask &= 0xF;
  // An empty mask emits nothing, and a full one skips the load of the old value.
  if (!mask) return;
  if (mask == 0xF) {
    Store(pointer, value);
    return;
  }
  const Id old = Load(vec4_, pointer);
  std::vector<uint32_t> operands{value, old};
  // In the shuffle, 0 to 3 select from value and 4 to 7 from old. Mask 0x5 gives 0, 5, 2, 7: x and
  // z are new, y and w keep what the variable held.
  for (uint32_t c = 0; c < 4; ++c) operands.push_back((mask >> c) & 1 ? c : 4 + c);
  Store(pointer, b_.Emit(OpVectorShuffle, vec4_, operands));
}

}  // namespace rex::graphics::spirv_translation
