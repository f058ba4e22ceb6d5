// The upscaler's names and settings, its DLSS modes through a scripted
// super-resolution factory (this platform's own offers no variant), the
// camera read out of a matrix, and what happens without the FidelityFX
// runtime (this program's folder has none).
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Diligent/SuperResolution.h"
#include "framegen/frame_generation.h"
#include "fsr/fsr.h"
#include "post_fixture.h"
#include "upscaler/upscaler.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using post_test::CountLogged;
using post_test::LoggedContaining;

// The tests drive real Upscaler objects and check their getters, their log lines and the calls a
// scripted factory recorded. UpscalerDlssTest installs that factory and points g_script at its own
// script_, which a test fills before Initialize asks for variants and input sizes. The
// super-resolution instance is made later, in Apply, and its Execute appends to evaluations, which
// the test then reads back. NextJitter stands between two Apply calls as the step to the next
// frame. Late evaluation splits this path: Apply keeps the work and RunDeferredEvaluation carries
// it out.
TEST(UpscalerNames, ModesAndTheirNames) {
  struct Case {
    const char* value;
    int32_t mode, kind;
    const char* name;
  };
  const Case cases[] = {
      {"dlaa", 0, 0, "DLAA"},
      {"dlss_quality", 1, 0, "DLSS Quality"},
      {"dlss_balanced", 2, 0, "DLSS Balanced"},
      {"dlss_performance", 3, 0, "DLSS Performance"},
      {"dlss_ultra_performance", 4, 0, "DLSS Ultra Performance"},
      {"fsr_native", 0, 1, "FSR 3.1 Native AA"},
      {"fsr_quality", 1, 1, "FSR 3.1 Quality"},
      {"fsr_balanced", 2, 1, "FSR 3.1 Balanced"},
      {"fsr_performance", 3, 1, "FSR 3.1 Performance"},
      {"fsr_ultra_performance", 4, 1, "FSR 3.1 Ultra Performance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const UpscalerMode* m = FindUpscalerMode(c.value);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mode, c.mode);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_STREQ(Upscaler::ModeName(c.kind, c.mode), c.name);
  }
  // The lookup is exact and case-sensitive: "FSR_NATIVE" and the bare "fsr" find nothing, and
  // neither do the names of other antialiasing settings.
  for (const char* other : {"off", "fxaa", "smaa", "FSR_NATIVE", "fsr", ""})
    EXPECT_EQ(FindUpscalerMode(other), nullptr) << other;
  // A mode past the end of the list gives the bare family name instead of reading beyond it.
  EXPECT_STREQ(Upscaler::ModeName(1, 5), "FSR 3.1");
  EXPECT_STREQ(Upscaler::ModeName(0, 9), "DLSS");
  EXPECT_STREQ(Upscaler::ModeName(7, 2), "DLSS Balanced") << "any other kind reads the DLSS list";
}

// A single letter in either case becomes its place in the alphabet: "B" gives 2 and "z" gives 26.
// "CNN" gives 6, the same number as the letter F. Text that is neither a model name nor one letter
// falls back to preset 0 with a warning; empty text gives the same default without one.
TEST(UpscalerNames, DlssModelSetting) {
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  struct Case {
    const char* text;
    uint8_t preset;
    const char* model;
    bool warns;
  };
  const Case cases[] = {
      {"", 0, "Transformer", false},    {"transformer", 0, "Transformer", false},
      {"Transformer", 0, "Transformer", false}, {"B", 2, "", false},
      {"z", 26, "", false},             {"CNN", 6, "CNN", false},
      {"cnn", 6, "CNN", false},         {"x1", 0, "Transformer", true},
      {"1", 0, "Transformer", true},    {" a", 0, "Transformer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Upscaler up;
    up.SetDlssModel(c.text, false);
    EXPECT_EQ(up.render_preset(), c.preset);
    // A bare letter leaves the model name empty, because only the two model names and the fallback
    // set one.
    EXPECT_EQ(up.model(), c.model);
    const std::string line = std::string("[native_x_renderer] native_x_renderer_dlss_model \"") + c.text +
                             "\" is not one: Transformer, NVIDIA's default";
    // The line quotes the text as it was given, so " a" is looked for with its leading space; the
    // setting isn't trimmed. Rows that don't warn must find no such line.
    EXPECT_EQ(CountLogged(line), c.warns ? 1 : 0);
  }
  rex::log::EndCapture();
}

// Row-major for row vectors: view depth z goes to z / w between 0 at near
// and 1 at far.
std::array<float, 16> Projection(double near, double far, double xs, double ys) {
  // With w = z, depth is q - near * q / z. For near 0.5 and far 800, q is 800 / 799.5 = 1.000626:
  // z = 0.5 gives 0 and z = 800 gives q * 799.5 / 800 = 1.
  const double q = far / (far - near);
  return {float(xs), 0, 0, 0, 0, float(ys), 0, 0, 0, 0, float(q), 1, 0, 0, float(-near * q), 0};
}

TEST(UpscalerProjection, NearFarAndFieldOfViewOfACamera) {
  const std::array<float, 16> usual = Projection(0.5, 800, 1.2, 1.6);
  // Swapping the planes reverses depth: q becomes 0.5 / -799.5, about -0.000625, so 0.5 maps to 1
  // and 800 to 0. The expected near and far stay 0.5 and 800, so the reader has to put the two
  // planes in order itself.
  const std::array<float, 16> reversed = Projection(800, 0.5, 1.2, 1.6);
  std::array<float, 16> infinite = usual;
  // Depth is now 1 - 0.5 / z, which reaches 1 only at infinity. Solving for the far plane would
  // divide by 1 - A = 0.
  infinite[10] = 1.0f;
  infinite[14] = -0.5f;
  // Element 11 is 0 and element 15 is 1, so w stays 1 and doesn't carry the view depth; there is
  // no perspective to read a field of view from.
  const std::array<float, 16> orthographic = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1};
  std::array<float, 16> no_depth = usual;
  // With A = 0 the plane of depth 0, at -B / A, has no solution.
  no_depth[10] = 0.0f;
  std::array<float, 16> no_y = usual;
  // The field of view comes from the y scale, so a zero there leaves nothing to invert.
  no_y[5] = 0.0f;
  struct Case {
    const char* name;
    const std::array<float, 16>* camera;
    bool found;
    double near, far;
  };
  const Case cases[] = {
      {"usual depth", &usual, true, 0.5, 800},
      {"reversed depth", &reversed, true, 0.5, 800},
      {"far plane at infinity", &infinite, false, 0, 0},
      {"orthographic", &orthographic, false, 0, 0},
      {"z row without depth (A = 0)", &no_depth, false, 0, 0},
      {"no y axis", &no_y, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These starting values differ from every expected result, which lets the failing rows prove
    // that the outputs are left untouched.
    float n = 0.1f, f = 1000.0f, fov = 1.0f;
    EXPECT_EQ(ProjectionParameters(c.camera->data(), n, f, fov), c.found);
    if (c.found) {
      // The matrix is floats: far comes out of 1 - A, which is small.
      EXPECT_NEAR(n, c.near, 1e-5 * c.near);
      // Far gets a looser tolerance than near. 1 - A is only about 0.000626 in size, and rounding
      // A to a float near 1 can be off by 0.00000006, which is already a relative error of almost
      // 1e-4. Near divides by A itself and loses nothing that way.
      EXPECT_NEAR(f, c.far, 1e-4 * c.far);
      // The angle is the full vertical one in radians: a y scale of 1.6 gives 2 * atan(0.625),
      // about 1.117. The x scale of 1.2 would give another value.
      EXPECT_NEAR(fov, 2 * std::atan(1 / 1.6), 1e-6);
    } else {
      EXPECT_EQ(n, 0.1f);
      EXPECT_EQ(f, 1000.0f);
      EXPECT_EQ(fov, 1.0f);
    }
  }
}

// A factory of DLSS variants and instances for the tests, which records what
// it was asked and the evaluations.
struct DlssScript {
  std::vector<SuperResolutionInfo> variants;
  // Input size per optimisation code 1 to 4 (index 0 unused).
  uint32_t sizes[5][2] = {};
  // MakeScripted then reports failure and leaves the output pointer unwritten.
  bool no_factory = false;
  // CreateSuperResolution then hands back null and records nothing in made. It is read at each
  // call, so a test can switch it on after Initialize.
  bool refuse_instance = false;
  std::vector<SuperResolutionDesc> made;
  // Kept as strings because a description holds only a pointer to its name, which need not outlive
  // the call.
  std::vector<std::string> made_names;
  struct Evaluation {
    // Counts from 1 in the order of creation, so instance n belongs to made[n - 1].
    int instance;
    // A copy of the struct, but the views and the context in it are plain pointers: compare them
    // only while the test still holds the textures.
    ExecuteSuperResolutionAttribs attribs;
  };
  std::vector<Evaluation> evaluations;
  bool log_flag = false;
};
// The factory hook is a plain function without user data, so the script is reached through this
// global. It must be set before an Upscaler calls the factory or an instance, since neither checks
// it for null.
DlssScript* g_script = nullptr;

class ScriptedInstance final : public ObjectBase<ISuperResolution> {
 public:
  ScriptedInstance(const SuperResolutionDesc& d, int number) : desc_(d), number_(number) {}
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  const SuperResolutionDesc& GetDesc() const override { return desc_; }
  void Execute(const ExecuteSuperResolutionAttribs& a) override { g_script->evaluations.push_back({number_, a}); }

 private:
  SuperResolutionDesc desc_;
  int number_;
};

class ScriptedFactory final : public ObjectBase<ISuperResolutionFactory> {
 public:
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  // Serves both the counting call (out is null) and the filling call. On the way in n is the room
  // in out, and on the way out it is the full number of variants, even if fewer were written.
  void EnumerateVariants(Uint32& n, SuperResolutionInfo* out) override {
    if (out)
      for (Uint32 i = 0; i < n && i < g_script->variants.size(); ++i) out[i] = g_script->variants[i];
    n = Uint32(g_script->variants.size());
  }
  // The optimisation code indexes sizes directly, so only 0 to 4 may arrive here. A row of zeros
  // is how a test says that a mode has no input resolution.
  void GetSourceSettings(const SuperResolutionSourceSettingsAttribs& a, SuperResolutionSourceSettings& s) override {
    s.OptimalInputWidth = g_script->sizes[a.OptimizationType][0];
    s.OptimalInputHeight = g_script->sizes[a.OptimizationType][1];
  }
  void CreateSuperResolution(const SuperResolutionDesc& d, ISuperResolution** pp) override {
    *pp = nullptr;
    // The output was set to null just before, so a refusal looks like a failed creation to the
    // caller.
    if (g_script->refuse_instance) return;
    // Recorded before the instance is built, so that made.size() is already the new instance's
    // number: 1 for the first.
    g_script->made.push_back(d);
    g_script->made_names.push_back(d.Name ? d.Name : "");
    *pp = new ScriptedInstance(d, int(g_script->made.size()));
    (*pp)->AddRef();
  }
};

bool MakeScripted(IRenderDevice*, bool log, ISuperResolutionFactory** pp) {
  // Stored before the early return, so a test without a factory can still see that the flag
  // arrived.
  g_script->log_flag = log;
  if (g_script->no_factory) return false;
  *pp = new ScriptedFactory();
  (*pp)->AddRef();
  return true;
}

SuperResolutionInfo Variant(const char* name, bool temporal, bool native, uint8_t id) {
  SuperResolutionInfo v;
  // Copies at most one byte less than the array holds; for a name that long the terminator has to
  // come from v's own initialisation.
  std::strncpy(v.Name, name, sizeof(v.Name) - 1);
  v.Type = temporal ? SUPER_RESOLUTION_TYPE_TEMPORAL : SUPER_RESOLUTION_TYPE_SPATIAL;
  v.CapFlags = native ? SUPER_RESOLUTION_CAP_FLAG_NATIVE : SUPER_RESOLUTION_CAP_FLAG_NONE;
  // The id is what tells later which variant was picked, since the description of an instance
  // carries only the id.
  v.VariantId.Data1 = id;
  return v;
}

class UpscalerDlssTest : public post_test::PostTest {
 protected:
  // The script pointer is set before the factory is installed, because MakeScripted dereferences
  // it at once.
  void SetUp() override {
    PostTest::SetUp();
    g_script = &script_;
    SetSuperResolutionFactoryForTesting(&MakeScripted);
  }
  // The reverse order of SetUp: the factory goes first, so nothing can reach the script after its
  // pointer is cleared.
  void TearDown() override {
    SetSuperResolutionFactoryForTesting(nullptr);
    g_script = nullptr;
    PostTest::TearDown();
  }
  // A DLSS variant with DLAA, and sizes of a 1280 x 720 output.
  void OfferDlss(bool native = true) {
    // The two other entries are decoys: one is temporal with another name, the other has DLSS in
    // its name but is spatial. Only id 7 qualifies.
    script_.variants = {Variant("FSR2", true, true, 1), Variant("DLSS", true, native, 7),
                        Variant("DLSS spatial", false, true, 8)};
    // The row is the mode number, as in sizes. Row 0 stays empty because DLAA takes the output
    // size as its input.
    const uint32_t sizes[5][2] = {{0, 0}, {853, 480}, {742, 418}, {640, 360}, {427, 240}};
    std::memcpy(script_.sizes, sizes, sizeof(sizes));
  }
  // at_near and at_far are the depth values at the two planes and reach the evaluation as
  // CameraNear and CameraFar; 1 and 0 mean reversed depth. The camera matrix is the same for every
  // call, so a change in those two values can come only from the arguments.
  bool Apply(Upscaler& up, ITexture* colour, ITexture* depth, ITexture* output, float at_near = 0.0f,
             float at_far = 1.0f) {
    const std::array<float, 16> camera = Projection(0.5, 800, 1.0, 1.0);
    return up.Apply(context_, colour, depth, depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), output,
                    camera.data(), at_near, at_far, {}, nullptr);
  }
  DlssScript script_;
};

TEST_F(UpscalerDlssTest, InitializeChoosesTheVariantAndTheInputSize) {
  struct Case {
    const char* name;
    int variants;  // 0 none, 1 DLSS with DLAA, 2 DLSS without DLAA, 3 none that qualify
    int32_t mode;
    bool no_sizes;
    bool ok;
    int32_t mode_after;
    // Read only for rows that succeed. The phase count is 64 in those rows except ultra
    // performance, whose input is about a third of the output each way and which needs 72.
    uint32_t iw, ih, phases;
    const char* line;
  };
  const Case cases[] = {
      {"no variant", 0, 1, false, false, 1, 1280, 720, 64,
       "[native_x_renderer] DLSS: not available on this GPU or driver (0 other upscalers)"},
      {"only other upscalers", 3, 1, false, false, 1, 1280, 720, 64,
       "[native_x_renderer] DLSS: not available on this GPU or driver (2 other upscalers)"},
      {"quality", 1, 1, false, true, 1, 853, 480, 64,
       "[native_x_renderer] DLSS available (DLSS, native resolution (DLAA)); for a 1280x720 output: quality 853x480, "
       "balanced 742x418, performance 640x360, ultra performance 427x240"},
      {"ultra performance", 1, 4, false, true, 4, 427, 240, 72, nullptr},
      {"DLAA", 1, 0, false, true, 0, 1280, 720, 64, nullptr},
      {"DLAA without the variant's native mode", 2, 0, false, false, 0, 1280, 720, 64,
       "[native_x_renderer] DLSS available (DLSS); for a 1280x720 output: quality 853x480, balanced 742x418, "
       "performance 640x360, ultra performance 427x240"},
      {"no input size: DLAA instead", 1, 2, true, true, 0, 1280, 720, 64,
       "[native_x_renderer] DLSS: no input resolution for DLSS Balanced; DLAA instead"},
      {"no input size and no DLAA", 2, 2, true, false, 0, 1280, 720, 64,
       "[native_x_renderer] DLSS: no input resolution for DLSS Balanced; DLAA instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing starts afresh for each case: the last two rows expect the same line, each exactly
    // once.
    rex::log::BeginCapture();
    // Clears what the previous case offered and recorded. g_script stays valid because the object
    // itself is the same.
    script_ = {};
    if (c.variants == 1 || c.variants == 2) OfferDlss(c.variants == 1);
    // A spatial variant named DLSS doesn't qualify and is counted among the others, hence 2 in the
    // message.
    if (c.variants == 3) script_.variants = {Variant("FSR2", true, true, 1), Variant("DLSS", false, true, 2)};
    // Must follow OfferDlss, which fills the sizes.
    if (c.no_sizes) std::memset(script_.sizes, 0, sizeof(script_.sizes));
    Upscaler up;
    EXPECT_EQ(up.Initialize(device_, 1280, 720, c.mode, Upscaler::kDlss), c.ok);
    // Checked for failing rows too: without input sizes and without DLAA the mode has already
    // moved from 2 to 0 when Initialize gives up.
    EXPECT_EQ(up.mode(), c.mode_after);
    if (c.ok) {
      EXPECT_EQ(up.input_width(), c.iw);
      EXPECT_EQ(up.input_height(), c.ih);
      EXPECT_EQ(up.phase_count(), c.phases);
      EXPECT_EQ(up.output_width(), 1280u);
    }
    if (c.line) {
      EXPECT_EQ(CountLogged(c.line), 1);
    }
  }
  // This platform's own factory offers nothing.
  SetSuperResolutionFactoryForTesting(nullptr);
  rex::log::BeginCapture();
  Upscaler up;
  EXPECT_FALSE(up.Initialize(device_, 1280, 720, 0, Upscaler::kDlss));
  EXPECT_EQ(CountLogged("[native_x_renderer] DLSS: not available on this GPU or driver (0 other upscalers)"), 1);
}

TEST_F(UpscalerDlssTest, TheFactoryAndItsLog) {
  script_.no_factory = true;
  Upscaler up;
  // The second argument asks for the runtime's log. It has to be set before Initialize, which
  // passes it to the factory.
  up.SetDlssModel("", true);
  EXPECT_FALSE(up.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
  EXPECT_TRUE(script_.log_flag) << "the runtime's log flag reaches the factory";
  EXPECT_EQ(CountLogged("[native_x_renderer] DLSS: DiligentCore's super resolution factory could not be created"), 1);
  // The next Upscaler asks the factory anew, so the earlier failure doesn't stick to it.
  script_.no_factory = false;
  OfferDlss();
  Upscaler logged;
  logged.SetDlssModel("", true);
  EXPECT_TRUE(logged.Initialize(device_, 1280, 720, 1, Upscaler::kDlss));
  EXPECT_TRUE(LoggedContaining("DLSS: NGX's log at its verbose level, in this log as \"DiligentCore: NGX: \" "
                               "(native_x_renderer_dlss_log, D156)"));
}

TEST_F(UpscalerDlssTest, AnInstancePerSizeAndItsEvaluation) {
  OfferDlss();
  // Replaces the quality size before Initialize reads it, so the test can use small textures: 42 x
  // 24 up to 64 x 36.
  script_.sizes[1][0] = 42;
  script_.sizes[1][1] = 24;
  Upscaler up;
  up.SetDlssModel("b", false);
  ASSERT_TRUE(up.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
  ASSERT_EQ(up.input_width(), 42u);
  RefCntAutoPtr<ITexture> colour = MakeTarget(42, 24, TEX_FORMAT_RGBA16_FLOAT);
  RefCntAutoPtr<ITexture> depth = MakeTarget(42, 24, TEX_FORMAT_R32_FLOAT);
  RefCntAutoPtr<ITexture> output = MakeTarget(64, 36, TEX_FORMAT_RGBA16_FLOAT);
  ASSERT_TRUE(Apply(up, colour, depth, output));
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, output, 1.0f, 0.0f));

  ASSERT_EQ(script_.made.size(), 1u) << "one instance while the sizes stay";
  // Points into made, which grows when another instance is created; don't use it after the Apply
  // with the other format below.
  const SuperResolutionDesc& d = script_.made[0];
  EXPECT_EQ(script_.made_names[0], "RizoreZAzazided DLSS");
  // The id of the temporal DLSS variant, not of either decoy.
  EXPECT_EQ(d.VariantId.Data1, 7u);
  EXPECT_EQ(d.InputWidth, 42u);
  EXPECT_EQ(d.InputHeight, 24u);
  EXPECT_EQ(d.OutputWidth, 64u);
  EXPECT_EQ(d.OutputHeight, 36u);
  EXPECT_EQ(d.ColorFormat, TEX_FORMAT_RGBA16_FLOAT);
  EXPECT_EQ(d.OutputFormat, TEX_FORMAT_RGBA16_FLOAT);
  EXPECT_EQ(d.DepthFormat, TEX_FORMAT_R32_FLOAT);
  EXPECT_EQ(d.MotionFormat, TEX_FORMAT_RG16_FLOAT);
  // Neither an exposure texture nor a reactive mask is supplied; the auto exposure flag below
  // takes the place of the first.
  EXPECT_EQ(d.ExposureFormat, TEX_FORMAT_UNKNOWN);
  EXPECT_EQ(d.ReactiveMaskFormat, TEX_FORMAT_UNKNOWN);
  EXPECT_EQ(d.Flags, uint32_t(SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE));
  EXPECT_EQ(d.OptimizationType, 1);
  // The letter "b" from SetDlssModel, as its place in the alphabet.
  EXPECT_EQ(d.RenderPreset, 2);
  EXPECT_EQ(CountLogged("[native_x_renderer] DLSS Quality: 42x24 to 64x36, color TEX_FORMAT_RGBA16_FLOAT, depth "
                        "TEX_FORMAT_R32_FLOAT; render preset B"),
            1);

  ASSERT_EQ(script_.evaluations.size(), 2u);
  // Like d, this and second refer into a vector that the next evaluation may move.
  const ExecuteSuperResolutionAttribs& first = script_.evaluations[0].attribs;
  EXPECT_EQ(first.pContext, context_.RawPtr());
  EXPECT_EQ(first.pColorTextureSRV, colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  EXPECT_EQ(first.pDepthTextureSRV, depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  EXPECT_EQ(first.pMotionVectorsSRV, up.motion_vectors()->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  ASSERT_NE(first.pOutputTextureView, nullptr);
  // The evaluation writes its output as a storage image, so the output texture needs that view and
  // not just a render target.
  EXPECT_EQ(first.pOutputTextureView->GetDesc().ViewType, TEXTURE_VIEW_UNORDERED_ACCESS);
  // A new instance has no earlier frames to blend with.
  EXPECT_TRUE(first.ResetHistory);
  EXPECT_EQ(first.CameraNear, 0.0f);
  EXPECT_EQ(first.CameraFar, 1.0f);
  const ExecuteSuperResolutionAttribs& second = script_.evaluations[1].attribs;
  EXPECT_FALSE(second.ResetHistory);
  // No NextJitter has run since the second Apply, so the getter still holds the value that was
  // used.
  EXPECT_EQ(second.JitterX, up.jitter_x());
  EXPECT_EQ(second.JitterY, up.jitter_y());
  EXPECT_EQ(second.CameraNear, 1.0f) << "reversed depth: near above far";
  EXPECT_EQ(second.CameraFar, 0.0f);
  EXPECT_EQ(up.depth_copy(), nullptr) << "no depth copy without frame generation";

  // Another output format: a new instance, and the history starts again.
  RefCntAutoPtr<ITexture> other = MakeTarget(64, 36, TEX_FORMAT_RGBA8_UNORM);
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, other));
  EXPECT_EQ(script_.made.size(), 2u);
  EXPECT_TRUE(script_.evaluations.back().attribs.ResetHistory);
  EXPECT_EQ(script_.evaluations.back().instance, 2);
}

TEST_F(UpscalerDlssTest, ModelTextAndRefusedInstance) {
  OfferDlss();
  script_.sizes[1][0] = 42;
  script_.sizes[1][1] = 24;
  RefCntAutoPtr<ITexture> colour = MakeTarget(42, 24, TEX_FORMAT_RGBA8_UNORM);
  RefCntAutoPtr<ITexture> depth = MakeTarget(42, 24, TEX_FORMAT_R32_FLOAT);
  RefCntAutoPtr<ITexture> output = MakeTarget(64, 36, TEX_FORMAT_RGBA8_UNORM);
  {
    Upscaler up;
    up.SetDlssModel("CNN", false);
    // Set before Initialize, and the reason a depth copy exists at all in this scope.
    up.set_frame_generation(true);
    ASSERT_TRUE(up.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
    ASSERT_TRUE(Apply(up, colour, depth, output));
    EXPECT_TRUE(LoggedContaining("DLSS Quality: 42x24 to 64x36, color TEX_FORMAT_RGBA8_UNORM, depth "
                                 "TEX_FORMAT_R32_FLOAT; model CNN (render preset F)"));
    ASSERT_NE(up.depth_copy(), nullptr) << "frame generation needs the depth copy";
    EXPECT_STREQ(up.depth_copy()->GetDesc().Name, "RizoreZAzazided depth copy");
    // Frame generation is handed the copy itself, not the depth texture given to Apply.
    EXPECT_EQ(up.frame_generation_inputs().depth.RawPtr(), up.depth_copy());
  }
  {
    Upscaler up;
    ASSERT_TRUE(up.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
    // Switched on only after Initialize succeeded: the instance is created in Apply, so that is
    // where the refusal shows.
    script_.refuse_instance = true;
    EXPECT_FALSE(Apply(up, colour, depth, output));
    EXPECT_FALSE(Apply(up, colour, depth, output));
    // Both calls fail, but the message comes once, not with every frame.
    EXPECT_EQ(CountLogged("[native_x_renderer] DLSS Quality: could not be set up; the scene is not antialiased"), 1);
  }
}

// Late evaluation: DLSS's work moves to the start of the next frame, except
// for the first evaluation of an instance, after a frame without the view
// (evaluated at once) and with frame generation (never deferred).
TEST_F(UpscalerDlssTest, LateEvaluationRunsFirstThingInTheNextFrame) {
  // The running count of evaluations through this test is 1, 1, 2, 2, 3, 4, 5, 5, 6. Each Apply
  // either evaluates at once or leaves one pending, and RunDeferredEvaluation returns true only if
  // it ran one.
  OfferDlss();
  script_.sizes[1][0] = 42;
  script_.sizes[1][1] = 24;
  RefCntAutoPtr<ITexture> colour = MakeTarget(42, 24, TEX_FORMAT_RGBA8_UNORM);
  RefCntAutoPtr<ITexture> depth = MakeTarget(42, 24, TEX_FORMAT_R32_FLOAT);
  RefCntAutoPtr<ITexture> output = MakeTarget(64, 36, TEX_FORMAT_RGBA8_UNORM);
  Upscaler up;
  ASSERT_TRUE(up.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
  up.set_late_evaluation(true);
  auto evaluations = [&] { return script_.evaluations.size(); };

  ASSERT_TRUE(Apply(up, colour, depth, output));
  EXPECT_EQ(evaluations(), 1u) << "the instance's first evaluation runs at once";
  EXPECT_FALSE(up.RunDeferredEvaluation(context_));

  up.NextJitter();
  // Remembered now because the NextJitter before the deferred run changes the getter.
  const float jitter = up.jitter_x();
  ASSERT_TRUE(Apply(up, colour, depth, output, 1.0f, 0.0f));
  EXPECT_EQ(evaluations(), 1u) << "deferred";
  EXPECT_TRUE(up.deferred_pending());
  // Steps to the next frame first, so that using the current jitter by mistake would show.
  up.NextJitter();
  EXPECT_TRUE(up.RunDeferredEvaluation(context_));
  ASSERT_EQ(evaluations(), 2u);
  EXPECT_EQ(script_.evaluations[1].attribs.JitterX, jitter) << "the kept jitter, not the next frame's";
  EXPECT_EQ(script_.evaluations[1].attribs.CameraNear, 1.0f) << "the kept depth order";
  EXPECT_FALSE(up.RunDeferredEvaluation(context_));

  // An Apply with one still pending runs it first.
  ASSERT_TRUE(Apply(up, colour, depth, output));
  EXPECT_EQ(evaluations(), 2u);
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, output));
  // The third evaluation is the previous frame's; this Apply's own work is now the pending one.
  EXPECT_EQ(evaluations(), 3u);
  EXPECT_TRUE(up.deferred_pending());

  // A frame without the view: at once.
  EXPECT_TRUE(up.RunDeferredEvaluation(context_));
  // Two steps without an Apply between them make the gap: a frame in which the view wasn't drawn.
  up.NextJitter();
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, output));
  EXPECT_EQ(evaluations(), 5u);
  EXPECT_FALSE(up.deferred_pending());

  // A new instance drops what was pending.
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, output));
  ASSERT_TRUE(up.deferred_pending());
  RefCntAutoPtr<ITexture> other = MakeTarget(64, 36, TEX_FORMAT_RGBA16_FLOAT);
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, other));
  // Running the pending one as well would have made it 7.
  EXPECT_EQ(evaluations(), 6u) << "the new instance evaluates; the old one's pending evaluation is dropped";
  EXPECT_EQ(script_.evaluations.back().instance, 2);
  EXPECT_FALSE(up.deferred_pending());

  const Upscaler::Counters counters = up.TakeCounters();
  // Counts evaluations when they are put off, so the one dropped with its instance is included.
  EXPECT_EQ(counters.deferred, 4u);
  EXPECT_EQ(counters.at_once_after_gap, 1u);
  // All seven Apply calls. Two of them ran at once because their instance was new, and these
  // appear in neither counter above.
  EXPECT_EQ(counters.applied, 7u);

  Upscaler with_generation;
  with_generation.set_frame_generation(true);
  ASSERT_TRUE(with_generation.Initialize(device_, 64, 36, 1, Upscaler::kDlss));
  with_generation.set_late_evaluation(true);
  // The first round would run at once in any case, being the instance's first evaluation; the
  // later rounds show that frame generation rules out deferring.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Apply(with_generation, colour, depth, output));
    EXPECT_FALSE(with_generation.deferred_pending());
    with_generation.NextJitter();
  }
}

// This test program's folder has no FidelityFX runtime.
class NoFidelityFxTest : public post_test::PostTest {};

TEST_F(NoFidelityFxTest, WithoutTheRuntimeItsFeaturesAreOff) {
  Fsr fsr;
  EXPECT_FALSE(fsr.Load(device_));
  // The loader and frame generation below each report the missing library under their own prefix,
  // once.
  EXPECT_EQ(CountLogged(std::string("[native_x_renderer] FSR 3.1: ") + ffx::kLibraryName +
                        " is not next to the game's executable"),
            1);
  Upscaler up;
  EXPECT_FALSE(up.Initialize(device_, 1280, 720, 1, Upscaler::kFsr31));
  EXPECT_FALSE(up.initialized());
  FrameGeneration fg;
  EXPECT_FALSE(fg.Load(device_));
  EXPECT_EQ(CountLogged(std::string("[native_x_renderer] frame generation: ") + ffx::kLibraryName +
                        " is not next to the game's executable"),
            1);
  FrameGenerationInputs inputs;
  // Calls after a failed Load have to be harmless: Prepare gets empty inputs, and Generate returns
  // false with null textures.
  fg.Prepare(context_, inputs, 64, 36);
  EXPECT_FALSE(fg.Generate(context_, nullptr, nullptr, {}));
}

}  // namespace
