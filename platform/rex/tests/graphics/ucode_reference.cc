/*
 * Interprets a shader microcode program on the CPU, one instruction at a time, and returns the
 * registers, exports and kill flag it leaves behind. Evaluate builds a Machine for a single run;
 * Run walks the control-flow words, and Exec passes each three-dword instruction to Alu or to
 * Fetch, which splits into vertex and texture fetches. The instructions communicate through
 * Machine state: registers, previous scalar result, predicate, address register, loop index and
 * the last full vertex fetch, so execution order decides the result. Constants, guest memory and
 * texture samples come from Inputs, which the code only reads.
 */
#include "ucode_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace ucode_reference {

namespace {

// The mask is built in 64 bits so that a count of 32 works, as used for whole words; the result is
// then cut to 32 bits.
uint32_t Field(uint64_t v, int first, int count) { return uint32_t((v >> first) & ((1ull << count) - 1)); }
// Two's complement: with count 5, raw 31 becomes 31 - 32 = -1 and raw 15 stays 15. The shift is
// done on an int, so count must stay well below 32; fixed() converts full words separately for
// that reason.
int32_t SignedField(uint32_t v, int first, int count) {
  const int32_t x = int32_t(Field(v, first, count));
  return x >= (1 << (count - 1)) ? x - (1 << count) : x;
}

// With the rule on, zero times infinity or NaN gives 0 where IEEE multiplication would give NaN,
// and a negative zero product becomes +0.
float Mul(bool zero_rule, float a, float b) { return zero_rule && (a == 0.0f || b == 0.0f) ? 0.0f : a * b; }
// A NaN on either side makes the comparison false, so b is returned; Min behaves the same way. On
// a tie Max returns a and Min returns b, which is visible only for zeros of opposite sign.
float Max(float a, float b) { return a >= b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }
// The comparison order sends NaN to 0.
float Saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
// Clamping happens before the int conversion, so huge values do not overflow it. With round set
// 2.5 gives 3; without it 2.7 gives 2.
int AddressOf(float v, bool round) {
  const float f = std::floor(round ? v + 0.5f : v);
  return int(std::clamp(f, -256.0f, 255.0f));
}
float GammaToLinear(float y) {
  if (y < 0.25f) return y * 0.25f;
  if (y < 0.375f) return (y - 0.125f) * 0.5f;
  if (y < 0.75f) return y - 0.25f;
  return (y - 0.5f) * 2.0f;
}

// Holds the state of one run. It keeps a reference to the Inputs, which must outlive it, and Run
// does not reset anything, so each evaluation needs a new Machine.
class Machine {
 public:
  explicit Machine(const Inputs& in) : in_(in) { out_.registers = in.registers; }

  Outputs Run() {
    const size_t slots = in_.dwords / 3;
    // The control flow fills the slots before the first exec's instructions.
    size_t bound = slots;
    // Each three-dword slot holds two control-flow words, hence i / 2. The bound shrinks during
    // the scan: if an exec addresses slot 2, only words 0 to 3 are control flow, and later slots
    // are never decoded as such.
    for (size_t i = 0; i / 2 < bound; ++i) {
      const uint64_t cf = Cf(i);
      const uint32_t op = Field(cf, 44, 4);
      const bool exec = (op >= 1 && op <= 6) || op == 13 || op == 14;
      // An exec with a count of zero runs nothing, so its address says nothing about where
      // instructions begin.
      if (exec && Field(cf, 12, 3)) bound = std::min<size_t>(bound, Field(cf, 0, 12));
    }
    const size_t cf_count = bound * 2;
    size_t pc = 0;
    // The cap ends programs whose jumps or loops never finish. It counts control-flow words, not
    // the instructions inside an exec.
    for (int iterations = 0; pc < cf_count && iterations < 65536 && !out_.killed; ++iterations) {
      const uint64_t cf = Cf(pc);
      const uint32_t op = Field(cf, 44, 4);
      const bool condition = Field(cf, 42, 1);
      // Constant 37, for example, is bit 5 of word 1. This is a lambda because only some ops use
      // the field at bit 34 as a constant index.
      auto bool_constant = [&] {
        const uint32_t b = Field(cf, 34, 8);
        return ((in_.bool_constants[b / 32] >> (b % 32)) & 1) != 0;
      };
      size_t next = pc + 1;
      switch (op) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 13: case 14: {
          bool run = true;
          // Ops 3, 4, 13 and 14 test a bool constant, 5 and 6 test the predicate, and 1 and 2
          // always run.
          if (op == 3 || op == 4 || op == 13 || op == 14) run = bool_constant() == condition;
          if (op == 5 || op == 6) run = predicate_ == condition;
          if (run) Exec(cf);
          // Moving next to cf_count is how the program ends.
          if (op == 2 || op == 4 || op == 6 || op == 14) next = cf_count;
          break;
        }
        case 7: {  // loop start
          // The loop constant packs the count in bits 0-7, the first aL in bits 8-15 and a signed
          // step in bits 16-23. For 0x00020403 the body runs three times, with aL 4, 6 and 8.
          const uint32_t lc = in_.loop_constants[Field(cf, 16, 5)];
          Push();
          counter_ = lc & 0xFF;
          // With bit 13 set, the loop carries on from the enclosing aL value instead of loading a
          // new one.
          if (!Field(cf, 13, 1)) aL_ = int((lc >> 8) & 0xFF);
          // A zero count must skip the body here, because loop end tests the counter only after a
          // pass. Pop undoes the Push above, since loop end will not be reached.
          if (counter_ == 0) {
            Pop();
            next = Field(cf, 0, 13);
          }
          break;
        }
        case 8: {  // loop end
          const uint32_t lc = in_.loop_constants[Field(cf, 16, 5)];
          counter_ -= 1;
          aL_ += SignedField(lc, 16, 8);
          bool again = counter_ > 0;
          // Bit 21 lets the predicate leave the loop early, even with passes remaining.
          if (Field(cf, 21, 1) && predicate_ == condition) again = false;
          if (again)
            next = Field(cf, 0, 13);
          else
            Pop();
          break;
        }
        case 9: case 11: {  // call, jump
          bool taken = true;
          // Bit 13 makes the branch unconditional; otherwise bit 14 chooses between the predicate
          // and a bool constant as the test.
          if (!Field(cf, 13, 1)) taken = Field(cf, 14, 1) ? predicate_ == condition : bool_constant() == condition;
          if (taken) {
            if (op == 9 && call_depth_ < 4) calls_[call_depth_++] = pc + 1;
            next = Field(cf, 0, 13);
          }
          break;
        }
        case 10:  // return
          // A return with no call pending ends the program.
          next = call_depth_ ? calls_[--call_depth_] : cf_count;
          break;
        default:
          break;
      }
      pc = next;
    }
    return out_;
  }

 private:
  // Microcode words are stored in the opposite byte order to the host. Reading past the end yields
  // 0, which as a control-flow word is op 0 and does nothing.
  uint32_t Word(size_t i) const { return i < in_.dwords ? __builtin_bswap32(in_.microcode[i]) : 0; }
  // Two 48-bit words share three dwords: the even one takes d0 and the low half of d1, the odd one
  // the high half of d1 and d2. The op therefore sits in the top four bits of either.
  uint64_t Cf(size_t i) const {
    const uint64_t d0 = Word(i / 2 * 3), d1 = Word(i / 2 * 3 + 1), d2 = Word(i / 2 * 3 + 2);
    return i % 2 == 0 ? d0 | ((d1 & 0xFFFF) << 32) : (d1 >> 16) | (d2 << 16);
  }
  // Saves the enclosing loop's counter and aL, which Pop brings back when the inner loop finishes.
  void Push() {
    if (loop_depth_ < 4) loops_[loop_depth_++] = {counter_, aL_};
  }
  void Pop() {
    if (loop_depth_) std::tie(counter_, aL_) = loops_[--loop_depth_];
  }

  // The address counts three-dword instructions. The sequence field has two bits per instruction,
  // and the lower one selects a fetch: 0b0100 makes the second instruction a fetch and the first
  // an ALU one. A kill stops the remaining instructions.
  void Exec(uint64_t cf) {
    const uint32_t address = Field(cf, 0, 12), count = Field(cf, 12, 3), sequence = Field(cf, 16, 12);
    for (uint32_t k = 0; k < count && !out_.killed; ++k) {
      const size_t at = size_t(address + k) * 3;
      const uint32_t d0 = Word(at), d1 = Word(at + 1), d2 = Word(at + 2);
      if ((sequence >> (2 * k)) & 1)
        Fetch(d0, d1, d2);
      else
        Alu(d0, d1, d2);
    }
  }

  // Returns a reference into the output registers, so writing through it changes the final result.
  // Relative indices are clamped to 0-63 rather than wrapped.
  Vec4& Reg(uint32_t index, bool relative) {
    const int i = std::clamp(int(index) + (relative ? aL_ : 0), 0, 63);
    return out_.registers[size_t(i)];
  }

  // ---------------------------------------------------------------- ALU

  static const int kVectorSources[30];

  // Runs a vector and a scalar operation side by side. Both read their operands before anything is
  // written, and new predicate, a0 and kill values are held back until the end, so neither half
  // sees the other's effects.
  void Alu(uint32_t d0, uint32_t d1, uint32_t d2) {
    // A skipped instruction leaves everything alone, including ps_, so a later operation still
    // sees the older scalar result.
    if (Field(d1, 28, 1) && predicate_ != bool(Field(d1, 27, 1))) return;
    const uint32_t vop = Field(d2, 24, 5), sop = Field(d0, 26, 6);
    const bool zr = in_.multiply_zero_gives_zero;
    // Constant slots by source position among the sources the operations read.
    int slot_of[4] = {-1, -1, -1, -1};
    int slots = 0;
    const bool constant_op = sop >= 42 && sop <= 47;
    const int vector_sources = kVectorSources[vop];
    for (int i = 1; i <= 3; ++i) {
      // The scalar operation also reads source 3, except for 33 and 50, which take no operand.
      const bool read = i <= vector_sources || (i == 3 && sop != 33 && sop != 50);
      const bool temp = Field(d2, 29 + 3 - i, 1);
      // Only constants that are read get a slot, numbered in source order. With source 1 in a
      // register and sources 2 and 3 constant, those get slots 0 and 1. Ops 42-47 always take a
      // constant here, because bit 29 then belongs to their register index.
      if (read && (!temp || (i == 3 && constant_op))) slot_of[i] = slots++;
    }
    auto constant = [&](uint32_t index, int slot) {
      int i = int(index);
      // Slot 0 has its own relative flag; later slots share bit 30. All relative constants use the
      // same base, a0 or aL.
      const bool relative = slot == 0 ? Field(d1, 31, 1) : Field(d1, 30, 1);
      if (relative) i += Field(d1, 29, 1) ? a0_ : aL_;
      Vec4 v = in_.float_constants[size_t(std::clamp(i, 0, 255))];
      if (Field(d0, 7, 1))
        for (float& f : v) f = std::fabs(f);
      return v;
    };
    auto source = [&](int i) {
      const uint32_t reg = Field(d2, 8 * (3 - i), 8), swz = Field(d1, 8 * (3 - i), 8);
      Vec4 raw;
      if (Field(d2, 29 + 3 - i, 1)) {
        raw = Reg(reg & 63, reg & 64);
        if (reg & 128)
          for (float& f : raw) f = std::fabs(f);
      } else {
        raw = constant(reg, slot_of[i]);
      }
      Vec4 v;
      // Swizzle fields are offsets from the component's own position, so 0 means unchanged. For w,
      // a field of 1 gives (1 + 3) & 3 = 0, which selects x.
      for (int c = 0; c < 4; ++c) v[c] = raw[((swz >> (2 * c)) + c) & 3];
      // Negation follows the absolute value, so using both gives -|x|.
      if (Field(d1, 24 + 3 - i, 1))
        for (float& f : v) f = -f;
      return v;
    };

    Vec4 a{}, b{}, c{};
    if (vector_sources >= 1) a = source(1);
    if (vector_sources >= 2) b = source(2);
    if (vector_sources >= 3) c = source(3);
    float sa = 0, sb = 0;
    if (constant_op) {
      const uint32_t swz = Field(d1, 0, 8);
      const bool neg = Field(d1, 24, 1);
      sa = constant(Field(d2, 0, 8), slot_of[3])[((swz >> 6) + 3) & 3];
      // The register index is assembled from spare bits: sop bit 0, the source 3 type bit, and
      // bits 2-5 of the swizzle. With sop 43, that type bit set and swizzle 0x14 it is 1 | 2 | 20
      // = 23, and the low swizzle bits pick component x.
      const uint32_t r = (sop & 1) | (Field(d2, 29, 1) << 1) | (swz & 0x3C);
      sb = Reg(r, false)[swz & 3];
      if (neg) sa = -sa, sb = -sb;
    } else if (sop != 33 && sop != 50) {
      const Vec4 s = source(3);
      sa = s[3];
      sb = s[0];
    }

    // Pending side effects. The scalar switch runs second, so when both halves set the predicate
    // or a0, the scalar value is kept.
    bool set_predicate = false, new_predicate = false, kill = false;
    int new_a0 = a0_;
    bool set_a0 = false;
    auto splat = [](float v) { return Vec4{v, v, v, v}; };
    auto each = [&](auto f) {
      Vec4 r;
      for (int i = 0; i < 4; ++i) r[i] = f(a[i], b[i], c[i]);
      return r;
    };
    Vec4 v{};
    switch (vop) {
      case 0: v = each([](float x, float y, float) { return x + y; }); break;
      case 1: v = each([&](float x, float y, float) { return Mul(zr, x, y); }); break;
      case 2: v = each([](float x, float y, float) { return Max(x, y); }); break;
      case 3: v = each([](float x, float y, float) { return Min(x, y); }); break;
      case 4: v = each([](float x, float y, float) { return x == y ? 1.0f : 0.0f; }); break;
      case 5: v = each([](float x, float y, float) { return x > y ? 1.0f : 0.0f; }); break;
      case 6: v = each([](float x, float y, float) { return x >= y ? 1.0f : 0.0f; }); break;
      case 7: v = each([](float x, float y, float) { return x != y ? 1.0f : 0.0f; }); break;
      case 8: v = each([](float x, float, float) { return x - std::floor(x); }); break;
      case 9: v = each([](float x, float, float) { return std::trunc(x); }); break;
      case 10: v = each([](float x, float, float) { return std::floor(x); }); break;
      case 11: v = each([&](float x, float y, float z) { return Mul(zr, x, y) + z; }); break;
      case 12: v = each([](float x, float y, float z) { return x == 0.0f ? y : z; }); break;
      case 13: v = each([](float x, float y, float z) { return x >= 0.0f ? y : z; }); break;
      case 14: v = each([](float x, float y, float z) { return x > 0.0f ? y : z; }); break;
      case 15: case 16: case 17: {
        const int n = vop == 15 ? 4 : vop == 16 ? 3 : 2;
        float sum = 0;
        // The first product is assigned rather than added to 0, so a sum of negative zeros stays
        // negative zero.
        for (int i = 0; i < n; ++i) sum = i ? sum + Mul(zr, a[i], b[i]) : Mul(zr, a[i], b[i]);
        if (vop == 17) sum += c[0];
        v = splat(sum);
        break;
      }
      // Returns {t, s, 2 * major, face}; ties prefer z, then y. Direction (1, 0.5, 0) gives face
      // 0, t = -0.5 and major 2. Dividing t by |2| and adding 1.5 gives 1.25, the form that
      // TextureFetch turns back into a direction.
      case 18: {  // cube of (a.z, a.w, a.x)
        const float x = a[2], y = a[3], z = a[0];
        float s, t, major, face;
        if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
          major = z;
          face = z < 0 ? 5 : 4;
          s = z < 0 ? -x : x;
          t = -y;
        } else if (std::fabs(y) >= std::fabs(x)) {
          major = y;
          face = y < 0 ? 3 : 2;
          s = x;
          t = y < 0 ? -z : z;
        } else {
          major = x;
          face = x < 0 ? 1 : 0;
          s = x < 0 ? z : -z;
          t = -y;
        }
        v = {t, s, major * 2.0f, face};
        break;
      }
      case 19: v = splat(Max(Max(Max(a[0], a[1]), a[2]), a[3])); break;
      case 20: case 21: case 22: case 23: {
        const float w = a[3];
        bool cond = vop == 20 ? w == 0.0f : vop == 21 ? w != 0.0f : vop == 22 ? w > 0.0f : w >= 0.0f;
        // The predicate is set only if b.w is zero as well. Otherwise the result is a.x + 1, so a
        // nesting count of 2 becomes 3.
        cond = cond && b[3] == 0.0f;
        set_predicate = true;
        new_predicate = cond;
        v = splat(cond ? 0.0f : a[0] + 1.0f);
        break;
      }
      case 24: case 25: case 26: case 27: {
        bool any = false;
        for (int i = 0; i < 4; ++i)
          any |= vop == 24 ? a[i] == b[i] : vop == 25 ? a[i] > b[i] : vop == 26 ? a[i] >= b[i] : a[i] != b[i];
        kill |= any;
        v = splat(any ? 1.0f : 0.0f);
        break;
      }
      case 28: v = {1.0f, Mul(zr, a[1], b[1]), a[2], b[3]}; break;
      case 29:
        v = a;
        new_a0 = AddressOf(a[3], true);
        set_a0 = true;
        break;
    }

    float s = ps_;
    auto setp = [&](bool cond, float if_set, float otherwise) {
      set_predicate = true;
      new_predicate = cond;
      return cond ? if_set : otherwise;
    };
    auto kills = [&](bool cond) {
      kill |= cond;
      return cond ? 1.0f : 0.0f;
    };
    // Both helpers replace infinities only: this one with the largest finite value of the same
    // sign, zero_inf with a zero of the same sign. NaN passes through.
    auto clamp_inf = [](float r) { return r == -INFINITY ? -FLT_MAX : r == INFINITY ? FLT_MAX : r; };
    auto zero_inf = [](float r) { return std::isinf(r) ? std::copysign(0.0f, r) : r; };
    switch (sop) {
      case 0: case 44: case 45: s = sa + sb; break;
      case 1: s = sa + ps_; break;
      case 2: case 42: case 43: s = Mul(zr, sa, sb); break;
      case 3: s = Mul(zr, sa, ps_); break;
      case 4:
        // -FLT_MAX is what op 15 returns for the logarithm of zero. Passing it on unscaled lets a
        // following exp2 give 0, whatever the sign of sa.
        s = (ps_ == -FLT_MAX || !std::isfinite(ps_) || std::isnan(sb) || sb <= 0.0f) ? -FLT_MAX : Mul(zr, sa, ps_);
        break;
      case 5: s = Max(sa, sb); break;
      case 6: s = Min(sa, sb); break;
      case 7: s = sa == 0.0f ? 1.0f : 0.0f; break;
      case 8: s = sa > 0.0f ? 1.0f : 0.0f; break;
      case 9: s = sa >= 0.0f ? 1.0f : 0.0f; break;
      case 10: s = sa != 0.0f ? 1.0f : 0.0f; break;
      case 11: s = sa - std::floor(sa); break;
      case 12: s = std::trunc(sa); break;
      case 13: s = std::floor(sa); break;
      case 14: s = std::exp2(sa); break;
      case 15: s = std::log2(sa); s = s == -INFINITY ? -FLT_MAX : s; break;
      case 16: s = std::log2(sa); break;
      case 17: s = clamp_inf(1.0f / sa); break;
      case 18: s = zero_inf(1.0f / sa); break;
      case 19: s = 1.0f / sa; break;
      case 20: s = clamp_inf(1.0f / std::sqrt(sa)); break;
      case 21: s = zero_inf(1.0f / std::sqrt(sa)); break;
      case 22: s = 1.0f / std::sqrt(sa); break;
      case 23: case 24:
        new_a0 = AddressOf(sa, sop == 23);
        set_a0 = true;
        s = Max(sa, sb);
        break;
      case 25: case 46: case 47: s = sa - sb; break;
      case 26: s = sa - ps_; break;
      case 27: s = setp(sa == 0.0f, 0.0f, 1.0f); break;
      case 28: s = setp(sa != 0.0f, 0.0f, 1.0f); break;
      case 29: s = setp(sa > 0.0f, 0.0f, 1.0f); break;
      case 30: s = setp(sa >= 0.0f, 0.0f, 1.0f); break;
      case 31: s = setp(sa == 1.0f, 0.0f, sa == 0.0f ? 1.0f : sa); break;
      // Counterpart of the counting set: a count of 2 drops to 1 with the predicate clear, and a
      // count of 1 drops to 0 and sets it.
      case 32: s = setp(sa - 1.0f <= 0.0f, 0.0f, sa - 1.0f); break;
      case 33: s = setp(false, 0.0f, FLT_MAX); break;
      // Only the predicate effect of setp is wanted; the scalar result is the operand itself.
      case 34: setp(sa == 0.0f, 0, 0); s = sa; break;
      case 35: s = kills(sa == 0.0f); break;
      case 36: s = kills(sa > 0.0f); break;
      case 37: s = kills(sa >= 0.0f); break;
      case 38: s = kills(sa != 0.0f); break;
      case 39: s = kills(sa == 1.0f); break;
      case 40: s = std::sqrt(sa); break;
      case 48: s = std::sin(sa); break;
      case 49: s = std::cos(sa); break;
      default: s = ps_; break;
    }
    if (Field(d0, 25, 1)) s = Saturate(s);
    if (Field(d0, 24, 1))
      for (float& f : v) f = Saturate(f);

    // Writes.
    const bool exporting = Field(d0, 15, 1);
    const uint32_t vdest = Field(d0, 0, 6), sdest = Field(d0, 8, 6);
    const uint32_t vmask = Field(d0, 16, 4), smask = Field(d0, 20, 4);
    auto write = [&](Vec4& target, const Vec4& value, uint32_t mask) {
      for (int i = 0; i < 4; ++i)
        if ((mask >> i) & 1) target[i] = value[i];
    };
    if (exporting) {
      // When both halves export to one register, the scalar value is not written. Its mask selects
      // constants instead: a component in both masks becomes 1, one in the scalar mask alone
      // becomes 0. Masks 0b0111 and 0b1000 give xyz from the vector and w = 0.
      if (vdest == sdest) {
        Vec4 value = v;
        for (int i = 0; i < 4; ++i) {
          const bool in_v = (vmask >> i) & 1, in_s = (smask >> i) & 1;
          if (in_v && in_s) value[i] = 1.0f;
          if (!in_v && in_s) value[i] = 0.0f;
        }
        write(out_.exports[vdest], value, vmask | smask);
        if (vmask | smask) out_.exports_written |= 1ull << vdest;
      } else {
        write(out_.exports[vdest], v, vmask);
        write(out_.exports[sdest], splat(s), smask);
        if (vmask) out_.exports_written |= 1ull << vdest;
        if (smask) out_.exports_written |= 1ull << sdest;
      }
    } else {
      write(Reg(vdest, Field(d0, 6, 1)), v, vmask);
      // Written after the vector result, so the scalar wins for a component named in both masks.
      write(Reg(sdest, Field(d0, 14, 1)), splat(s), smask);
    }
    // Kept after saturation and even with an empty scalar mask, so a value can reach the next
    // instruction without using a register.
    ps_ = s;
    if (set_predicate) predicate_ = new_predicate;
    if (set_a0) a0_ = new_a0;
    if (kill) out_.killed = true;
  }

  // ---------------------------------------------------------------- fetch

  void StoreFetch(uint32_t d0, uint32_t d1, const Vec4& value) {
    Vec4& r = Reg(Field(d0, 12, 6), Field(d0, 18, 1));
    for (int c = 0; c < 4; ++c) {
      const uint32_t code = Field(d1, 3 * c, 3);
      if (code == 7) continue;
      r[c] = code < 4 ? value[code] : code == 5 ? 1.0f : 0.0f;
    }
  }

  uint32_t GuestWord(uint32_t dword_address, uint32_t endian) const {
    uint32_t w = 0;
    // The mask keeps the byte address below 512 MiB. A word that does not fit inside the supplied
    // memory reads as 0.
    const size_t at = size_t(dword_address & 0x7FFFFFF) * 4;
    if (at + 4 <= in_.memory_size) std::memcpy(&w, in_.memory + at, 4);
    // Mode 2 needs both steps, in combination a full byte reversal. 0x11223344 becomes 0x22114433
    // in mode 1, 0x44332211 in mode 2 and 0x33441122 in mode 3.
    if (endian == 1 || endian == 2) w = ((w & 0x00FF00FF) << 8) | ((w >> 8) & 0x00FF00FF);
    if (endian == 2 || endian == 3) w = (w << 16) | (w >> 16);
    return w;
  }

  void Fetch(uint32_t d0, uint32_t d1, uint32_t d2) {
    if (Field(d1, 31, 1) && predicate_ != bool(Field(d2, 31, 1))) return;
    const uint32_t opcode = Field(d0, 0, 5);
    if (opcode == 0) return VertexFetch(d0, d1, d2);
    TextureFetch(opcode, d0, d1, d2);
  }

  void VertexFetch(uint32_t d0, uint32_t d1, uint32_t d2) {
    const bool mini = Field(d1, 30, 1);
    // A full fetch records its index source, constant and stride; a mini fetch reuses them and
    // supplies only its own offset, format and destination. A mini fetch therefore depends on the
    // last full fetch that was executed.
    if (!mini) {
      full_index_register_ = Field(d0, 5, 6);
      full_index_relative_ = Field(d0, 11, 1);
      full_component_ = Field(d0, 30, 2);
      full_round_ = Field(d1, 15, 1);
      // Vertex constants are two dwords each, three to every six-dword texture constant, so fields
      // 4 and 1 name constant 13, at dwords 26 and 27.
      full_constant_ = Field(d0, 20, 5) * 3 + Field(d0, 25, 2);
      full_stride_ = Field(d2, 0, 8);
    }
    float fi = Reg(full_index_register_, full_index_relative_)[full_component_];
    if (full_round_) fi += 0.5f;
    const int index = int(std::floor(fi));
    const uint32_t w0 = in_.fetch_constants[full_constant_ * 2], w1 = in_.fetch_constants[full_constant_ * 2 + 1];
    const uint32_t base = w0 >> 2, endian = w1 & 3;
    const int32_t offset = SignedField(d2, 8, 23);
    // Everything here counts dwords: index 2 with stride 5 and offset 3 reads from base + 13.
    const uint32_t address = base + uint32_t(index * int32_t(full_stride_) + offset);
    const bool is_signed = Field(d1, 12, 1), integer = Field(d1, 13, 1), no_zero = Field(d1, 14, 1);
    const int exp = SignedField(d1, 24, 6);
    const uint32_t format = Field(d1, 16, 6);
    auto word = [&](uint32_t i) { return GuestWord(address + i, endian); };
    // Doubles hold 32-bit integers exactly until the final conversion. For signed 8-bit data, -128
    // / 127 is clamped to -1; with no_zero, -128 gives -255 / 255 = -1 and 127 gives 1, with no
    // raw value mapping to 0.
    auto fixed = [&](uint32_t w, int first, int bits) {
      double value;
      if (is_signed) {
        const int64_t raw = bits == 32 ? int64_t(int32_t(w)) : int64_t(SignedField(w, first, bits));
        value = double(raw);
        if (!integer) {
          const double full = std::ldexp(1.0, bits) - 1, half = std::ldexp(1.0, bits - 1) - 1;
          value = no_zero ? (2 * value + 1) / full : std::max(value / half, -1.0);
        }
      } else {
        value = bits == 32 ? double(w) : double(Field(w, first, bits));
        if (!integer) value /= std::ldexp(1.0, bits) - 1;
      }
      return float(value * std::ldexp(1.0, exp));
    };
    auto half = [](uint32_t h) {
      const uint32_t sign = h >> 15, e = (h >> 10) & 31, m = h & 1023;
      // Exponent 0 covers zero and denormals, and 31 covers infinity and NaN. For 0x3C00, e is 15
      // and m is 0, so the value is 1024 * 2^-10 = 1.
      float v = e == 0 ? std::ldexp(float(m), -24) : e == 31 ? (m ? NAN : INFINITY) : std::ldexp(float(m | 1024), int(e) - 25);
      return sign ? -v : v;
    };
    auto as_float = [](uint32_t w) {
      float f;
      std::memcpy(&f, &w, 4);
      return f;
    };
    // Components that a format does not supply keep these defaults, as does the whole vector for a
    // format not listed below.
    Vec4 v{0, 0, 0, 1};
    switch (format) {
      case 6: for (int i = 0; i < 4; ++i) v[i] = fixed(word(0), 8 * i, 8); break;
      case 7: v = {fixed(word(0), 0, 10), fixed(word(0), 10, 10), fixed(word(0), 20, 10), fixed(word(0), 30, 2)}; break;
      case 16: v = {fixed(word(0), 0, 11), fixed(word(0), 11, 11), fixed(word(0), 22, 10), 1}; break;
      case 17: v = {fixed(word(0), 0, 10), fixed(word(0), 10, 11), fixed(word(0), 21, 11), 1}; break;
      case 25: v = {fixed(word(0), 0, 16), fixed(word(0), 16, 16), 0, 1}; break;
      case 26: v = {fixed(word(0), 0, 16), fixed(word(0), 16, 16), fixed(word(1), 0, 16), fixed(word(1), 16, 16)}; break;
      case 31: v = {half(word(0) & 0xFFFF), half(word(0) >> 16), 0, 1}; break;
      case 32: v = {half(word(0) & 0xFFFF), half(word(0) >> 16), half(word(1) & 0xFFFF), half(word(1) >> 16)}; break;
      case 33: v[0] = fixed(word(0), 0, 32); break;
      case 34: v[0] = fixed(word(0), 0, 32), v[1] = fixed(word(1), 0, 32); break;
      case 35: for (int i = 0; i < 4; ++i) v[i] = fixed(word(i), 0, 32); break;
      case 36: v[0] = as_float(word(0)); break;
      case 37: v[0] = as_float(word(0)), v[1] = as_float(word(1)); break;
      case 38: for (int i = 0; i < 4; ++i) v[i] = as_float(word(i)); break;
      case 57: for (int i = 0; i < 3; ++i) v[i] = as_float(word(i)); break;
    }
    StoreFetch(d0, d1, v);
  }

  void TextureFetch(uint32_t opcode, uint32_t d0, uint32_t d1, uint32_t d2) {
    const Vec4 src = Reg(Field(d0, 5, 6), Field(d0, 11, 1));
    const uint32_t swz = Field(d0, 26, 6);
    const float x = src[swz & 3], y = src[(swz >> 2) & 3], z = src[(swz >> 4) & 3];
    if (opcode == 24 || opcode == 25 || opcode == 26) return;  // level and gradients: point sampling ignores them
    if (opcode == 16 || opcode == 17 || opcode == 18) return StoreFetch(d0, d1, Vec4{0, 0, 0, 0});
    const uint32_t fc = Field(d0, 20, 5), dim = Field(d2, 14, 2);
    // A 1D lookup gets the middle of the unused y axis.
    std::array<float, 3> coords{x, dim == 0 ? 0.5f : y, dim >= 2 ? z : 0.0f};
    if (dim == 3) {
      // Undoes the mapping of cube op 18: s and t between 1 and 2 return to -1..1, and the face
      // number chooses which axis is fixed at 1 or -1.
      const float s = (x - 1.5f) * 2, t = (y - 1.5f) * 2;
      const int face = int(std::floor(z + 0.5f));
      const std::array<float, 3> dirs[6] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
      coords = dirs[std::clamp(face, 0, 5)];
    } else {
      const std::array<float, 3> size = in_.size ? in_.size(fc) : std::array<float, 3>{1, 1, 1};
      const int axes = dim == 0 ? 1 : dim == 1 ? 2 : 3;
      // Offsets are in half texels, from -8 to 7.5 texels.
      const float offsets[3] = {SignedField(d2, 16, 5) * 0.5f, SignedField(d2, 21, 5) * 0.5f, SignedField(d2, 26, 5) * 0.5f};
      for (int i = 0; i < axes; ++i) {
        // Bit 25 marks coordinates given in texels. On a 64-wide texture 32 becomes 0.5, and an
        // offset of half a texel then adds 0.5 / 64.
        if (Field(d0, 25, 1)) coords[i] /= size[i];
        coords[i] += offsets[i] / size[i];
      }
      if (opcode == 19) {
        Vec4 w{0, 0, 0, 0};
        for (int i = 0; i < axes; ++i) {
          // Filter weights are measured from texel centres, hence the 0.5: coordinate 0.5 on 4
          // texels gives 1.5 and a weight of 0.5.
          const float texel = coords[i] * size[i] - 0.5f;
          w[i] = texel - std::floor(texel);
        }
        return StoreFetch(d0, d1, w);
      }
    }
    const Vec4 u = in_.sample({fc, dim, coords, false});
    const uint32_t swizzle = in_.texture_swizzles[fc], signs = in_.texture_signs[fc];
    bool wants_signed = false;
    for (int c = 0; c < 4; ++c) wants_signed |= ((signs >> (2 * c)) & 3) == 1;
    // The second, signed sample is taken only if at least one channel asks for it.
    const Vec4 sv = wants_signed ? in_.sample({fc, dim, coords, true}) : Vec4{0, 0, 0, 0};
    const int exp = SignedField(in_.fetch_constants[fc * 6 + 3], 13, 6);
    Vec4 value;
    for (int c = 0; c < 4; ++c) {
      const uint32_t code = (swizzle >> (3 * c)) & 7, sign = (signs >> (2 * c)) & 3;
      const float cu = code < 4 ? u[code] : code == 5 ? 1.0f : 0.0f;
      const float cs = code < 4 ? sv[code] : code == 5 ? 1.0f : 0.0f;
      // Sign mode 1 takes the signed sample, 2 expands 0..1 to -1..1, and 3 applies the gamma
      // curve. The exponent scales the result afterwards.
      float r = sign == 1 ? cs : sign == 2 ? cu * 2 - 1 : sign == 3 ? GammaToLinear(cu) : cu;
      value[c] = std::ldexp(r, exp);
    }
    StoreFetch(d0, d1, value);
  }

  const Inputs& in_;
  Outputs out_;
  // Scalar result of the last ALU instruction that was not skipped; 0 at the start.
  float ps_ = 0;
  bool predicate_ = false;
  int a0_ = 0, aL_ = 0;
  uint32_t counter_ = 0;
  std::pair<uint32_t, int> loops_[4];
  uint32_t loop_depth_ = 0;
  // Return positions, as control-flow word indices, for nested calls.
  size_t calls_[4] = {};
  uint32_t call_depth_ = 0;
  uint32_t full_index_register_ = 0, full_component_ = 0, full_constant_ = 0, full_stride_ = 0;
  bool full_index_relative_ = false, full_round_ = false;
};

// Indexed by the vector opcode. Alu uses the count both to load operands and to number constant
// slots, so a wrong entry would also change which relative flag a constant uses.
const int Machine::kVectorSources[30] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 3, 3, 3, 3,
                                          2, 2, 3, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1};

}  // namespace

Outputs Evaluate(const Inputs& in) { return Machine(in).Run(); }

}  // namespace ucode_reference
