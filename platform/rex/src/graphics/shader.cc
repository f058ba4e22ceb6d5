/*
 * Holds the parts of a shader that need no decoding of instructions: its microcode words, its
 * translations and the queries on analysis results. The constructor copies the microcode in host
 * byte order, and AnalyzeUcode must then succeed before the binding lists, the constant map and
 * the interpolator mask mean anything. Translations are created on demand, one per modification
 * value, and are shared under a mutex.
 */
#include "rex/graphics/shader.h"

#include <cstring>

#include "rex/system/graphics_system.h"

namespace rex::graphics {

// Gives the position of constant i when only the used ones are stored back to back, by counting
// the used constants below it. With constants 0, 3 and 70 in use, 70 maps to 2. An unused i still
// gets a number, the one of the next used constant, so callers must check the bitmap first.
uint32_t ConstantRegisterMap::PackedFloatIndex(uint32_t i) const {
  i &= 255;
  uint32_t packed = 0;
  for (uint32_t w = 0; w < i / 64; ++w) packed += uint32_t(std::popcount(float_bitmap[w]));
  const uint64_t below = (uint64_t(1) << (i % 64)) - 1;
  return packed + uint32_t(std::popcount(float_bitmap[i / 64] & below));
}

Shader::Shader(ShaderType type, uint64_t ucode_data_hash, const uint32_t* dwords, size_t dword_count,
               std::endian source_endian)
    : type_(type), ucode_data_hash_(ucode_data_hash), ucode_(dwords, dwords + dword_count) {
  // After this the words are in host order, which the analysis relies on when it extracts bit
  // fields.
  if (source_endian != std::endian::native)
    for (uint32_t& w : ucode_) w = __builtin_bswap32(w);
}

Shader::~Shader() = default;

std::vector<uint32_t> Shader::TextureBindingWords() const {
  std::vector<uint32_t> out;
  for (const TextureBinding& b : texture_bindings_) out.push_back(b.word());
  return out;
}

std::vector<uint32_t> Shader::SamplerBindingWords() const {
  std::vector<uint32_t> out;
  for (const SamplerBinding& b : sampler_bindings_) out.push_back(b.word());
  return out;
}

uint32_t Shader::GetInterpolatorInputMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                                          uint32_t* param_gen_interpolator) const {
  // Preset to "none", so the caller gets a defined value on the early return too.
  if (param_gen_interpolator) *param_gen_interpolator = ~0u;
  if (type_ != ShaderType::kPixel) return 0;
  // The field holds the count minus one: a value of 3 means four registers and keeps mask bits 0
  // to 3. From 16 registers on there is nothing to cut off.
  const uint32_t registers = ((sq_program_cntl >> 8) & 0x3F) + 1;
  uint32_t mask = (uses_register_dynamic_addressing_ ? 0xFFFFu : registers_read_mask_) & 0xFFFFu;
  if (registers < 16) mask &= (1u << registers) - 1;
  if ((sq_program_cntl >> 18) & 1) {
    const uint32_t pos = (sq_context_misc >> 8) & 0xFF;
    if (pos < 16) {
      mask &= ~(1u << pos);
      if (param_gen_interpolator) *param_gen_interpolator = pos;
    }
  }
  return mask;
}

Shader::Translation* Shader::GetOrCreateTranslation(uint64_t modification, bool* is_new) {
  // The lock is held across lookup and creation, so two threads asking for the same modification
  // get one object and is_new is true for just one of them. The map keeps ownership of the
  // returned pointer.
  std::lock_guard lock(translations_mutex_);
  auto it = translations_.find(modification);
  if (is_new) *is_new = it == translations_.end();
  if (it != translations_.end()) return it->second.get();
  auto created = CreateTranslationInstance(modification);
  Translation* raw = created.get();
  translations_.emplace(modification, std::move(created));
  return raw;
}

Shader::Translation* Shader::FindTranslation(uint64_t modification) const {
  std::lock_guard lock(translations_mutex_);
  auto it = translations_.find(modification);
  return it == translations_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Shader::Translation> Shader::CreateTranslationInstance(uint64_t modification) {
  struct Plain : Translation {
    Plain(Shader& s, uint64_t m) : Translation(s, m) {}
  };
  return std::make_unique<Plain>(*this, modification);
}

// Analyzes a temporary shader built from big-endian microcode. On failure neither usage nor
// memexport is written, and a null memexport is accepted.
bool AnalyzeShaderConstantUsage(const uint32_t* microcode, size_t dword_count, uint32_t type,
                                ShaderConstantUsage* usage, bool* memexport) {
  if (!usage || type > 1) return false;
  Shader shader(ShaderType(type), 0, microcode, dword_count, std::endian::big);
  string::StringBuffer buffer;
  if (!shader.AnalyzeUcode(buffer)) return false;
  const ConstantRegisterMap& c = shader.constant_register_map();
  *usage = ShaderConstantUsage{};
  std::memcpy(usage->float_constants, c.float_bitmap, sizeof(usage->float_constants));
  usage->loop_constants = c.loop_bitmap;
  std::memcpy(usage->bool_constants, c.bool_bitmap, sizeof(usage->bool_constants));
  std::memcpy(usage->vertex_fetch, c.vertex_fetch_bitmap, sizeof(usage->vertex_fetch));
  usage->dynamic_float_index = c.float_dynamic_addressing;
  if (memexport) *memexport = shader.memexport_used();
  return true;
}

}  // namespace rex::graphics
