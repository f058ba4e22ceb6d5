// A guest shader: its microcode, what the analysis learned of it, and its
// translations, one per 64-bit modification.
//
// Threads: the owner constructs the shader and runs AnalyzeUcode once; after
// that the analysis results never change and any thread may read them.
// GetOrCreateTranslation and FindTranslation may be called from any thread
// (the container is locked); a Translation object keeps its address for the
// shader's life. One thread at a time translates a given Translation, and its
// results are read only after the caller's own hand-over (the shader cache
// publishes them through its entry state).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rex/graphics/primitive_processor.h"
#include "rex/graphics/ucode.h"
#include "rex/string/string_buffer.h"

namespace rex::graphics {

enum class ShaderType : uint32_t { kVertex = 0, kPixel = 1 };

// Where an ALU source reads from, and how its index is formed.
enum class OperandStorage : uint8_t { kRegister, kFloatConstant };
enum class AddressingMode : uint8_t {
  kStatic,           // the index as encoded
  kAddressRegister,  // index + a0 (set by the mova operations)
  kLoopIndex,        // index + aL (the innermost loop's index)
};

struct InstructionOperand {
  OperandStorage storage = OperandStorage::kRegister;
  AddressingMode addressing = AddressingMode::kStatic;
  uint32_t index = 0;
  // Component read for each of the four result slots (0-3 = x-w). Scalar
  // operands use only components[0].
  uint8_t components[4] = {0, 1, 2, 3};
  bool absolute = false;  // applied before negation
  bool negate = false;
};

enum class ResultStorage : uint8_t { kNone, kRegister, kExport };

struct InstructionResult {
  ResultStorage storage = ResultStorage::kNone;
  uint32_t index = 0;
  bool relative = false;  // register index + aL
  uint32_t write_mask = 0;  // components taking the operation's result
  // Exports only: components set to a constant 0 or 1 by this instruction.
  uint32_t constant_0_mask = 0;
  uint32_t constant_1_mask = 0;
  bool clamp = false;  // saturate to [0, 1]
};

// One ALU instruction: a vector and a scalar operation issued together. Both
// read their sources before either writes.
//
// Scalar sources: `a` and `b` of the operation are scalar_operands[0] and [1]
// (one component each). An operation on src3 reads a from its swizzle slot 3
// and b from slot 0; the constant forms (mulsc and the like) read a from the
// float constant src3 names and b from the temporary register encoded in the
// scalar opcode's low bit, src3's select bit and swizzle bits 2-5.
//
// Exports: the vector and scalar results go to export registers. When both
// name the same one, a component set in both write masks exports 1, a
// component only in the scalar mask exports 0, and one only in the vector
// mask takes the vector result.
struct ParsedAluInstruction {
  uint32_t slot = 0;
  bool is_predicated = false;
  bool predicate_condition = false;
  ucode::AluVectorOpcode vector_opcode = ucode::AluVectorOpcode::kAdd;
  uint32_t vector_operand_count = 0;
  InstructionOperand vector_operands[3];
  InstructionResult vector_result;
  ucode::AluScalarOpcode scalar_opcode = ucode::AluScalarOpcode::kRetainPrev;
  uint32_t scalar_operand_count = 0;
  InstructionOperand scalar_operands[2];
  InstructionResult scalar_result;
};

struct ParsedVertexFetch {
  uint32_t slot = 0;
  bool is_predicated = false;
  bool predicate_condition = false;
  bool is_mini_fetch = false;  // index, fetch constant and stride of the last full fetch
  uint32_t fetch_constant = 0;  // 0-95
  uint32_t index_register = 0;
  bool index_relative = false;
  uint32_t index_component = 0;
  bool index_rounded = false;  // round the index to nearest, else towards minus infinity
  uint32_t dest_register = 0;
  bool dest_relative = false;
  uint8_t dest_swizzle[4] = {0, 1, 2, 3};  // 0-3 component, 4 zero, 5 one, 7 keep
  ucode::VertexFormat format = ucode::VertexFormat::kUndefined;
  bool is_signed = false;
  bool is_integer = false;      // else normalised
  bool signed_no_zero = false;  // signed normalised as (2v + 1) / (2^n - 1)
  int32_t exp_adjust = 0;
  uint32_t stride = 0;  // dwords
  int32_t offset = 0;   // dwords
};

struct ParsedTextureFetch {
  uint32_t slot = 0;
  bool is_predicated = false;
  bool predicate_condition = false;
  ucode::FetchOpcode opcode = ucode::FetchOpcode::kTextureFetch;
  uint32_t fetch_constant = 0;  // 0-31
  ucode::TextureDimension dimension = ucode::TextureDimension::k2D;
  uint32_t src_register = 0;
  bool src_relative = false;
  uint8_t src_components[3] = {0, 1, 2};
  uint32_t dest_register = 0;
  bool dest_relative = false;
  uint8_t dest_swizzle[4] = {0, 1, 2, 3};
  ucode::TextureFilter mag_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::TextureFilter min_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::TextureFilter mip_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::AnisoFilter aniso_filter = ucode::AnisoFilter::kUseFetchConst;
  bool unnormalized_coordinates = false;
  bool use_computed_lod = true;
  bool use_register_lod = false;
  bool use_register_gradients = false;
  float lod_bias = 0.0f;  // mip levels
  float offset[3] = {};   // texels
  // Indices into the shader's texture bindings (unsigned and signed view) and
  // sampler bindings; ~0u for the operations that use none.
  uint32_t texture_binding = ~0u;
  uint32_t signed_texture_binding = ~0u;
  uint32_t sampler_binding = ~0u;
};

enum class InstructionKind : uint8_t { kAlu, kVertexFetch, kTextureFetch };
struct ParsedInstruction {
  InstructionKind kind = InstructionKind::kAlu;
  uint32_t index = 0;  // into the shader's list of that kind
};

enum class ConditionKind : uint8_t { kAlways, kBoolConstant, kPredicate };

// One control-flow instruction.
struct ParsedControlFlow {
  enum class Kind : uint8_t { kNop, kExec, kLoopStart, kLoopEnd, kCall, kReturn, kJump, kAlloc };
  Kind kind = Kind::kNop;
  uint32_t index = 0;  // control-flow instruction index
  ConditionKind condition = ConditionKind::kAlways;
  bool condition_value = true;  // the bool constant or predicate must equal this
  uint32_t bool_constant = 0;
  // kExec: the instructions, in order; is_end ends the program after them.
  uint32_t first_instruction = 0;
  uint32_t instruction_count = 0;
  bool is_end = false;
  // kLoopStart: target = the instruction after the loop (taken when the count
  // is 0); kLoopEnd: target = the loop body's first instruction. kCall and
  // kJump: the control-flow instruction jumped to.
  uint32_t target = 0;
  uint32_t loop_constant = 0;
  bool loop_is_repeat = false;
  bool loop_predicated_break = false;  // kLoopEnd: leave when predicate == condition_value
  ucode::AllocType alloc_type = ucode::AllocType::kNone;
  uint32_t alloc_size = 0;
};

// A texture the shader reads: one per fetch constant, dimension and sign.
struct TextureBinding {
  uint32_t fetch_constant = 0;
  ucode::TextureDimension dimension = ucode::TextureDimension::k2D;
  bool is_signed = false;
  // Word the renderer stores: fetch constant in bits 0-4, dimension in 5-6,
  // signed in bit 7.
  uint32_t word() const { return fetch_constant | (uint32_t(dimension) << 5) | (uint32_t(is_signed) << 7); }
};

// A sampler the shader uses: one per fetch constant and filter combination.
struct SamplerBinding {
  uint32_t fetch_constant = 0;
  ucode::TextureFilter mag_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::TextureFilter min_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::TextureFilter mip_filter = ucode::TextureFilter::kUseFetchConst;
  ucode::AnisoFilter aniso_filter = ucode::AnisoFilter::kUseFetchConst;
  // Fetch constant in bits 0-4, magnification filter 5-6, minification 7-8,
  // mip 9-10, anisotropic 11-13.
  uint32_t word() const {
    return fetch_constant | (uint32_t(mag_filter) << 5) | (uint32_t(min_filter) << 7) |
           (uint32_t(mip_filter) << 9) | (uint32_t(aniso_filter) << 11);
  }
};

// The constants a shader reads.
struct ConstantRegisterMap {
  uint64_t float_bitmap[4] = {};  // float constants 0-255, relative to the stage's base
  bool float_dynamic_addressing = false;  // then all 256 count as used
  uint32_t bool_bitmap[8] = {};
  uint32_t loop_bitmap = 0;
  uint32_t vertex_fetch_bitmap[3] = {};  // vertex fetch constants 0-95
  uint32_t texture_fetch_mask = 0;       // texture fetch constants 0-31

  // Four-component float constants in the stage's constant buffer.
  uint32_t float_count() const {
    return uint32_t(std::popcount(float_bitmap[0]) + std::popcount(float_bitmap[1]) +
                    std::popcount(float_bitmap[2]) + std::popcount(float_bitmap[3]));
  }
  // Position of constant i in the packed buffer (constants used, ascending).
  uint32_t PackedFloatIndex(uint32_t i) const;
};

class Shader {
 public:
  // What the host vertex stage does besides running the guest's program (the
  // primitive processor chooses it). This translator makes kVertex and
  // kRectangleListAsTriangleStrip.
  using HostVertexShaderType = graphics::HostVertexShaderType;

  class Translation {
   public:
    virtual ~Translation() = default;
    Shader& shader() const { return shader_; }
    uint64_t modification() const { return modification_; }
    bool is_translated() const { return is_translated_; }
    bool is_valid() const { return is_valid_; }
    // The module's words in host order.
    const std::vector<uint32_t>& spirv_words() const { return spirv_words_; }
    const std::string& errors() const { return errors_; }

   protected:
    Translation(Shader& shader, uint64_t modification) : shader_(shader), modification_(modification) {}

   private:
    friend class ShaderTranslator;
    Shader& shader_;
    uint64_t modification_;
    bool is_translated_ = false;
    bool is_valid_ = false;
    std::vector<uint32_t> spirv_words_;
    std::string errors_;
  };

  // `dwords` in `source_endian` byte order (the guest's is big-endian).
  Shader(ShaderType type, uint64_t ucode_data_hash, const uint32_t* dwords, size_t dword_count,
         std::endian source_endian = std::endian::big);
  virtual ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  ShaderType type() const { return type_; }
  uint64_t ucode_data_hash() const { return ucode_data_hash_; }
  // The microcode in host byte order.
  const std::vector<uint32_t>& ucode_data() const { return ucode_; }
  size_t ucode_dword_count() const { return ucode_.size(); }

  // Parses the microcode and gathers everything below; writes the listing into
  // `buffer` (reset first). Never reads outside the microcode: malformed
  // microcode makes it return false with analysis_error() saying why. Runs
  // once; later calls return the first result.
  bool AnalyzeUcode(string::StringBuffer& buffer);
  bool is_ucode_analyzed() const { return is_ucode_analyzed_; }
  bool is_valid() const { return is_valid_; }
  const std::string& analysis_error() const { return analysis_error_; }
  const std::string& ucode_disassembly() const { return ucode_disassembly_; }

  // The parsed program.
  const std::vector<ParsedControlFlow>& control_flow() const { return control_flow_; }
  const std::vector<ParsedInstruction>& instructions() const { return instructions_; }
  const std::vector<ParsedAluInstruction>& alu_instructions() const { return alu_; }
  const std::vector<ParsedVertexFetch>& vertex_fetches() const { return vertex_fetches_; }
  const std::vector<ParsedTextureFetch>& texture_fetches() const { return texture_fetches_; }
  bool has_control_flow_jumps() const { return has_jumps_; }

  const std::vector<TextureBinding>& texture_bindings() const { return texture_bindings_; }
  const std::vector<SamplerBinding>& sampler_bindings() const { return sampler_bindings_; }
  std::vector<uint32_t> TextureBindingWords() const;
  std::vector<uint32_t> SamplerBindingWords() const;
  const ConstantRegisterMap& constant_register_map() const { return constants_; }
  uint32_t used_texture_mask() const { return constants_.texture_fetch_mask; }

  // Registers addressed with aL; then the register file is sized by the
  // modification's dynamic register count.
  bool uses_register_dynamic_addressing() const { return uses_register_dynamic_addressing_; }
  // One past the highest register addressed statically.
  uint32_t register_static_address_bound() const { return register_static_address_bound_; }
  // Registers 0-31 read anywhere (bit per register).
  uint32_t registers_read_mask() const { return registers_read_mask_; }

  // Vertex shaders.
  uint32_t writes_interpolators() const { return writes_interpolators_; }
  bool writes_position() const { return writes_position_; }
  bool writes_point_size() const { return writes_point_size_; }
  bool kills_vertices() const { return kills_vertices_; }
  // Pixel shaders.
  uint32_t writes_color_targets() const { return writes_color_targets_; }
  bool writes_color_target(uint32_t i) const { return (writes_color_targets_ >> i) & 1; }
  bool writes_depth() const { return writes_depth_; }
  bool kills_pixels() const { return kills_pixels_; }
  // Memory export: detected and reported; the translation leaves it out.
  bool memexport_used() const { return memexport_eA_written_ || memexport_eM_written_ != 0; }
  bool memexport_eA_written() const { return memexport_eA_written_; }
  uint32_t memexport_eM_written() const { return memexport_eM_written_; }

  // Pixel shaders: the interpolators (0-15) it reads for SQ_PROGRAM_CNTL and
  // SQ_CONTEXT_MISC. When parameter generation is on (SQ_PROGRAM_CNTL bit 18)
  // and its register (SQ_CONTEXT_MISC bits 8-15) is below 16, that register is
  // left out of the mask and given in `param_gen_interpolator`; else that is
  // ~0u.
  uint32_t GetInterpolatorInputMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                                    uint32_t* param_gen_interpolator) const;

  // The translation of a modification, made (untranslated) when new.
  Translation* GetOrCreateTranslation(uint64_t modification, bool* is_new = nullptr);
  Translation* FindTranslation(uint64_t modification) const;

 protected:
  virtual std::unique_ptr<Translation> CreateTranslationInstance(uint64_t modification);

 private:
  friend class ShaderAnalyzer;

  ShaderType type_;
  uint64_t ucode_data_hash_;
  std::vector<uint32_t> ucode_;

  bool is_ucode_analyzed_ = false;
  bool is_valid_ = false;
  std::string analysis_error_;
  std::string ucode_disassembly_;

  std::vector<ParsedControlFlow> control_flow_;
  std::vector<ParsedInstruction> instructions_;
  std::vector<ParsedAluInstruction> alu_;
  std::vector<ParsedVertexFetch> vertex_fetches_;
  std::vector<ParsedTextureFetch> texture_fetches_;
  bool has_jumps_ = false;
  std::vector<TextureBinding> texture_bindings_;
  std::vector<SamplerBinding> sampler_bindings_;
  ConstantRegisterMap constants_;
  bool uses_register_dynamic_addressing_ = false;
  uint32_t register_static_address_bound_ = 0;
  uint32_t registers_read_mask_ = 0;
  uint32_t writes_interpolators_ = 0;
  bool writes_position_ = false;
  bool writes_point_size_ = false;
  bool kills_vertices_ = false;
  uint32_t writes_color_targets_ = 0;
  bool writes_depth_ = false;
  bool kills_pixels_ = false;
  bool memexport_eA_written_ = false;
  uint32_t memexport_eM_written_ = 0;

  mutable std::mutex translations_mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<Translation>> translations_;
};

// Fills the constants a program reads, for the command processor's draw
// records (the layout shared with the graphics system). The microcode is in
// guest byte order; false when the analysis fails. Memory export is reported
// through `memexport`.
struct ShaderConstantUsage;
bool AnalyzeShaderConstantUsage(const uint32_t* microcode, size_t dword_count, uint32_t type,
                                ShaderConstantUsage* usage, bool* memexport);

}  // namespace rex::graphics
