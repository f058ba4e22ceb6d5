// Control flow: exec blocks and their conditions, predication, and, for
// programs with loops, calls or jumps, a dispatcher loop over the
// control-flow instruction index.
//
// The dispatcher is one loop whose body is a row of selections, one per
// stretch of control-flow instructions that starts at a jump target: stretch k
// runs when the program counter equals its first index and leaves the counter
// at the next instruction to run. Stretches follow each other within one
// iteration; a jump backwards is taken at the next iteration. The loop ends
// when the counter passes the last instruction, or after kMaxIterations so
// that malformed microcode cannot hang the GPU.
#include <algorithm>
#include <set>

#include "spirv_translator_internal.h"

namespace rex::graphics::spirv_translation {

using namespace spirv;
using Kind = ParsedControlFlow::Kind;

namespace {
constexpr uint32_t kMaxIterations = 65536;
constexpr uint32_t kLoopStackDepth = 4;
constexpr uint32_t kCallStackDepth = 4;
}  // namespace

void ModuleWriter::EmitControlFlow() {
  if (shader_.has_control_flow_jumps())
    EmitDispatcher();
  else
    EmitStraight();
}

void ModuleWriter::EmitStraight() {
  for (const ParsedControlFlow& cf : shader_.control_flow()) {
    if (cf.kind != Kind::kExec) continue;
    EmitExec(cf);
    if (cf.is_end) break;
  }
}

Id ModuleWriter::Condition(const ParsedControlFlow& cf) {
  Id value;
  if (cf.condition == ConditionKind::kBoolConstant)
    value = BoolConstant(cf.bool_constant);
  else
    value = Load(bool_, predicate_);
  return cf.condition_value ? value : Op(OpLogicalNot, bool_, {value});
}

void ModuleWriter::Predicated(bool is_predicated, bool condition, const std::function<void()>& body) {
  if (!is_predicated) {
    body();
    return;
  }
  Id p = Load(bool_, predicate_);
  if (!condition) p = Op(OpLogicalNot, bool_, {p});
  If(p, body);
}

void ModuleWriter::EmitInstruction(const ParsedInstruction& instruction) {
  switch (instruction.kind) {
    case InstructionKind::kAlu:
      EmitAlu(shader_.alu_instructions()[instruction.index]);
      break;
    case InstructionKind::kVertexFetch:
      EmitVertexFetch(shader_.vertex_fetches()[instruction.index]);
      break;
    case InstructionKind::kTextureFetch:
      EmitTextureFetch(shader_.texture_fetches()[instruction.index]);
      break;
  }
}

void ModuleWriter::EmitExec(const ParsedControlFlow& cf) {
  auto body = [&] {
    for (uint32_t i = 0; i < cf.instruction_count; ++i) {
      EmitInstruction(shader_.instructions()[cf.first_instruction + i]);
      // A kill ends the block; what follows it in the exec is never reached.
      if (!b_.block_open()) b_.Label(b_.NewId());
    }
  };
  if (cf.condition == ConditionKind::kAlways)
    body();
  else
    If(Condition(cf), body);
}

void ModuleWriter::EmitDispatcher() {
  const std::vector<ParsedControlFlow>& flow = shader_.control_flow();
  const uint32_t end = uint32_t(flow.size());

  // Stretches start at 0, at every target, and after every instruction that
  // may leave the straight path.
  std::set<uint32_t> starts{0};
  for (const ParsedControlFlow& cf : flow) {
    switch (cf.kind) {
      case Kind::kLoopStart:
      case Kind::kLoopEnd:
      case Kind::kCall:
      case Kind::kJump:
        starts.insert(cf.target);
        starts.insert(cf.index + 1);
        break;
      case Kind::kReturn:
        starts.insert(cf.index + 1);
        break;
      default:
        break;
    }
  }
  starts.erase(starts.lower_bound(end), starts.end());

  const Id header = b_.NewId(), body = b_.NewId(), continue_block = b_.NewId(), merge = b_.NewId();
  b_.Branch(header);
  b_.Label(header);
  b_.LoopMerge(merge, continue_block);
  b_.Branch(body);
  b_.Label(body);

  auto set_pc = [&](Id value) { Store(pc_, value); };
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    const uint32_t first = *it;
    const uint32_t next_start = std::next(it) == starts.end() ? end : *std::next(it);
    const Id here = Op(OpIEqual, bool_, {Load(uint_, pc_), U(first)});
    If(here, [&] {
      uint32_t i = first;
      for (; i < next_start; ++i) {
        const ParsedControlFlow& cf = flow[i];
        const uint32_t after = i + 1;
        bool leaves = true;
        switch (cf.kind) {
          case Kind::kExec:
            EmitExec(cf);
            if (cf.is_end) {
              set_pc(U(end));
            } else {
              leaves = false;
            }
            break;
          case Kind::kLoopStart: {
            // Push the enclosing loop's counter and index, then start this one.
            const Id depth = Load(uint_, loop_depth_);
            If(Op(OpULessThan, bool_, {depth, U(kLoopStackDepth)}), [&] {
              Store(Chain(ptr_function_uint_, loop_stack_counters_, {depth}), Load(uint_, loop_counter_));
              Store(Chain(ptr_function_int_, loop_stack_aL_, {depth}), Load(int_, aL_));
              Store(loop_depth_, Op(OpIAdd, uint_, {depth, U(1)}));
            });
            const Id constant = LoopConstant(cf.loop_constant);
            const Id count = Op(OpBitwiseAnd, uint_, {constant, U(0xFF)});
            Store(loop_counter_, count);
            if (!cf.loop_is_repeat) {
              const Id start = Op(OpBitFieldUExtract, uint_, {constant, U(8), U(8)});
              Store(aL_, Op(OpBitcast, int_, {start}));
            }
            const Id empty = Op(OpIEqual, bool_, {count, U(0)});
            // An empty loop is skipped and popped at once.
            If(empty, [&] {
              const Id d = Load(uint_, loop_depth_);
              If(Op(OpUGreaterThan, bool_, {d, U(0)}), [&] {
                const Id top = Op(OpISub, uint_, {d, U(1)});
                Store(loop_depth_, top);
                Store(loop_counter_, Load(uint_, Chain(ptr_function_uint_, loop_stack_counters_, {top})));
                Store(aL_, Load(int_, Chain(ptr_function_int_, loop_stack_aL_, {top})));
              });
            });
            set_pc(Select(uint_, empty, U(std::min(cf.target, end)), U(after)));
            break;
          }
          case Kind::kLoopEnd: {
            const Id constant = LoopConstant(cf.loop_constant);
            const Id step = Op(OpBitFieldSExtract, int_, {Op(OpBitcast, int_, {constant}), U(16), U(8)});
            const Id counter = Op(OpISub, uint_, {Load(uint_, loop_counter_), U(1)});
            Store(loop_counter_, counter);
            Store(aL_, Op(OpIAdd, int_, {Load(int_, aL_), step}));
            Id again = Op(OpUGreaterThan, bool_, {counter, U(0)});
            if (cf.loop_predicated_break) {
              Id p = Load(bool_, predicate_);
              if (!cf.condition_value) p = Op(OpLogicalNot, bool_, {p});
              again = Op(OpLogicalAnd, bool_, {again, Op(OpLogicalNot, bool_, {p})});
            }
            If(Op(OpLogicalNot, bool_, {again}), [&] {
              const Id d = Load(uint_, loop_depth_);
              If(Op(OpUGreaterThan, bool_, {d, U(0)}), [&] {
                const Id top = Op(OpISub, uint_, {d, U(1)});
                Store(loop_depth_, top);
                Store(loop_counter_, Load(uint_, Chain(ptr_function_uint_, loop_stack_counters_, {top})));
                Store(aL_, Load(int_, Chain(ptr_function_int_, loop_stack_aL_, {top})));
              });
            });
            set_pc(Select(uint_, again, U(cf.target), U(after)));
            break;
          }
          case Kind::kJump: {
            const Id target = U(std::min(cf.target, end));
            set_pc(cf.condition == ConditionKind::kAlways ? target : Select(uint_, Condition(cf), target, U(after)));
            break;
          }
          case Kind::kCall: {
            const Id taken = cf.condition == ConditionKind::kAlways ? b_.ConstantBool(true) : Condition(cf);
            If(taken, [&] {
              const Id depth = Load(uint_, call_depth_);
              If(Op(OpULessThan, bool_, {depth, U(kCallStackDepth)}), [&] {
                Store(Chain(ptr_function_uint_, call_stack_, {depth}), U(after));
                Store(call_depth_, Op(OpIAdd, uint_, {depth, U(1)}));
              });
            });
            set_pc(Select(uint_, taken, U(std::min(cf.target, end)), U(after)));
            break;
          }
          case Kind::kReturn: {
            // A return with nothing to return to ends the program.
            const Id depth = Load(uint_, call_depth_);
            const Id has = Op(OpUGreaterThan, bool_, {depth, U(0)});
            const Id top = Select(uint_, has, Op(OpISub, uint_, {depth, U(1)}), U(0));
            Store(call_depth_, top);
            const Id address = Load(uint_, Chain(ptr_function_uint_, call_stack_, {top}));
            set_pc(Select(uint_, has, address, U(end)));
            break;
          }
          default:
            leaves = false;
            break;
        }
        if (leaves) break;
      }
      if (i == next_start) set_pc(U(next_start));
    });
  }
  b_.Branch(continue_block);
  b_.Label(continue_block);
  const Id count = Op(OpIAdd, uint_, {Load(uint_, iterations_), U(1)});
  Store(iterations_, count);
  const Id running = Op(OpLogicalAnd, bool_,
                        {Op(OpULessThan, bool_, {Load(uint_, pc_), U(end)}),
                         Op(OpULessThan, bool_, {count, U(kMaxIterations)})});
  b_.BranchConditional(running, header, merge);
  b_.Label(merge);
}

}  // namespace rex::graphics::spirv_translation
