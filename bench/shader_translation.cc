// Analysis and SPIR-V translation of a vertex shader of 20, 200 and 1000
// instructions: vertex fetches, vector and scalar ALU work on registers and
// float constants, a loop on a loop constant every 50 instructions, exports.
// bench-links: rex
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"

namespace {

using namespace rex::graphics;

// Control-flow words (48 bits) and ALU and fetch instructions (three dwords),
// in host order; the program is stored big-endian as in guest memory.
uint64_t Exec(uint32_t address, uint32_t count, uint32_t sequence, bool end) {
  // No field is masked, so the caller keeps each in range: address under 4096, count under 16. The
  // largest run, 1000 instructions, has 105 control-flow slots, so its last exec starts at 105 +
  // 996 = 1101.
  return (uint64_t(end ? 2 : 1) << 44) | (uint64_t(sequence) << 16) | (uint64_t(count) << 12) | address;
}
// The target is an index among control-flow entries, not an instruction address as in Exec.
uint64_t Loop(bool start, uint32_t target, uint32_t loop) {
  return (uint64_t(start ? 7 : 8) << 44) | (uint64_t(loop) << 16) | target;
}
uint64_t Alloc(uint32_t type) { return (uint64_t(12) << 44) | (uint64_t(type) << 41); }

// mad rD, rA, cK, rB with a scalar rcp rS.x, rA.w (src3 = rB).
std::vector<uint32_t> Alu(uint32_t i) {
  // The offsets 3 and 5 keep both sources different from the destination: i = 0 writes register 1
  // and reads 4 and 6. The scalar result goes to registers 9 to 12, clear of the vector
  // destinations 1 to 8.
  const uint32_t dest = 1 + i % 8, a = 1 + (i + 3) % 8, b = 1 + (i + 5) % 8, k = i % 64;
  const uint32_t d0 = dest | (0xFu << 16) | ((9 + i % 4) << 8) | (1u << 20) | (19u << 26);
  const uint32_t d1 = 0;
  const uint32_t d2 = b | (k << 8) | (a << 16) | (11u << 24) | (1u << 29) | (1u << 31);
  return {d0, d1, d2};
}

std::vector<uint32_t> VertexFetch(uint32_t i) {
  const uint32_t dest = 1 + i % 8;
  const uint32_t d0 = (dest << 12) | (1u << 19) | ((i % 8) << 20);
  const uint32_t d1 = 0x688u | (38u << 16);  // xyzw, 32_32_32_32_FLOAT
  const uint32_t d2 = 4;                      // stride
  return {d0, d1, d2};
}

// The source register fills all three operand fields, so the max of it with itself passes the
// value through unchanged.
std::vector<uint32_t> Export(uint32_t to, uint32_t from) {
  const uint32_t d0 = to | (0xFu << 16) | (1u << 15) | (to << 8) | (50u << 26);
  const uint32_t d2 = from | (from << 8) | (from << 16) | (2u << 24) | (7u << 29);  // max
  return {d0, 0, d2};
}

// A vertex shader of about `count` instructions.
std::vector<uint32_t> Program(uint32_t count) {
  std::vector<std::vector<uint32_t>> instructions;
  std::vector<bool> fetch;
  // Adding 2 to i, rather than subtracting it from count, avoids unsigned wraparound for tiny
  // counts. It leaves room for the two exports, so a count of 20 gives 18 + 2 instructions.
  for (uint32_t i = 0; i + 2 < count; ++i) {
    const bool is_fetch = i % 10 == 0;
    instructions.push_back(is_fetch ? VertexFetch(i) : Alu(i));
    fetch.push_back(is_fetch);
  }
  instructions.push_back(Export(62, 1));
  fetch.push_back(false);
  instructions.push_back(Export(0, 2));
  fetch.push_back(false);

  // Execs of six, a loop around each run of 50 instructions.
  struct Cf {
    uint32_t kind;  // 0 exec, 1 loop start, 2 loop end, 3 alloc
    // Used by execs only: a range in `instructions`, turned into a program address once the number
    // of control-flow slots is known.
    uint32_t first = 0, count = 0;
  };
  std::vector<Cf> flow{{3}};
  for (uint32_t i = 0; i < instructions.size(); i += 6) {
    // A loop spans eight execs of six, opening at i % 48 == 0 and closing after 42. Neither marker
    // is added at the last exec, so the list ends with an exec.
    if (i % 48 == 0 && i + 6 < instructions.size()) flow.push_back({1});
    flow.push_back({0, i, uint32_t(std::min<size_t>(6, instructions.size() - i))});
    if (i % 48 == 42 && i + 6 < instructions.size()) flow.push_back({2});
  }
  if (flow.back().kind == 0) {
    // Close a loop left open.
    int open = 0;
    for (const Cf& c : flow) open += c.kind == 1 ? 1 : c.kind == 2 ? -1 : 0;
    if (open) {
      // The last exec moves behind the loop end, because the end flag goes on the final entry and
      // must not sit inside a loop. With 20 instructions the flow becomes alloc, start, three
      // execs, loop end, exec.
      const Cf last = flow.back();
      flow.pop_back();
      flow.push_back({2});
      flow.push_back(last);
    }
  }
  // Two 48-bit entries fill three dwords, the size of one instruction, so addresses count in that
  // unit. Seven entries round up to 4 slots, and the first instruction is at address 4.
  const uint32_t cf_slots = uint32_t(flow.size() + 1) / 2;
  std::vector<uint64_t> cf;
  std::vector<size_t> loop_starts;
  for (size_t j = 0; j < flow.size(); ++j) {
    const Cf& c = flow[j];
    if (c.kind == 0) {
      uint32_t sequence = 0;
      // Two bits per instruction, the low one set for a fetch. In the exec starting at 6,
      // instruction 10 is the fetch, so k = 4 gives 1 << 8.
      for (uint32_t k = 0; k < c.count; ++k) sequence |= uint32_t(fetch[c.first + k]) << (2 * k);
      cf.push_back(Exec(cf_slots + c.first, c.count, sequence, j + 1 == flow.size()));
    } else if (c.kind == 1) {
      loop_starts.push_back(j);
      // Holds the place until the matching end is reached, as the start's target is not known yet.
      cf.push_back(0);
    } else if (c.kind == 2) {
      const size_t start = loop_starts.back();
      loop_starts.pop_back();
      // The start points past the loop end and the end points back to the first entry of the body.
      // For 20 instructions, with start at 1 and end at 5, the targets are 6 and 2.
      cf[start] = Loop(true, uint32_t(j + 1), 1);
      cf.push_back(Loop(false, uint32_t(start + 1), 1));
    } else {
      cf.push_back(Alloc(1));
    }
  }
  // Packing takes entries in pairs, so an odd list gets a zero entry, matching the rounding in
  // cf_slots.
  if (cf.size() % 2) cf.push_back(0);
  std::vector<uint32_t> words;
  for (size_t k = 0; k < cf.size(); k += 2) {
    words.push_back(uint32_t(cf[k]));
    // The middle dword joins the top 16 bits of the first entry to the low 16 bits of the second.
    words.push_back(uint32_t((cf[k] >> 32) & 0xFFFF) | uint32_t(cf[k + 1] << 16));
    words.push_back(uint32_t(cf[k + 1] >> 16));
  }
  for (const auto& instruction : instructions) words.insert(words.end(), instruction.begin(), instruction.end());
  for (uint32_t& w : words) w = __builtin_bswap32(w);
  return words;
}

SpirvShaderTranslator::Features Features() {
  SpirvShaderTranslator::Features f;
  f.spirv_version = 0x10500;
  f.multiply_zero_gives_zero = true;
  return f;
}

void BM_Analysis(benchmark::State& state) {
  const std::vector<uint32_t> words = Program(uint32_t(state.range(0)));
  rex::string::StringBuffer buffer;
  for (auto _ : state) {
    // Built anew in each iteration so that no earlier analysis is reused; construction is
    // therefore part of the measured time.
    SpirvShader shader(ShaderType::kVertex, 1, words.data(), words.size());
    if (!shader.AnalyzeUcode(buffer)) state.SkipWithError(shader.analysis_error().c_str());
    benchmark::DoNotOptimize(shader.alu_instructions().data());
  }
}

void BM_Translation(benchmark::State& state) {
  const std::vector<uint32_t> words = Program(uint32_t(state.range(0)));
  SpirvShader shader(ShaderType::kVertex, 1, words.data(), words.size());
  rex::string::StringBuffer buffer;
  if (!shader.AnalyzeUcode(buffer)) {
    state.SkipWithError(shader.analysis_error().c_str());
    return;
  }
  SpirvShaderTranslator translator(Features());
  SpirvShaderTranslator::VertexShaderModification m;
  m.interpolator_mask = 1;
  // One translation object is fetched before the loop and translated again in each iteration, so
  // neither analysis nor this lookup is timed.
  Shader::Translation* translation = shader.GetOrCreateTranslation(m.Encode());
  for (auto _ : state) {
    if (!translator.TranslateAnalyzedShader(*translation)) state.SkipWithError(translation->errors().c_str());
    benchmark::DoNotOptimize(translation->spirv_words().data());
  }
  state.counters["spirv_words"] = double(translation->spirv_words().size());
}

void BM_AnalysisAndTranslation(benchmark::State& state) {
  const std::vector<uint32_t> words = Program(uint32_t(state.range(0)));
  rex::string::StringBuffer buffer;
  SpirvShaderTranslator translator(Features());
  for (auto _ : state) {
    SpirvShader shader(ShaderType::kVertex, 1, words.data(), words.size());
    if (!shader.AnalyzeUcode(buffer)) state.SkipWithError(shader.analysis_error().c_str());
    // This uses the translator's default modification, not the mask set in BM_Translation, so the
    // time need not equal the sum of the other two benchmarks.
    Shader::Translation* translation = shader.GetOrCreateTranslation(translator.GetDefaultVertexShaderModification(0));
    translator.TranslateAnalyzedShader(*translation);
    benchmark::DoNotOptimize(translation->spirv_words().data());
  }
}

BENCHMARK(BM_Analysis)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Translation)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalysisAndTranslation)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
