// Built-in GLSL compilation: stages, the default version, refused includes
// and the log lines of parse and link failures.
#include <gtest/gtest.h>

#include "fixtures/spirv_tools.h"
#include "glsl/compile_glsl.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {

// Returns the first operand of the first OpEntryPoint, which SPIR-V defines as the execution
// model. The fallback cannot be 0, because 0 is a real answer: the vertex model.
uint32_t ExecutionModel(const std::vector<uint32_t>& words) {
  for (const auto& in : spirv_test::Instructions(words))
    if (in.op == spirv::kOpEntryPoint) return in.operands[0];
  return 0xFFFFFFFFu;
}

class GlslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capture has to be running before a test body calls CompileGlsl, since the tests search the
    // lines it logs. gtest runs TearDown even after a failed ASSERT, so the capture is still
    // ended.
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
  }
  void TearDown() override { rex::log::EndCapture(); }
};

TEST_F(GlslTest, CompilesEachStage) {
  // The row with stage 7 expects model 4, just as the kGlslFragment rows do: that number is
  // compiled as a fragment shader rather than refused.
  struct Case {
    int stage;
    const char* source;
    uint32_t model;  // SPIR-V execution model
  } cases[] = {
      {kGlslVertex, "#version 450\nvoid main() { gl_Position = vec4(0); }\n", 0},
      {kGlslFragment, "#version 450\nlayout(location=0) out vec4 o;\nvoid main() { o = vec4(1); }\n", 4},
      {kGlslCompute, "#version 450\nlayout(local_size_x = 8) in;\nvoid main() {}\n", 5},
      {7, "#version 450\nlayout(location=0) out vec4 o;\nvoid main() { o = vec4(1); }\n", 4},
      // No #version: compiled as 450.
      {kGlslFragment, "layout(location=0) out vec4 o;\nvoid main() { o = vec4(gl_FragCoord.xy, 0, 1); }\n", 4},
  };
  for (const Case& c : cases) {
    auto words = CompileGlsl(c.stage, c.source, "case");
    // Fatal, because the checks below index words[0] and words[1].
    ASSERT_FALSE(words.empty()) << c.source;
    EXPECT_EQ(words[0], spirv::kMagic);
    // The version word holds the major number in bits 16-23 and the minor in bits 8-15, so 1.3 is
    // 0x00010300.
    EXPECT_EQ(words[1], 0x10300u) << "SPIR-V 1.3";
    EXPECT_EQ(ExecutionModel(words), c.model) << c.source;
    EXPECT_EQ(spirv_test::Validate(words), "") << c.source;
  }
}

TEST_F(GlslTest, ReportsErrorsWithTheirLinesUnderTheName) {
  // The undeclared name stands on the third source line, hence "0:3:" below; a line put in front
  // of the source would shift the number.
  auto words = CompileGlsl(kGlslFragment, "#version 450\nvoid main() {\n  undefined_thing = 1;\n}\n", "broken");
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] GLSL broken: "));
  EXPECT_TRUE(rex::log::CapturedContains("0:3:")) << "the error names its line";
  EXPECT_TRUE(rex::log::CapturedContains("undefined_thing"));
}

TEST_F(GlslTest, IncludesAreRefused) {
  // The source itself requests the include extension, so the refusal does not come from a missing
  // #extension line.
  auto words = CompileGlsl(kGlslFragment,
                           "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"x.glsl\"\n"
                           "void main() {}\n",
                           "with include");
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] GLSL with include: "));
  EXPECT_TRUE(rex::log::CapturedContains("include"));
}

TEST_F(GlslTest, ParsedButUnlinkedLogsTheLinkLine) {
  // A shader without main parses, so the failure only shows when linking, and the "(link)" in the
  // log line tells the two stages apart.
  auto words = CompileGlsl(kGlslFragment, "#version 450\nvoid helper() {}\n", "no main");
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] GLSL no main (link): "));
}

}  // namespace
}  // namespace native_x_renderer
