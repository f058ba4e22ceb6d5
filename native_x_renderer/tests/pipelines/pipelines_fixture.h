// Shared pieces of the pipeline-list tests: microcode in stored (big-endian)
// form, shader containers as the game's files hold them, a scratch folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "fsv/xxh3.h"
#include "fsv_test/test_work.h"
#include "rex/logging.h"

namespace native_x_renderer::test {

// Microcode words from their values: the file holds them big-endian.
inline std::vector<uint32_t> Stored(std::initializer_list<uint32_t> values) {
  std::vector<uint32_t> out;
  for (uint32_t v : values) out.push_back(__builtin_bswap32(v));
  return out;
}
inline std::vector<uint32_t> Stored(const std::vector<uint32_t>& values) {
  std::vector<uint32_t> out;
  for (uint32_t v : values) out.push_back(__builtin_bswap32(v));
  return out;
}
inline uint64_t Hash(const std::vector<uint32_t>& stored) { return fsv::Xxh3(stored.data(), stored.size() * 4); }

inline void PutBE(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A shader container: kind 1 vertex, kind 0 pixel.
inline std::vector<uint8_t> Container(uint8_t kind, const std::vector<uint32_t>& stored, uint32_t offset = 12) {
  std::vector<uint8_t> out = {0x10, 0x2A, 0x00, kind};
  PutBE(out, offset);
  PutBE(out, static_cast<uint32_t>(stored.size() * 4));
  out.resize(offset, 0);
  const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
  out.insert(out.end(), p, p + stored.size() * 4);
  return out;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fsvtest::TestWork("pipelines_test") / info->test_suite_name() / info->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { rex::log::EndCapture(); }
  std::filesystem::path dir_;
};

// A vertex shader of nine words: one exec clause at instruction 1 with a
// vertex fetch (instruction 1) and an exporting ALU instruction (instruction
// 2). Values, not stored form.
struct VertexShaderValues {
  uint32_t source_register = 1;  // fetch word 0 bits 5-10 (not patchable)
  uint32_t stride = 16;          // fetch word 2 bits 0-7
  uint32_t offset = 0;           // fetch word 2 bits 8-30
  uint32_t export_dest = 5;      // ALU word 0 bits 0-5
  uint32_t alu_word1 = 0x00E4E4E4;
  std::vector<uint32_t> Values() const {
    const uint32_t cf0 = 1u | (2u << 12) | (0x1u << 16);  // address 1, two instructions, first a fetch
    const uint32_t cf1 = 0x1000u;                          // opcode 1 (exec)
    return {cf0, cf1, 0,
            (source_register << 5) | (2u << 20), 0x00120000u, stride | (offset << 8),
            (1u << 15) | export_dest, alu_word1, 0x00000001u};
  }
  std::vector<uint32_t> Words() const { return Stored(Values()); }
};

}  // namespace native_x_renderer::test
