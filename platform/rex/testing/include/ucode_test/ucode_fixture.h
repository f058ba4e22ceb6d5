// Test shaders written with the fixture assembler
// (tools/fixtures/ucode/xenos_asm.py), which knows the microcode formats on
// its own, independently of the analyser.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rex/graphics/shader.h"

namespace ucode_test {

struct Program {
  rex::graphics::ShaderType type = rex::graphics::ShaderType::kVertex;
  std::vector<uint32_t> dwords;  // as in guest memory (big-endian words)
};

// Assembles every "program NAME vertex|pixel" of the source; adds a failure
// with the assembler's message and returns what was made when it fails.
std::map<std::string, Program> Assemble(const std::string& source);

// One program's dwords; fails the test when the source does not assemble.
Program AssembleOne(const std::string& source);

// A guest dword as the host reads it.
uint32_t HostWord(uint32_t guest_word);

}  // namespace ucode_test
