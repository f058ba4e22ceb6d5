// Parsing of a shader's microcode into control flow and instructions, and
// what the renderer needs to know of it (constants, bindings, registers,
// exports). Every address, count and target is checked against the
// microcode's size before it is used, so no input can read outside it.
#include <algorithm>
#include <cstring>
#include <string>

#include "rex/graphics/shader.h"

namespace rex::graphics {

using namespace ucode;

namespace {

// Indexed by the raw opcode, so the order must match AluVectorOpcode. DisassembleAlu does no
// bounds check of its own, because ParseAlu has already refused larger opcodes.
const char* const kVectorNames[kAluVectorOpcodeCount] = {
    "add",      "mul",      "max",        "min",        "seq",        "sgt",    "sge",    "sne",
    "frc",      "trunc",    "floor",      "mad",        "cndeq",      "cndge",  "cndgt",  "dp4",
    "dp3",      "dp2add",   "cube",       "max4",       "setp_eq_push", "setp_ne_push", "setp_gt_push",
    "setp_ge_push", "kill_eq", "kill_gt", "kill_ge",    "kill_ne",    "dst",    "mova"};

// Same indexing as the vector names. The "(41)" entry keeps later names at their places, though
// ParseAlu refuses that opcode. The names mulsc, addsc and subsc appear twice because the low
// opcode bit of these operations is part of a register index, as ParseAlu shows.
const char* const kScalarNames[kAluScalarOpcodeCount] = {
    "adds",     "adds_prev", "muls",      "muls_prev", "muls_prev2", "maxs",      "mins",     "seqs",
    "sgts",     "sges",      "snes",      "frcs",      "truncs",     "floors",    "exp",      "logc",
    "log",      "rcpc",      "rcpf",      "rcp",       "rsqc",       "rsqf",      "rsq",      "maxas",
    "maxasf",   "subs",      "subs_prev", "setp_eq",   "setp_ne",    "setp_gt",   "setp_ge",  "setp_inv",
    "setp_pop", "setp_clr",  "setp_rstr", "kills_eq",  "kills_gt",   "kills_ge",  "kills_ne", "kills_one",
    "sqrt",     "(41)",      "mulsc",     "mulsc",     "addsc",      "addsc",     "subsc",    "subsc",
    "sin",      "cos",       "retain_prev"};

const char kComponent[] = "xyzw";

// Both tests are range comparisons, so the kill opcodes must stay contiguous in their
// enumerations.
bool IsKillVector(AluVectorOpcode op) { return op >= AluVectorOpcode::kKillEq && op <= AluVectorOpcode::kKillNe; }
bool IsKillScalar(AluScalarOpcode op) { return op >= AluScalarOpcode::kKillsEq && op <= AluScalarOpcode::kKillsOne; }

}  // namespace

// Friend of Shader: fills its analysis members.
class ShaderAnalyzer {
 public:
  ShaderAnalyzer(Shader& shader, string::StringBuffer& out) : s_(shader), out_(out) {}

  // Control flow is parsed completely first, then the instructions of each exec, and Finish last
  // because it needs totals over the whole program. Disassemble has to come before ParseExec: it
  // prints the exec's first slot, and ParseExec overwrites that field with an index into
  // instructions_.
  bool Run() {
    const std::vector<uint32_t>& w = s_.ucode_;
    if (w.empty()) return Fail("the microcode is empty");
    // A slot is three dwords, holding either one ALU or fetch instruction or two control-flow
    // instructions. Ten dwords give three slots, and the one left over is reported in the listing
    // and ignored.
    slot_count_ = uint32_t(std::min<size_t>(w.size() / 3, 0xFFFFFFu));
    if (slot_count_ == 0) return Fail(fmt::format("{} dwords hold no whole instruction", w.size()));
    if (w.size() % 3) out_.AppendFormat("; {} trailing dwords ignored\n", w.size() % 3);
    if (!ParseControlFlow()) return false;
    for (ParsedControlFlow& cf : s_.control_flow_) {
      Disassemble(cf);
      if (cf.kind == ParsedControlFlow::Kind::kExec && !ParseExec(cf)) return false;
    }
    Finish();
    return true;
  }

 private:
  // Returns false so that callers can fail with a single return statement. What was parsed up to
  // then is left in place, and AnalyzeUcode clears the lists.
  bool Fail(std::string reason) {
    s_.analysis_error_ = std::move(reason);
    out_.AppendFormat("; analysis failed: {}\n", s_.analysis_error_);
    return false;
  }

  // Reads control-flow instructions until the first slot an exec names as its
  // instructions, stopping after an end that no earlier target passes.
  bool ParseControlFlow() {
    const std::vector<uint32_t>& w = s_.ucode_;
    // Shrinks to the lowest address an exec names, since control flow cannot continue into slots
    // that hold other instructions.
    uint32_t bound = slot_count_;  // first slot holding ALU or fetch instructions
    uint32_t furthest_target = 0;
    // Here i counts control-flow instructions, two per slot. If the exec at i = 0 names slot 2,
    // bound becomes 2 and the loop may read i = 0 to 3.
    for (uint32_t i = 0; i / 2 < bound; ++i) {
      const ControlFlowInstruction cf = ControlFlowFromSlot(&w[size_t(i / 2) * 3], i & 1);
      ParsedControlFlow p;
      p.index = i;
      const ControlFlowOpcode op = cf.opcode();
      switch (op) {
        case ControlFlowOpcode::kNop:
        case ControlFlowOpcode::kMarkVsFetchDone:
          p.kind = ParsedControlFlow::Kind::kNop;
          break;
        case ControlFlowOpcode::kExec:
        case ControlFlowOpcode::kExecEnd:
        case ControlFlowOpcode::kCondExec:
        case ControlFlowOpcode::kCondExecEnd:
        case ControlFlowOpcode::kCondExecPred:
        case ControlFlowOpcode::kCondExecPredEnd:
        case ControlFlowOpcode::kCondExecPredClean:
        case ControlFlowOpcode::kCondExecPredCleanEnd: {
          p.kind = ParsedControlFlow::Kind::kExec;
          p.is_end = op == ControlFlowOpcode::kExecEnd || op == ControlFlowOpcode::kCondExecEnd ||
                     op == ControlFlowOpcode::kCondExecPredEnd || op == ControlFlowOpcode::kCondExecPredCleanEnd;
          // The two PredClean opcodes test a boolean constant in spite of their names. Only
          // kCondExecPred and kCondExecPredEnd test the predicate.
          if (op == ControlFlowOpcode::kCondExec || op == ControlFlowOpcode::kCondExecEnd ||
              op == ControlFlowOpcode::kCondExecPredClean || op == ControlFlowOpcode::kCondExecPredCleanEnd) {
            p.condition = ConditionKind::kBoolConstant;
            p.bool_constant = cf.bool_address();
            p.condition_value = cf.condition();
          } else if (op == ControlFlowOpcode::kCondExecPred || op == ControlFlowOpcode::kCondExecPredEnd) {
            p.condition = ConditionKind::kPredicate;
            p.condition_value = cf.condition();
          }
          const uint32_t address = cf.exec_address(), count = cf.exec_count();
          if (count > 6) return Fail(fmt::format("exec at control flow {} has {} instructions (at most 6)", i, count));
          // An exec without instructions has an address that is never read, so it is not checked
          // and must not lower bound.
          if (count) {
            // The instructions must start after the slot being read now. At i = 5, which is in
            // slot 2, the lowest valid address is 3. This also keeps bound above the current slot,
            // so its second half is still read.
            if (address <= i / 2)
              return Fail(fmt::format("exec at control flow {} names instruction {} inside the control flow", i,
                                      address));
            // The sum is taken in 64 bits so that a large address cannot wrap around and pass.
            // With 8 slots, address 6 and count 2 is the last pair that fits for that address.
            if (uint64_t(address) + count > slot_count_)
              return Fail(fmt::format("exec at control flow {} reads instructions {}-{} past the end ({} slots)", i,
                                      address, address + count - 1, slot_count_));
            bound = std::min(bound, address);
          }
          p.first_instruction = address;  // slot for now; ParseExec makes it an index
          p.instruction_count = count;
          p.target = cf.exec_sequence();  // kept until ParseExec reads it
          break;
        }
        case ControlFlowOpcode::kLoopStart:
        case ControlFlowOpcode::kLoopEnd:
          p.kind = op == ControlFlowOpcode::kLoopStart ? ParsedControlFlow::Kind::kLoopStart
                                                       : ParsedControlFlow::Kind::kLoopEnd;
          p.target = cf.target_address();
          p.loop_constant = cf.loop_id();
          p.loop_is_repeat = op == ControlFlowOpcode::kLoopStart && cf.loop_is_repeat();
          if (op == ControlFlowOpcode::kLoopEnd && cf.loop_is_predicated_break()) {
            p.loop_predicated_break = true;
            p.condition_value = cf.condition();
          }
          // Remembers how far any branch reaches, so that the loop does not stop at an end which a
          // jump or loop skips over.
          furthest_target = std::max(furthest_target, p.target);
          s_.has_jumps_ = true;
          break;
        case ControlFlowOpcode::kCondCall:
        case ControlFlowOpcode::kCondJmp:
          p.kind = op == ControlFlowOpcode::kCondCall ? ParsedControlFlow::Kind::kCall : ParsedControlFlow::Kind::kJump;
          p.target = cf.target_address();
          if (!cf.jump_is_unconditional()) {
            if (cf.jump_is_predicated()) {
              p.condition = ConditionKind::kPredicate;
            } else {
              p.condition = ConditionKind::kBoolConstant;
              p.bool_constant = cf.bool_address();
            }
            p.condition_value = cf.condition();
          }
          furthest_target = std::max(furthest_target, p.target);
          s_.has_jumps_ = true;
          break;
        case ControlFlowOpcode::kReturn:
          p.kind = ParsedControlFlow::Kind::kReturn;
          s_.has_jumps_ = true;
          break;
        case ControlFlowOpcode::kAlloc:
          p.kind = ParsedControlFlow::Kind::kAlloc;
          p.alloc_type = cf.alloc_type();
          p.alloc_size = cf.alloc_size();
          break;
      }
      s_.control_flow_.push_back(p);
      // An end stops the parse only when no target seen so far lies beyond it. With a jump to 6,
      // an exec end at 4 is passed and one at 6 stops the loop. If no such end turns up, the loop
      // runs up to bound, which is not an error.
      if (p.kind == ParsedControlFlow::Kind::kExec && p.is_end && furthest_target <= i) break;
    }
    // Targets can be checked only now, since the number of control-flow instructions is not known
    // earlier. A jump, call or loop start may name the position just past the last instruction,
    // but a loop end must go back to an existing one. With five instructions, a jump to 5 passes
    // and a loop end going back to 5 fails.
    const uint32_t count = uint32_t(s_.control_flow_.size());
    for (const ParsedControlFlow& p : s_.control_flow_) {
      using K = ParsedControlFlow::Kind;
      if (p.kind == K::kLoopStart || p.kind == K::kCall || p.kind == K::kJump) {
        if (p.target > count)
          return Fail(fmt::format("control flow {} jumps to {} past the end ({} instructions)", p.index, p.target,
                                  count));
      } else if (p.kind == K::kLoopEnd && p.target >= count) {
        return Fail(fmt::format("loop end at control flow {} goes back to {} past the end ({} instructions)", p.index,
                                p.target, count));
      }
    }
    return true;
  }

  // Must run exactly once per exec, because it consumes two fields that ParseControlFlow filled
  // provisionally: first_instruction changes from a slot to an index into instructions_, and
  // target gives up the sequence bits and becomes 0. Each decoded slot appends one entry, so the
  // exec's instructions are contiguous in instructions_. Slots named by two execs are decoded
  // twice.
  bool ParseExec(ParsedControlFlow& cf) {
    const uint32_t first_slot = cf.first_instruction;
    const uint32_t sequence = cf.target;
    cf.target = 0;
    cf.first_instruction = uint32_t(s_.instructions_.size());
    for (uint32_t k = 0; k < cf.instruction_count; ++k) {
      const uint32_t slot = first_slot + k;
      const uint32_t* d = &s_.ucode_[size_t(slot) * 3];
      // The sequence has two bits per instruction, and the lower one marks a fetch. A sequence of
      // 4 (binary 100) makes instruction 1 a fetch and the others ALU. The upper bit is not used
      // here.
      const bool is_fetch = (sequence >> (2 * k)) & 1;
      bool ok = is_fetch ? ParseFetch(slot, d) : ParseAlu(slot, d);
      if (!ok) return false;
    }
    if (cf.condition == ConditionKind::kBoolConstant) MarkBool(cf.bool_constant);
    return true;
  }

  // ---------------------------------------------------------------- registers

  void UseRegister(uint32_t index, bool relative, bool read) {
    // With relative addressing the register reached is known only at run time. A relative read
    // therefore counts as reading every register, and the static bound is left alone because the
    // index alone says nothing about the highest register touched.
    if (relative) {
      s_.uses_register_dynamic_addressing_ = true;
      if (read) s_.registers_read_mask_ = ~0u;
      return;
    }
    // The bound is one past the highest register named directly, so r5 raises it to 6. Registers
    // from 32 on raise the bound but have no bit in the read mask.
    s_.register_static_address_bound_ = std::max(s_.register_static_address_bound_, index + 1);
    if (read && index < 32) s_.registers_read_mask_ |= 1u << index;
  }

  // Boolean 40 lands in word 1, bit 8. Execs call this from ParseExec, jumps and calls from
  // Finish.
  void MarkBool(uint32_t i) { s_.constants_.bool_bitmap[i / 32] |= 1u << (i % 32); }

  // ---------------------------------------------------------------- ALU

  // Whether float-constant source i (1-3) is addressed relatively: the first
  // constant source the instruction reads takes const_0_relative, the second
  // const_1_relative. A source read by both operations counts once.
  bool ConstantRelative(const AluInstruction& a, uint32_t i) {
    // A slot is given out on the first query and then kept, so the order of the first calls
    // matters. ParseAlu resets the slots and makes those calls in source order. If source 1 is a
    // register and sources 2 and 3 are constants, source 2 gets slot 0 and source 3 slot 1. A
    // third constant would share const_1_relative with the second.
    if (constant_slot_of_[i] < 0) constant_slot_of_[i] = constant_slots_used_++;
    return constant_slot_of_[i] == 0 ? a.const_0_relative() : a.const_1_relative();
  }

  InstructionOperand VectorOperand(const AluInstruction& a, uint32_t i) {
    InstructionOperand op;
    const uint32_t reg = a.src_reg(i);
    const uint32_t swizzle = a.src_swizzle(i);
    // Each two-bit field is an offset from the component's own position, not an absolute selector,
    // so a swizzle of 0 means xyzw. Reading x in all four places takes 0x6C: offsets 0, 3, 2 and 1
    // for x, y, z and w.
    for (uint32_t c = 0; c < 4; ++c) op.components[c] = uint8_t(((swizzle >> (2 * c)) + c) & 3);
    op.negate = a.src_negate(i);
    // For a register the field also carries flags: bits 0-5 are the index, bit 6 selects
    // loop-relative addressing and bit 7 the absolute value, so 0x83 is |r3|. For a constant the
    // field is used whole as the index, and the absolute flag applies to the entire instruction.
    if (a.src_is_temp(i)) {
      op.storage = OperandStorage::kRegister;
      op.index = reg & 0x3F;
      op.addressing = (reg & 0x40) ? AddressingMode::kLoopIndex : AddressingMode::kStatic;
      op.absolute = reg & 0x80;
      UseRegister(op.index, reg & 0x40, true);
    } else {
      op.storage = OperandStorage::kFloatConstant;
      op.index = reg;
      op.absolute = a.abs_constants();
      MarkConstant(op, a, i);
    }
    return op;
  }

  // Needs op.index to be set already. A static access marks one bit in the bitmap. A relative one
  // could reach any constant, so it only raises the flag, and Finish turns that into a full
  // bitmap.
  void MarkConstant(InstructionOperand& op, const AluInstruction& a, uint32_t source) {
    if (ConstantRelative(a, source)) {
      op.addressing = a.address_absolute() ? AddressingMode::kAddressRegister : AddressingMode::kLoopIndex;
      s_.constants_.float_dynamic_addressing = true;
    } else {
      op.addressing = AddressingMode::kStatic;
      s_.constants_.float_bitmap[op.index / 64] |= uint64_t(1) << (op.index % 64);
    }
  }

  // An empty mask on a register destination becomes kNone and does not raise the register bound.
  // An export keeps its storage even with an empty mask, because the other half of the instruction
  // may still be merged into it; NoteExport ignores it if the mask stays empty.
  void Result(InstructionResult& r, uint32_t dest, bool relative, bool exporting, uint32_t mask, bool clamp) {
    r.write_mask = mask;
    r.clamp = clamp;
    r.index = dest;
    if (!exporting) {
      r.relative = relative;
      r.storage = mask ? ResultStorage::kRegister : ResultStorage::kNone;
      if (mask) UseRegister(dest, relative, false);
      return;
    }
    r.storage = ResultStorage::kExport;
  }

  // Memory export registers are accepted in both stages. Otherwise a vertex shader may write 16
  // interpolators, the position and the point size register, and a pixel shader four colors and
  // the depth.
  bool KnownExport(uint32_t index) const {
    if (index >= export_reg::kExportAddress && index <= export_reg::kExportData4) return true;
    if (s_.type_ == ShaderType::kVertex)
      return index < 16 || index == export_reg::kPosition || index == export_reg::kPointSizeEdgeKill;
    return index < 4 || index == export_reg::kDepth;
  }

  void NoteExport(const InstructionResult& r) {
    // Components forced to 0 or 1 count as written just like those that take a computed value.
    const uint32_t mask = r.write_mask | r.constant_0_mask | r.constant_1_mask;
    if (r.storage != ResultStorage::kExport || !mask) return;
    const uint32_t i = r.index;
    if (i == export_reg::kExportAddress) {
      s_.memexport_eA_written_ = true;
    } else if (i >= export_reg::kExportData0 && i <= export_reg::kExportData4) {
      s_.memexport_eM_written_ |= 1u << (i - export_reg::kExportData0);
    } else if (s_.type_ == ShaderType::kVertex) {
      if (i < 16) s_.writes_interpolators_ |= 1u << i;
      if (i == export_reg::kPosition) s_.writes_position_ = true;
      if (i == export_reg::kPointSizeEdgeKill) {
        // This export carries separate values in its components: x is the point size and z the
        // vertex kill. A mask of binary 0100 therefore marks the kill alone.
        if (mask & 1) s_.writes_point_size_ = true;
        if (mask & 4) s_.kills_vertices_ = true;
      }
    } else {
      if (i < 4) s_.writes_color_targets_ |= 1u << i;
      if (i == export_reg::kDepth && (mask & 1)) s_.writes_depth_ = true;
    }
  }

  bool ParseAlu(uint32_t slot, const uint32_t* d) {
    const AluInstruction a{d[0], d[1], d[2]};
    // Opcodes are checked before they are converted, since the operand counts and name tables
    // below are looked up with them.
    if (a.vector_opcode_raw() >= kAluVectorOpcodeCount)
      return Fail(fmt::format("instruction {}: unknown vector opcode {}", slot, a.vector_opcode_raw()));
    if (a.scalar_opcode_raw() >= kAluScalarOpcodeCount ||
        AluScalarOpcode(a.scalar_opcode_raw()) == AluScalarOpcode::kUnused41)
      return Fail(fmt::format("instruction {}: unknown scalar opcode {}", slot, a.scalar_opcode_raw()));
    ParsedAluInstruction p;
    p.slot = slot;
    p.is_predicated = a.is_predicated();
    p.predicate_condition = a.pred_condition();
    p.vector_opcode = AluVectorOpcode(a.vector_opcode_raw());
    p.scalar_opcode = AluScalarOpcode(a.scalar_opcode_raw());
    // Constant slots follow the sources' positions among those the two
    // operations' opcodes read, whether or not a result is kept.
    constant_slot_of_[1] = constant_slot_of_[2] = constant_slot_of_[3] = -1;
    constant_slots_used_ = 0;
    // This pass only assigns constant slots, in source order, before any operand is built. The
    // vector operation takes part even if it is dropped further down, so that src3 still gets the
    // relative flag that belongs to it.
    for (uint32_t i = 1; i <= VectorOperandCount(p.vector_opcode); ++i)
      if (!a.src_is_temp(i)) ConstantRelative(a, i);
    if (IsScalarConstantOperation(p.scalar_opcode) ||
        (ScalarOperandComponents(p.scalar_opcode) && !a.src_is_temp(3)))
      ConstantRelative(a, 3);
    // A vector operation that writes nothing and has no side effect is left
    // out, and its sources are not counted as read (the compiler fills the
    // vector half of scalar-only instructions so).
    const bool vector_observable = a.vector_write_mask() != 0 || IsKillVector(p.vector_opcode) ||
                                   p.vector_opcode == AluVectorOpcode::kMova ||
                                   (p.vector_opcode >= AluVectorOpcode::kSetpEqPush &&
                                    p.vector_opcode <= AluVectorOpcode::kSetpGePush);
    p.vector_operand_count = vector_observable ? VectorOperandCount(p.vector_opcode) : 0;
    for (uint32_t i = 0; i < p.vector_operand_count; ++i) p.vector_operands[i] = VectorOperand(a, i + 1);

    const uint32_t scalar_components = ScalarOperandComponents(p.scalar_opcode);
    if (IsScalarConstantOperation(p.scalar_opcode)) {
      // The constant is src3 whatever its select bit; the temporary's index is
      // spread over the opcode's low bit, the select bit and swizzle bits 2-5.
      const uint32_t swizzle = a.src_swizzle(3);
      InstructionOperand& c = p.scalar_operands[0];
      c.storage = OperandStorage::kFloatConstant;
      c.index = a.src_reg(3);
      c.components[0] = uint8_t(((swizzle >> 6) + 3) & 3);
      c.absolute = a.abs_constants();
      c.negate = a.src_negate(3);
      MarkConstant(c, a, 3);
      InstructionOperand& r = p.scalar_operands[1];
      r.storage = OperandStorage::kRegister;
      // Bit 0 comes from the opcode, bit 1 from the select bit, and bits 2-5 stay where they are
      // in the swizzle. With opcode 43, a clear select bit and a swizzle of 0x0C the register is 1
      // + 12 = r13, read in x, while the constant is read in w.
      r.index = (a.scalar_opcode_raw() & 1) | (uint32_t(a.src_is_temp(3)) << 1) | (swizzle & 0x3C);
      r.components[0] = uint8_t(swizzle & 3);
      r.negate = a.src_negate(3);
      UseRegister(r.index, false, true);
      p.scalar_operand_count = 2;
    } else if (scalar_components) {
      // Scalar operations take single components of src3: w of the swizzled source comes first,
      // and x follows for operations with two operands. Both copies share the source's index, sign
      // and addressing.
      const InstructionOperand src = VectorOperand(a, 3);
      p.scalar_operands[0] = src;
      p.scalar_operands[0].components[0] = src.components[3];
      p.scalar_operand_count = 1;
      if (scalar_components == 2) {
        p.scalar_operands[1] = src;
        p.scalar_operands[1].components[0] = src.components[0];
        p.scalar_operand_count = 2;
      }
    }

    const bool exporting = a.export_data();
    Result(p.vector_result, a.vector_dest(), a.vector_dest_relative(), exporting, a.vector_write_mask(),
           a.vector_clamp());
    Result(p.scalar_result, a.scalar_dest(), a.scalar_dest_relative(), exporting, a.scalar_write_mask(),
           a.scalar_clamp());
    if (exporting) {
      // When both halves export to the same register, the two masks together encode constants: a
      // component in both masks is written as 1, one only in the scalar mask as 0, and one only in
      // the vector mask gets the vector result. Masks 0011 (vector) and 0110 (scalar) give x the
      // result, y = 1, z = 0 and leave w alone. The scalar half then has no destination of its
      // own.
      if (a.vector_dest() == a.scalar_dest()) {
        const uint32_t v = a.vector_write_mask(), sm = a.scalar_write_mask();
        p.vector_result.write_mask = v & ~sm;
        p.vector_result.constant_1_mask = v & sm;
        p.vector_result.constant_0_mask = sm & ~v;
        p.scalar_result.storage = ResultStorage::kNone;
        p.scalar_result.write_mask = 0;
      }
      for (InstructionResult* r : {&p.vector_result, &p.scalar_result}) {
        if (r->storage != ResultStorage::kExport) continue;
        // An export that the stage does not have is dropped with a note in the listing instead of
        // failing the shader. Its masks are cleared as well, so later code sees no written
        // component.
        if (!KnownExport(r->index)) {
          out_.AppendFormat("; instruction {}: export {} is not one of this stage's, ignored\n", slot, r->index);
          r->storage = ResultStorage::kNone;
          r->write_mask = r->constant_0_mask = r->constant_1_mask = 0;
        }
        NoteExport(*r);
      }
    }
    if (IsKillVector(p.vector_opcode) || IsKillScalar(p.scalar_opcode)) {
      if (s_.type_ == ShaderType::kPixel)
        s_.kills_pixels_ = true;
      else
        s_.kills_vertices_ = true;
    }

    // The entry gives the kind and the position in that kind's own array, so the size must be read
    // before the push. The two fetch parsers follow the same pattern, and instructions_ thus keeps
    // the program order across all three arrays.
    s_.instructions_.push_back({InstructionKind::kAlu, uint32_t(s_.alu_.size())});
    s_.alu_.push_back(p);
    DisassembleAlu(p);
    return true;
  }

  // ---------------------------------------------------------------- fetch

  static void DestSwizzle(uint32_t bits, uint8_t out[4]) {
    // Three bits per destination component: 0-3 pick x, y, z or w of the fetched value, 4 and 5
    // write 0 and 1, and 7 leaves the component unchanged. The bits 0x688 decode to plain xyzw.
    for (uint32_t c = 0; c < 4; ++c) out[c] = uint8_t((bits >> (3 * c)) & 7);
  }

  bool ParseFetch(uint32_t slot, const uint32_t* d) {
    const uint32_t opcode = d[0] & 0x1F;
    // Vertex fetches go their own way because their dwords are laid out differently from those of
    // the texture instructions.
    if (opcode == uint32_t(FetchOpcode::kVertexFetch)) return ParseVertexFetch(slot, d);
    switch (FetchOpcode(opcode)) {
      case FetchOpcode::kTextureFetch:
      case FetchOpcode::kGetTextureBorderColorFrac:
      case FetchOpcode::kGetTextureComputedLod:
      case FetchOpcode::kGetTextureGradients:
      case FetchOpcode::kGetTextureWeights:
      case FetchOpcode::kSetTextureLod:
      case FetchOpcode::kSetTextureGradientsHorz:
      case FetchOpcode::kSetTextureGradientsVert:
        return ParseTextureFetch(slot, d);
      default:
        return Fail(fmt::format("instruction {}: unknown fetch opcode {}", slot, opcode));
    }
  }

  bool ParseVertexFetch(uint32_t slot, const uint32_t* d) {
    const VertexFetchInstruction f{{d[0], d[1], d[2]}};
    ParsedVertexFetch p;
    p.slot = slot;
    p.is_predicated = f.is_predicated();
    p.predicate_condition = f.pred_condition();
    p.is_mini_fetch = f.is_mini_fetch();
    p.format = f.format();
    if (!VertexFormatDwords(p.format))
      return Fail(fmt::format("instruction {}: unknown vertex format {}", slot, uint32_t(p.format)));
    p.is_signed = f.is_signed();
    p.is_integer = f.is_integer();
    p.signed_no_zero = f.signed_rf_mode_no_zero();
    p.exp_adjust = f.exp_adjust();
    p.offset = f.offset();
    p.dest_register = f.dst_reg();
    p.dest_relative = f.dst_relative();
    DestSwizzle(f.dst_swizzle(), p.dest_swizzle);
    // A mini-fetch has its own format, offset and destination, and inherits the constant, index
    // and stride from the latest full fetch. Latest means in parse order, even across execs, not
    // in the order of execution. The index register was already recorded for the full fetch.
    if (p.is_mini_fetch) {
      if (!has_full_fetch_)
        return Fail(fmt::format("instruction {}: a vertex mini-fetch with no full fetch before it", slot));
      p.fetch_constant = last_full_fetch_.fetch_constant;
      p.index_register = last_full_fetch_.index_register;
      p.index_relative = last_full_fetch_.index_relative;
      p.index_component = last_full_fetch_.index_component;
      p.index_rounded = last_full_fetch_.index_rounded;
      p.stride = last_full_fetch_.stride;
    } else {
      p.fetch_constant = f.fetch_constant();
      // The limit keeps the bitmap access further down within three 32-bit words, as 95 falls in
      // word 2.
      if (p.fetch_constant >= 96)
        return Fail(fmt::format("instruction {}: vertex fetch constant {} (at most 95)", slot, p.fetch_constant));
      p.index_register = f.src_reg();
      p.index_relative = f.src_relative();
      p.index_component = f.src_swizzle();
      p.index_rounded = f.is_index_rounded();
      p.stride = f.stride();
      UseRegister(p.index_register, p.index_relative, true);
    }
    bool writes = false;
    // A swizzle of four 7s writes nothing, so the destination must not raise the register bound.
    for (uint8_t c : p.dest_swizzle) writes |= c != 7;
    if (writes) UseRegister(p.dest_register, p.dest_relative, false);
    s_.constants_.vertex_fetch_bitmap[p.fetch_constant / 32] |= 1u << (p.fetch_constant % 32);

    s_.instructions_.push_back({InstructionKind::kVertexFetch, uint32_t(s_.vertex_fetches_.size())});
    s_.vertex_fetches_.push_back(p);
    if (!p.is_mini_fetch) {
      last_full_fetch_ = p;
      has_full_fetch_ = true;
    }
    DisassembleVertexFetch(p);
    return true;
  }

  // Bindings are numbered by first use, and equal ones share a number. The same constant with
  // another dimension or signedness is a separate binding. Instructions store these indices, so
  // entries must not be reordered or removed afterwards.
  uint32_t TextureBindingIndex(uint32_t fetch, TextureDimension dim, bool is_signed) {
    auto& list = s_.texture_bindings_;
    for (uint32_t i = 0; i < list.size(); ++i)
      if (list[i].fetch_constant == fetch && list[i].dimension == dim && list[i].is_signed == is_signed) return i;
    list.push_back({fetch, dim, is_signed});
    return uint32_t(list.size() - 1);
  }

  // The packed words are compared, so fetches that use the same constant with the same filters
  // share one sampler binding.
  uint32_t SamplerBindingIndex(const ParsedTextureFetch& p) {
    SamplerBinding b{p.fetch_constant, p.mag_filter, p.min_filter, p.mip_filter, p.aniso_filter};
    auto& list = s_.sampler_bindings_;
    for (uint32_t i = 0; i < list.size(); ++i)
      if (list[i].word() == b.word()) return i;
    list.push_back(b);
    return uint32_t(list.size() - 1);
  }

  bool ParseTextureFetch(uint32_t slot, const uint32_t* d) {
    const TextureFetchInstruction f{{d[0], d[1], d[2]}};
    ParsedTextureFetch p;
    p.slot = slot;
    p.opcode = FetchOpcode(f.opcode_raw());
    p.is_predicated = f.is_predicated();
    p.predicate_condition = f.pred_condition();
    p.fetch_constant = f.const_index();
    p.dimension = f.dimension();
    p.src_register = f.src_reg();
    p.src_relative = f.src_relative();
    for (uint32_t c = 0; c < 3; ++c) p.src_components[c] = uint8_t((f.src_swizzle() >> (2 * c)) & 3);
    p.dest_register = f.dst_reg();
    p.dest_relative = f.dst_relative();
    DestSwizzle(f.dst_swizzle(), p.dest_swizzle);
    p.mag_filter = f.mag_filter();
    p.min_filter = f.min_filter();
    p.mip_filter = f.mip_filter();
    p.aniso_filter = f.aniso_filter();
    if (uint32_t(p.aniso_filter) == 6)
      return Fail(fmt::format("instruction {}: unknown anisotropic filter 6", slot));
    p.unnormalized_coordinates = f.unnormalized_coordinates();
    p.use_computed_lod = f.use_computed_lod();
    p.use_register_lod = f.use_register_lod();
    p.use_register_gradients = f.use_register_gradients();
    // The raw fields are fixed-point integers: a bias of -8 sixteenths is -0.5, and an offset of 3
    // halves is 1.5.
    p.lod_bias = float(f.lod_bias_sixteenths()) / 16.0f;
    p.offset[0] = float(f.offset_x_halves()) * 0.5f;
    p.offset[1] = float(f.offset_y_halves()) * 0.5f;
    p.offset[2] = float(f.offset_z_halves()) * 0.5f;

    // The three state-setting operations only read their source register, so their destination
    // field is not recorded as a write. Border color and gradient queries do write a register but
    // get no binding.
    const bool sets_state = p.opcode == FetchOpcode::kSetTextureLod || p.opcode == FetchOpcode::kSetTextureGradientsHorz ||
                            p.opcode == FetchOpcode::kSetTextureGradientsVert;
    const bool reads_texture = p.opcode == FetchOpcode::kTextureFetch ||
                               p.opcode == FetchOpcode::kGetTextureComputedLod ||
                               p.opcode == FetchOpcode::kGetTextureWeights;
    UseRegister(p.src_register, p.src_relative, true);
    if (!sets_state) {
      bool writes = false;
      for (uint8_t c : p.dest_swizzle) writes |= c != 7;
      if (writes) UseRegister(p.dest_register, p.dest_relative, false);
    }
    if (reads_texture) {
      // The shift needs a constant index below 32.
      s_.constants_.texture_fetch_mask |= 1u << p.fetch_constant;
      // A plain fetch takes an unsigned and a signed binding, so the first one in a shader gets
      // indices 0 and 1. The weights query reads the texture without a sampler binding. The
      // filters in p must be set before SamplerBindingIndex reads them.
      p.texture_binding = TextureBindingIndex(p.fetch_constant, p.dimension, false);
      if (p.opcode == FetchOpcode::kTextureFetch)
        p.signed_texture_binding = TextureBindingIndex(p.fetch_constant, p.dimension, true);
      if (p.opcode != FetchOpcode::kGetTextureWeights) p.sampler_binding = SamplerBindingIndex(p);
    }

    s_.instructions_.push_back({InstructionKind::kTextureFetch, uint32_t(s_.texture_fetches_.size())});
    s_.texture_fetches_.push_back(p);
    DisassembleTextureFetch(p);
    return true;
  }

  void Finish() {
    ConstantRegisterMap& c = s_.constants_;
    // After a single relative access all constants count as used. PackedFloatIndex then returns i
    // unchanged, which is what makes an index computed at run time usable on the packed constants.
    if (c.float_dynamic_addressing)
      for (uint64_t& bits : c.float_bitmap) bits = ~uint64_t(0);
    for (const ParsedControlFlow& cf : s_.control_flow_) {
      if (cf.kind == ParsedControlFlow::Kind::kLoopStart || cf.kind == ParsedControlFlow::Kind::kLoopEnd)
        c.loop_bitmap |= 1u << cf.loop_constant;
      // Booleans that guard execs were marked in ParseExec, so only jumps and calls are left.
      if ((cf.kind == ParsedControlFlow::Kind::kCall || cf.kind == ParsedControlFlow::Kind::kJump) &&
          cf.condition == ConditionKind::kBoolConstant)
        MarkBool(cf.bool_constant);
    }
    // A vertex shader gets its vertex index in r0.
    if (s_.type_ == ShaderType::kVertex) s_.register_static_address_bound_ = std::max(1u, s_.register_static_address_bound_);
  }

  // ---------------------------------------------------------------- listing

  void Condition(const ParsedControlFlow& cf) {
    // The text names the state in which the instruction takes effect: "!b5" means when boolean 5
    // is false, and "p" when the predicate is true.
    if (cf.condition == ConditionKind::kBoolConstant)
      out_.AppendFormat(" {}b{}", cf.condition_value ? "" : "!", cf.bool_constant);
    else if (cf.condition == ConditionKind::kPredicate)
      out_.AppendFormat(" {}p", cf.condition_value ? "" : "!");
  }

  void Disassemble(const ParsedControlFlow& cf) {
    using K = ParsedControlFlow::Kind;
    out_.AppendFormat("{:4} ", cf.index);
    switch (cf.kind) {
      case K::kNop: out_.Append("nop\n"); return;
      case K::kExec:
        out_.Append(cf.is_end ? "exec_end" : "exec");
        Condition(cf);
        out_.AppendFormat(" @{} x{}\n", cf.first_instruction, cf.instruction_count);
        return;
      case K::kLoopStart: out_.AppendFormat("loop i{} skip {}{}\n", cf.loop_constant, cf.target,
                                            cf.loop_is_repeat ? " repeat" : ""); return;
      case K::kLoopEnd:
        out_.AppendFormat("endloop i{} back {}", cf.loop_constant, cf.target);
        if (cf.loop_predicated_break) out_.AppendFormat(" break {}p", cf.condition_value ? "" : "!");
        out_.Append('\n');
        return;
      case K::kCall: out_.Append("call"); Condition(cf); out_.AppendFormat(" {}\n", cf.target); return;
      case K::kJump: out_.Append("jmp"); Condition(cf); out_.AppendFormat(" {}\n", cf.target); return;
      case K::kReturn: out_.Append("ret\n"); return;
      case K::kAlloc: out_.AppendFormat("alloc type {} size {}\n", uint32_t(cf.alloc_type), cf.alloc_size); return;
    }
  }

  // Negation is applied outside the absolute value, as in -|c[a0+12]|.xyzw. Here aL stands for the
  // loop index and a0 for the address register. Callers ask for four components for vector
  // operands and one for scalar operands, which keep theirs in components[0].
  void Operand(const InstructionOperand& op, uint32_t components) {
    if (op.negate) out_.Append('-');
    if (op.absolute) out_.Append('|');
    const char* base = op.storage == OperandStorage::kRegister ? "r" : "c";
    if (op.addressing == AddressingMode::kStatic)
      out_.AppendFormat("{}{}", base, op.index);
    else
      out_.AppendFormat("{}[{}+{}]", base, op.addressing == AddressingMode::kLoopIndex ? "aL" : "a0", op.index);
    if (op.absolute) out_.Append('|');
    out_.Append('.');
    for (uint32_t c = 0; c < components; ++c) out_.Append(kComponent[op.components[c]]);
  }

  void Dest(const InstructionResult& r) {
    if (r.storage == ResultStorage::kExport)
      out_.AppendFormat("export{}", r.index);
    else if (r.relative)
      out_.AppendFormat("r[aL+{}]", r.index);
    else
      out_.AppendFormat("r{}", r.index);
    out_.Append('.');
    // The constant marks replace the component letter, so the merged export from the example in
    // ParseAlu is listed as x10_. A result that is not kept still prints its register, followed by
    // four underscores.
    for (uint32_t c = 0; c < 4; ++c) {
      char ch = '_';
      if (r.write_mask & (1u << c)) ch = kComponent[c];
      if (r.constant_0_mask & (1u << c)) ch = '0';
      if (r.constant_1_mask & (1u << c)) ch = '1';
      out_.Append(ch);
    }
    if (r.clamp) out_.Append(" sat");
  }

  void Predicate(bool predicated, bool condition) {
    if (predicated) out_.AppendFormat("({}p) ", condition ? "" : "!");
  }

  void DisassembleAlu(const ParsedAluInstruction& p) {
    out_.AppendFormat("       {:4} alu ", p.slot);
    Predicate(p.is_predicated, p.predicate_condition);
    out_.Append(kVectorNames[uint32_t(p.vector_opcode)]);
    out_.Append(' ');
    Dest(p.vector_result);
    for (uint32_t i = 0; i < p.vector_operand_count; ++i) {
      out_.Append(", ");
      Operand(p.vector_operands[i], 4);
    }
    out_.AppendFormat(" | {} ", kScalarNames[uint32_t(p.scalar_opcode)]);
    Dest(p.scalar_result);
    for (uint32_t i = 0; i < p.scalar_operand_count; ++i) {
      out_.Append(", ");
      Operand(p.scalar_operands[i], 1);
    }
    out_.Append('\n');
  }

  void FetchDest(uint32_t reg, bool relative, const uint8_t swizzle[4]) {
    if (relative)
      out_.AppendFormat("r[aL+{}].", reg);
    else
      out_.AppendFormat("r{}.", reg);
    // The literal has one character for each of the eight swizzle codes that DestSwizzle can
    // produce.
    for (uint32_t c = 0; c < 4; ++c) out_.Append("xyzw01?_"[swizzle[c]]);
  }

  // A mini-fetch is listed with the index, constant and stride it inherited, so each line can be
  // read on its own.
  void DisassembleVertexFetch(const ParsedVertexFetch& p) {
    out_.AppendFormat("       {:4} vfetch{} ", p.slot, p.is_mini_fetch ? "_mini" : "");
    Predicate(p.is_predicated, p.predicate_condition);
    FetchDest(p.dest_register, p.dest_relative, p.dest_swizzle);
    out_.AppendFormat(", r{}{}.{}, vf{} format {} {} {} stride {} offset {}", p.index_register,
                      p.index_relative ? "+aL" : "", kComponent[p.index_component], p.fetch_constant,
                      uint32_t(p.format), p.is_signed ? "signed" : "unsigned",
                      p.is_integer ? "integer" : "normalized", p.stride, p.offset);
    if (p.exp_adjust) out_.AppendFormat(" exp {}", p.exp_adjust);
    out_.Append('\n');
  }

  // The operation appears as its number, and three source components are printed whatever the
  // dimension.
  void DisassembleTextureFetch(const ParsedTextureFetch& p) {
    out_.AppendFormat("       {:4} tfetch op {} ", p.slot, uint32_t(p.opcode));
    Predicate(p.is_predicated, p.predicate_condition);
    FetchDest(p.dest_register, p.dest_relative, p.dest_swizzle);
    out_.AppendFormat(", r{}{}.{}{}{}, tf{} dim {}\n", p.src_register, p.src_relative ? "+aL" : "",
                      kComponent[p.src_components[0]], kComponent[p.src_components[1]],
                      kComponent[p.src_components[2]], p.fetch_constant, uint32_t(p.dimension));
  }

  Shader& s_;
  string::StringBuffer& out_;
  uint32_t slot_count_ = 0;
  // Meaningful only while has_full_fetch_ is true.
  ParsedVertexFetch last_full_fetch_;
  bool has_full_fetch_ = false;
  // Indexed by source number 1-3, with entry 0 unused. A value of -1 means that no slot has been
  // assigned in the current instruction.
  int constant_slot_of_[4] = {-1, -1, -1, -1};
  int constant_slots_used_ = 0;
};

// Runs the analysis once. Later calls return the stored result and leave the buffer untouched,
// even after a failure. No lock is taken here, so callers must not let two threads analyze the
// same shader at once.
bool Shader::AnalyzeUcode(string::StringBuffer& buffer) {
  if (is_ucode_analyzed_) return is_valid_;
  buffer.Reset();
  ShaderAnalyzer analyzer(*this, buffer);
  is_valid_ = analyzer.Run();
  // A failed analysis leaves no partial lists behind. The constant bitmaps and flags keep what was
  // gathered up to the failure, so they may be used only when the result is true.
  if (!is_valid_) {
    control_flow_.clear();
    instructions_.clear();
    alu_.clear();
    vertex_fetches_.clear();
    texture_fetches_.clear();
    texture_bindings_.clear();
    sampler_bindings_.clear();
  }
  // Stored for failed shaders too, where the listing ends with the reason.
  ucode_disassembly_ = buffer.to_string();
  is_ucode_analyzed_ = true;
  return is_valid_;
}

}  // namespace rex::graphics
