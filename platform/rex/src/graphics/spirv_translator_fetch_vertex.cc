// Vertex fetch: the element's guest address from the fetch constant, the
// index register, stride and offset; its dwords read from guest memory,
// swapped to host order by the fetch constant's endianness and unpacked by
// the instruction's format.
//
// Fixed-point components are normalised by the format's bit count (signed:
// v / (2^(n-1) - 1) clamped to -1, or (2v + 1) / (2^n - 1) in the no-zero
// mode) unless the fetch is an integer one, then scaled by 2^exp_adjust.
// Components the format lacks read as 0, and w as 1.
#include <cmath>

#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using ucode::VertexFormat;

namespace {
// Words of the 512 MiB physical mirror.
constexpr uint32_t kGuestWordMask = (512u << 20) / 4 - 1;
}  // namespace

// The address counts dwords, not bytes. The mask keeps its low 27 bits, so an address past the
// mirror wraps to the start and the bitcast to a signed texel coordinate can't turn negative. The
// dword comes back in guest byte order; EmitVertexFetch hands it to SwapWord.
Id ModuleWriter::ReadGuestWord(Id dword_address) {
  const Id masked = Op(OpBitwiseAnd, uint_, {dword_address, U(kGuestWordMask)});
  const Id image = Load(shared_memory_image_, shared_memory_);
  const Id texel = Op(OpImageFetch, uvec4_, {image, Op(OpBitcast, int_, {masked})});
  return Extract(uint_, texel, 0);
}

// The endianness is known only when the shader runs, so both swaps are emitted and selects choose
// between them. For 0x11223344, mode 1 gives 0x22114433, mode 2 swaps bytes and then halves to
// 0x44332211, mode 3 swaps just the halves to 0x33441122, and 0 passes the word through.
Id ModuleWriter::SwapWord(Id value, Id endian) {
  // 1: 8 in 16, 2: 8 in 32, 3: 16 in 32.
  const Id bytes = Op(OpBitwiseOr, uint_,
                      {Op(OpShiftLeftLogical, uint_, {Op(OpBitwiseAnd, uint_, {value, U(0x00FF00FFu)}), U(8)}),
                       Op(OpBitwiseAnd, uint_, {Op(OpShiftRightLogical, uint_, {value, U(8)}), U(0x00FF00FFu)})});
  const Id swap_bytes = Op(OpLogicalOr, bool_, {Op(OpIEqual, bool_, {endian, U(1)}), Op(OpIEqual, bool_, {endian, U(2)})});
  const Id v1 = Select(uint_, swap_bytes, bytes, value);
  const Id halves = Op(OpBitwiseOr, uint_, {Op(OpShiftLeftLogical, uint_, {v1, U(16)}), Op(OpShiftRightLogical, uint_, {v1, U(16)})});
  const Id swap_halves = Op(OpLogicalOr, bool_, {Op(OpIEqual, bool_, {endian, U(2)}), Op(OpIEqual, bool_, {endian, U(3)})});
  return Select(uint_, swap_halves, halves, v1);
}

// Expects words already in host order, with as many filled as the format has dwords. The switch
// runs during translation, so the module holds the unpacking of this one format only.
Id ModuleWriter::UnpackVertexElement(const ParsedVertexFetch& f, const Id words[4], uint32_t* component_count) {
  // Components the switch leaves alone keep these values; a format it doesn't list gives (0, 0, 0,
  // 1).
  Id c[4] = {F(0), F(0), F(0), F(1)};
  const uint32_t n = ucode::VertexFormatComponents(f.format);
  *component_count = n;

  // A fixed-point field of `bits` bits at `offset` of a word, as a float.
  auto fixed = [&](Id word, uint32_t offset, uint32_t bits) {
    Id value;
    if (f.is_signed) {
      const Id s = bits == 32 ? Op(OpBitcast, int_, {word})
                              : Op(OpBitFieldSExtract, int_, {Op(OpBitcast, int_, {word}), U(offset), U(bits)});
      value = Op(OpConvertSToF, float_, {s});
      if (!f.is_integer) {
        const double full = bits == 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
        const double half = bits == 32 ? 2147483647.0 : double((uint64_t(1) << (bits - 1)) - 1);
        if (f.signed_no_zero) {
          // With 8 bits, -128 becomes -255 / 255 = -1 and 127 becomes 255 / 255 = 1, so both ends
          // are reached without a clamp, while 0 becomes 1 / 255.
          value = Op(OpFDiv, float_, {Op(OpFAdd, float_, {Op(OpFMul, float_, {value, F(2)}), F(1)}), F(float(full))});
        } else {
          value = Op(OpFDiv, float_, {value, F(float(half))});
          // The most negative code lies one step past the range: -128 / 127 is about -1.008, so
          // after the clamp -128 and -127 both give -1.
          value = FloatMax(float_, value, F(-1));
        }
      }
    } else {
      const Id u = bits == 32 ? word : Op(OpBitFieldUExtract, uint_, {word, U(offset), U(bits)});
      value = Op(OpConvertUToF, float_, {u});
      if (!f.is_integer) {
        const double full = bits == 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
        value = Op(OpFDiv, float_, {value, F(float(full))});
      }
    }
    // The exponent is part of the instruction, so the factor is a constant: -1 halves the value,
    // and 0 emits no multiply.
    if (f.exp_adjust) value = Op(OpFMul, float_, {value, F(std::ldexp(1.0f, f.exp_adjust))});
    return value;
  };
  auto halves = [&](Id word, Id* x, Id* y) {
    const Id v = Glsl(vec2_, glsl::UnpackHalf2x16, {word});
    *x = Extract(float_, v, 0);
    *y = Extract(float_, v, 1);
  };
  auto as_float = [&](Id word) { return Op(OpBitcast, float_, {word}); };

  switch (f.format) {
    case VertexFormat::k_8_8_8_8:
      for (uint32_t i = 0; i < 4; ++i) c[i] = fixed(words[0], 8 * i, 8);
      break;
    case VertexFormat::k_2_10_10_10:
      c[0] = fixed(words[0], 0, 10);
      c[1] = fixed(words[0], 10, 10);
      c[2] = fixed(words[0], 20, 10);
      c[3] = fixed(words[0], 30, 2);
      break;
    // Fields are taken from the low bit up, the reverse of the name: x and y have 11 bits each, z
    // the top 10.
    case VertexFormat::k_10_11_11:
      c[0] = fixed(words[0], 0, 11);
      c[1] = fixed(words[0], 11, 11);
      c[2] = fixed(words[0], 22, 10);
      break;
    case VertexFormat::k_11_11_10:
      c[0] = fixed(words[0], 0, 10);
      c[1] = fixed(words[0], 10, 11);
      c[2] = fixed(words[0], 21, 11);
      break;
    case VertexFormat::k_16_16:
      c[0] = fixed(words[0], 0, 16);
      c[1] = fixed(words[0], 16, 16);
      break;
    case VertexFormat::k_16_16_16_16:
      c[0] = fixed(words[0], 0, 16);
      c[1] = fixed(words[0], 16, 16);
      c[2] = fixed(words[1], 0, 16);
      c[3] = fixed(words[1], 16, 16);
      break;
    case VertexFormat::k_16_16_FLOAT:
      halves(words[0], &c[0], &c[1]);
      break;
    case VertexFormat::k_16_16_16_16_FLOAT:
      halves(words[0], &c[0], &c[1]);
      halves(words[1], &c[2], &c[3]);
      break;
    case VertexFormat::k_32:
    case VertexFormat::k_32_32:
    case VertexFormat::k_32_32_32_32:
      for (uint32_t i = 0; i < n; ++i) c[i] = fixed(words[i], 0, 32);
      break;
    case VertexFormat::k_32_FLOAT:
    case VertexFormat::k_32_32_FLOAT:
    case VertexFormat::k_32_32_32_FLOAT:
    case VertexFormat::k_32_32_32_32_FLOAT:
      for (uint32_t i = 0; i < n; ++i) c[i] = as_float(words[i]);
      break;
    default:
      break;
  }
  return b_.Emit(OpCompositeConstruct, vec4_, {c[0], c[1], c[2], c[3]});
}

// The shuffle picks from two vectors: indices 0-3 are the fetched value, 4 is the constant 0 and 5
// the constant 1. Code 7 keeps the register's old component; its index only fills the slot, since
// the mask leaves it unstored. The swizzle {0, 7, 4, 5} writes x, 0 and 1 with mask 0b1101.
void ModuleWriter::StoreFetchResult(uint32_t reg, bool relative, const uint8_t swizzle[4], Id value) {
  uint32_t mask = 0;
  std::vector<uint32_t> shuffle{value, Vec4(0, 1, 0, 0)};
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t code = swizzle[c];
    if (code == 7) {
      shuffle.push_back(c);
      continue;
    }
    mask |= 1u << c;
    shuffle.push_back(code < 4 ? code : code == 5 ? 5 : 4);
  }
  if (!mask) return;
  StoreMasked(RegisterPointer(reg, relative), b_.Emit(OpVectorShuffle, vec4_, shuffle), mask);
}

void ModuleWriter::EmitVertexFetch(const ParsedVertexFetch& f) {
  Predicated(f.is_predicated, f.predicate_condition, [&] {
    Id index = Extract(float_, LoadRegister(f.index_register, f.index_relative), f.index_component);
    if (f.index_rounded) index = Op(OpFAdd, float_, {index, F(0.5f)});
    // Floor comes first because the conversion alone rounds toward zero: -0.5 must give -1, not 0.
    // With index_rounded, 2.5 gives 3.
    index = Op(OpConvertFToS, int_, {Glsl(float_, glsl::Floor, {index})});
    const Id d0 = FetchConstantDword(f.fetch_constant * 2), d1 = FetchConstantDword(f.fetch_constant * 2 + 1);
    const Id base = Op(OpShiftRightLogical, uint_, {d0, U(2)});
    const Id endian = Op(OpBitwiseAnd, uint_, {d1, U(3)});
    // All terms are in dwords. With d0 = 0x1003 the base is 0x400; index 3, stride 5 and offset 2
    // add 17, giving 0x411. A negative element steps back from the base, as the bitcast keeps its
    // two's-complement bits.
    const Id element = Op(OpIAdd, int_, {Op(OpIMul, int_, {index, I(int32_t(f.stride))}), I(f.offset)});
    const Id address = Op(OpIAdd, uint_, {base, Op(OpBitcast, uint_, {element})});
    Id words[4] = {};
    const uint32_t count = ucode::VertexFormatDwords(f.format);
    for (uint32_t i = 0; i < count; ++i)
      words[i] = SwapWord(ReadGuestWord(i ? Op(OpIAdd, uint_, {address, U(i)}) : address), endian);
    uint32_t components = 0;
    const Id value = UnpackVertexElement(f, words, &components);
    StoreFetchResult(f.dest_register, f.dest_relative, f.dest_swizzle, value);
  });
}

}  // namespace rex::graphics::spirv_translation
