// Shader programs of the fixture assembler that the shader and pipeline
// tests share: two vertex programs (one whose position comes from its float
// constants only, one that reads its vertex from guest memory) and two pixel
// programs (a constant colour, a texture fetch), with their words and hashes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fsv/xxh3.h"
#include "ucode_test/ucode_fixture.h"

namespace native_x_renderer::test {

inline const std::map<std::string, ucode_test::Program>& Programs() {
  static const std::map<std::string, ucode_test::Program> programs = ucode_test::Assemble(R"(
; its position from its float constants only
program flat vertex
  alloc position
  exec_end
    add oPos, c0, c1
; reads its vertex from guest memory
program fetching vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf0 fmt=32_32_32_32_float stride=4
  alloc interpolators
  exec_end
    max oPos, r1, r1
    max o0, r1, r1
program plain pixel
  alloc colors
  exec_end
    max oC0, c0, c0
program textured pixel
  exec
    tfetch2D r1.xyzw, r0.xy, tf0
  alloc colors
  exec_end
    max oC0, r1, r1
)");
  return programs;
}

inline const std::vector<uint32_t>& Words(const char* name) { return Programs().at(name).dwords; }
inline uint64_t HashOf(const char* name) {
  return fsv::Xxh3(Words(name).data(), Words(name).size() * 4);
}

}  // namespace native_x_renderer::test
