// Texture bindings on lavapipe: which view a fetch reads (a resolve, a guest
// texture or a placeholder) by what lies at its address, the packed view of a
// depth resolve read as colour, answers worked out again after resolves,
// invalidations and frame ends, notes repeated for reused binds, swizzles
// and scaled resolves, and samplers: filters, anisotropy and its override,
// the device's limit, clamp modes (the mirrored-once ones sampled on the GPU),
// shared samplers and the default sampler in place of one the device refused.
#include "draw/texture_bindings.h"

#include <cmath>
#include <cstring>
#include <string>

#include "../fixtures/refusing_device.h"
#include "../fixtures/scoped_flag.h"
#include "../guest_textures/guest_textures_fixture.h"
#include "glsl/compile_glsl.h"
#include "rex/cvar.h"
#include "vulkan_test/textures.h"

namespace {

using guest_textures_fixture::Fetch;
using native_x_renderer::ResolvedTexture;
using native_x_renderer::TextureBindings;
namespace xenos = rex::graphics::xenos;
using namespace Diligent;

// Turns the fixture's description into the raw words the bindings read. Several tests then OR
// further fields into the result: clamp modes in word 0, filters in word 3, the lowest level in
// word 4 and the border in word 5.
TextureBindings::Fetch Words(const Fetch& f) {
  TextureBindings::Fetch fetch;
  const auto words = f.Words();
  std::copy(words.begin(), words.end(), fetch.words);
  return fetch;
}

// A 16x16 fetch, the same size that Resolve gives its textures. Format 6 is 8_8_8_8. The depth
// follows the dimension: 6 faces for a cube, 4 slices for 3D, otherwise 1.
Fetch At(uint32_t address, uint32_t format = 6, xenos::DataDimension dimension = xenos::DataDimension::k2DOrStacked) {
  Fetch f;
  f.base = address;
  f.format = format;
  f.dimension = dimension;
  f.width = f.height = 16;
  f.depth = dimension == xenos::DataDimension::kCube ? 6 : dimension == xenos::DataDimension::k3D ? 4 : 1;
  return f;
}

// Placeholders are recognised by the name of their texture. A null view or an unnamed texture
// gives an empty string, so a failed expectation prints a name instead of crashing.
std::string TextureName(ITextureView* view) {
  return view && view->GetTexture()->GetDesc().Name ? view->GetTexture()->GetDesc().Name : "";
}

// Puts a TextureBindings on top of the guest-texture fixture's resolves and guest textures, which
// it uses through raw pointers. The device comes from the virtual RenderDevice(), which lets a
// derived fixture put another device under the same set-up.
class TextureBindingsTest : public guest_textures_fixture::GuestTexturesTest {
 protected:
  void SetUp() override {
    guest_textures_fixture::GuestTexturesTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // bindings would be built on a fixture that is half set up.
    if (HasFatalFailure()) return;
    bindings_ = std::make_unique<TextureBindings>();
    ASSERT_TRUE(bindings_->Initialize(RenderDevice(), resolved_.get(), textures_.get()));
  }
  void TearDown() override {
    // The bindings go first, while the resolves and guest textures they point to still exist.
    bindings_.reset();
    guest_textures_fixture::GuestTexturesTest::TearDown();
  }
  // Creates the resolve and notes it as written, as a game's resolve would. The noted size is 16 *
  // 16 * 4 = 1024 bytes for cubes too. The check is an EXPECT because gtest's ASSERT can't be used
  // in a function that returns a value, so the result may be null and callers that use it check
  // it.
  ResolvedTexture* Resolve(uint32_t address, uint32_t format, bool cube = false, bool native = false) {
    ResolvedTexture* r = resolved_->GetOrCreate(address, format, 16, 16, cube ? 6 : 1, cube, false, native, false);
    EXPECT_NE(r, nullptr);
    if (r) resolved_->NoteResolved(r, 16 * 16 * 4);
    return r;
  }
  std::unique_ptr<TextureBindings> bindings_;
};

TEST_F(TextureBindingsTest, ViewsByWhatLiesAtTheFetchAddress) {
  const uint32_t resolve = 0x01000000, depth = 0x01100000, cube = 0x01300000, guest_cube = 0x01400000;
  ResolvedTexture* colour = Resolve(resolve, 6);
  Resolve(depth, 22);
  ResolvedTexture* cube_resolve = Resolve(cube, 6, true);
  ASSERT_TRUE(colour && cube_resolve);
  // Guest textures: DXT1 at the resolve's address, and a cube.
  Fetch dxt1 = At(resolve, 18);
  // The slot given to Load must be the slot of the table row that reads the texture (2 here, 5 for
  // the cube), because guest textures are looked up by slot.
  ASSERT_NE(Load(2, dxt1), nullptr);
  Fetch guest = At(guest_cube, 6, xenos::DataDimension::kCube);
  ASSERT_NE(Load(5, guest), nullptr);
  Fetch not_texture = At(resolve);
  bool mismatch = false;
  ITextureView* dxt1_view = textures_->BindingView(2, 1, false, mismatch);
  ASSERT_NE(dxt1_view, nullptr);

  struct Case {
    const char* name;
    uint32_t slot;
    Fetch fetch;
    // 1 is 2D, 2 is 3D and 3 is cube. This is what the shader asks for and can differ from the
    // dimension in the fetch constant: slot 5 holds a cube read as 2D and must get the 2D
    // placeholder, counted as kOtherDimension.
    uint32_t dimension;  // of the fetch instruction
    uint8_t kind;
    ITextureView* view;        // expected, or null: the texture named below
    const char* texture_name;  // the view's texture
  } cases[] = {
      {"a 2D read of a resolve", 0, At(resolve), 1, TextureBindings::kResolved, colour->shader_resource_view, nullptr},
      {"a 3D read never reads a resolve", 1, At(resolve, 6, xenos::DataDimension::k3D), 2,
       TextureBindings::kPlaceholder, nullptr, "RizoreZAzazided placeholder 3D"},
      {"DXT1 at a resolve's address reads the guest texture", 2, dxt1, 1, TextureBindings::kGuest,
       dxt1_view, nullptr},
      {"a cube read of a cube resolve", 3, At(cube, 6, xenos::DataDimension::kCube), 3, TextureBindings::kResolved,
       cube_resolve->shader_resource_view, nullptr},
      {"a cube read where only a 2D resolve lies", 4, At(resolve, 6, xenos::DataDimension::kCube), 3,
       TextureBindings::kPlaceholder, nullptr, "RizoreZAzazided placeholder cube"},
      {"a 2D read of a cube guest texture", 5, guest, 1, TextureBindings::kOtherDimension, nullptr,
       "RizoreZAzazided placeholder 2D"},
      {"not a texture", 6, not_texture, 1, TextureBindings::kPlaceholder, nullptr, "RizoreZAzazided placeholder 2D"},
      {"a depth resolve read as 8_8_8_8 before its packed view exists", 7, At(depth), 1,
       TextureBindings::kPlaceholder, nullptr, "RizoreZAzazided placeholder packed"},
  };
  uint32_t totals[TextureBindings::kKinds] = {}, expected[TextureBindings::kKinds] = {};
  // Takes away whatever was counted before the loop, so the totals read at the end belong to the
  // rows alone.
  bindings_->TakeTotals(totals);
  for (Case& c : cases) {
    TextureBindings::Fetch words = Words(c.fetch);
    // Clears the type in the low two bits of word 0, so the constant no longer describes a
    // texture, though its address still points at a resolve.
    if (std::string(c.name) == "not a texture") words.words[0] &= ~3u;
    ITextureView* view = bindings_->View(c.slot, words, c.dimension, false);
    ASSERT_NE(view, nullptr) << c.name;
    if (c.view) {
      EXPECT_EQ(view, c.view) << c.name;
    } else {
      EXPECT_EQ(TextureName(view), c.texture_name) << c.name;
    }
    // The notes aren't cleared between rows, so the expected counts add up as well. At the end
    // there are two resolves, one guest texture, four placeholders and one other dimension, which
    // the totals must match.
    ++expected[c.kind];
    EXPECT_EQ(bindings_->notes.counts[c.kind], expected[c.kind]) << c.name;
  }
  bindings_->TakeTotals(totals);
  for (uint32_t k = 0; k < TextureBindings::kKinds; ++k) EXPECT_EQ(totals[k], expected[k]) << "kind " << k;
  // Two rows did read resolves, but plain ones; the source is kept for packed views alone.
  EXPECT_EQ(bindings_->TakeResolvedSource(), 0u) << "no packed view was read";
}

TEST_F(TextureBindingsTest, ADepthResolveReadAsColourIsItsPackedViewOnceMade) {
  const uint32_t depth = 0x01100000;
  ResolvedTexture* r = Resolve(depth, 23);
  ASSERT_NE(r, nullptr);
  // The resolve has a depth format and the fetch asks for format 6 at the same address, so the
  // depth has to be read as colour bytes.
  const TextureBindings::Fetch fetch = Words(At(depth));
  EXPECT_EQ(TextureName(bindings_->View(0, fetch, 1, false)), "RizoreZAzazided placeholder packed");
  EXPECT_TRUE(r->read_packed) << "asks the resolves for the packed companion";
  // Stands in for the resolve that would make the packed companion once read_packed asks for it.
  // It also fills packed_shader_resource_view.
  ASSERT_NE(r->PackedTargetView(device_, 0), nullptr);
  ASSERT_NE(r->packed_shader_resource_view, nullptr);
  EXPECT_EQ(TextureName(bindings_->View(0, fetch, 1, false)), "RizoreZAzazided placeholder packed")
      << "the answer is kept within the frame";
  // Ends the life of the kept answer. Without it View would go on giving the placeholder although
  // the packed view now exists.
  bindings_->EndFrame();
  EXPECT_EQ(bindings_->View(0, fetch, 1, false), r->packed_shader_resource_view);
  EXPECT_EQ(bindings_->TakeResolvedSource(), depth) << "the draw reads that resolve";
  EXPECT_EQ(bindings_->TakeResolvedSource(), 0u) << "taken once";
  // Three bits a component, x lowest: 0x688 is 0, 1, 2, 3, which is x, y, z, w in order.
  EXPECT_EQ(bindings_->Swizzle(0, fetch).swizzle, 0x688u) << "the packed bytes as they are";

  // Sampled with point filtering and no anisotropy, whatever the fetch says.
  TextureBindings::Fetch filtered = fetch;
  filtered.words[3] |= 1u << 19 | 1u << 21 | 1u << 23 | 4u << 25;  // linear, 8x
  // A field with all its bits set means "use the fetch constant's value": three 2-bit filter
  // fields and the 3-bit anisotropy. The fetch's linear 8x would therefore win if the address
  // didn't hold a packed depth resolve.
  const uint32_t take_the_fetch = 0 | 3u << 5 | 3u << 7 | 3u << 9 | 7u << 11;
  ISampler* sampler = bindings_->Sampler(filtered, take_the_fetch, 0.0f);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->GetDesc().MinFilter, FILTER_TYPE_POINT);
  EXPECT_EQ(sampler->GetDesc().MagFilter, FILTER_TYPE_POINT);
  EXPECT_EQ(sampler->GetDesc().MaxAnisotropy, 0u);
}

TEST_F(TextureBindingsTest, AnswersAreWorkedOutAgainAfterAResolveAndAnInvalidation) {
  const uint32_t address = 0x01500000;
  resolved_->SetGuestMemory(mirror_.get());
  const TextureBindings::Fetch fetch = Words(At(address));
  EXPECT_EQ(TextureName(bindings_->View(0, fetch, 1, false)), "RizoreZAzazided placeholder 2D");
  ResolvedTexture* r = Resolve(address, 6);
  ASSERT_NE(r, nullptr);
  // No frame has ended since the placeholder was answered, so the new resolve itself must have
  // made the kept answer stale.
  EXPECT_EQ(bindings_->View(0, fetch, 1, false), r->shader_resource_view) << "after the resolve";

  // Flipping the bits changes the byte whatever it held, and byte 5 lies inside the 1024 bytes
  // noted for the resolve.
  Guest(address)[5] ^= 0xFF;  // a CPU write over the resolve's memory
  // Leaves the notes with the next read alone, so the page list and the counts below can be
  // compared exactly.
  bindings_->notes.Clear();
  EXPECT_EQ(TextureName(bindings_->View(0, fetch, 1, false)), "RizoreZAzazided placeholder 2D")
      << "after the invalidation";
  EXPECT_TRUE(r->invalidated);
  ASSERT_EQ(bindings_->notes.pages, std::vector<uint32_t>{address}) << "the read of a resolve's memory is noted";
  const uint64_t reads = resolved_->resolved_memory_reads;
  EXPECT_GE(reads, 1u);

  // A draw that reuses the bind repeats what it noted.
  const TextureBindings::Notes copy = bindings_->notes;
  uint32_t totals[TextureBindings::kKinds];
  // Empties the totals first, so the single placeholder found afterwards can only come from
  // ApplyNotes.
  bindings_->TakeTotals(totals);
  bindings_->ApplyNotes(copy);
  EXPECT_EQ(resolved_->resolved_memory_reads, reads + 1);
  bindings_->TakeTotals(totals);
  EXPECT_EQ(totals[TextureBindings::kPlaceholder], 1u);
  // Takes the fixture's memory away from the resolves again before the fixture is torn down.
  resolved_->SetGuestMemory(nullptr);
}

TEST_F(TextureBindingsTest, SwizzlesAndSigns) {
  const uint32_t r32 = 0x01000000, rg16 = 0x01100000, rgba8 = 0x01200000, depth = 0x01300000, guest = 0x01400000;
  Resolve(r32, 36);
  Resolve(rg16, 31);
  Resolve(rgba8, 6);
  Resolve(depth, 22);
  ASSERT_NE(Load(4, At(guest, 2)), nullptr);  // k_8: the host's R in every component
  // B, 1, 0, G with the fetch's B signed.
  const uint32_t mixed = 2 | 5u << 3 | 4u << 6 | 1u << 9, b_signed = 1u << 4;
  struct Case {
    const char* name;
    uint32_t slot, address, format, swizzle, signs;
    // A component the resolve lacks is replaced by its last one. With one component B and G both
    // become R while the constants 1 and 0 stay, and B's sign comes out in the lowest field. With
    // two, 0x688 becomes 0x248: R, G, G, G. 0x924 is 4 in all four fields, so zeros.
    uint32_t expected_swizzle;
    uint8_t expected_signs;
  } cases[] = {
      {"a one-component resolve", 0, r32, 36, mixed, b_signed, 0 | 5u << 3 | 4u << 6 | 0u << 9, 1},
      {"a two-component resolve", 1, rg16, 31, 0x688, 0, 0x248, 0},
      {"a four-component resolve", 2, rgba8, 6, mixed, 0, mixed, 0},
      {"8_8_8_8 over a depth resolve: its bytes as they are", 3, depth, 6, 0x688, 0, 0x688, 0},
      {"a guest texture: its binding's", 4, guest, 2, 0x688, 0, 0x000, 0},
      {"nothing bound: zeros", 5, 0x01500000, 6, 0x688, 0, 0x924, 0},
  };
  for (const Case& c : cases) {
    Fetch f = At(c.address, c.format);
    f.swizzle = c.swizzle;
    f.signs = c.signs;
    // No View comes before this call, so Swizzle has to find out by itself what lies at the
    // address.
    const TextureBindings::SwizzleAndSigns s = bindings_->Swizzle(c.slot, Words(f));
    EXPECT_EQ(s.swizzle, c.expected_swizzle) << c.name;
    EXPECT_EQ(s.signs, c.expected_signs) << c.name;
  }
}

TEST_F(TextureBindingsTest, ScaledResolves) {
  const uint32_t scaled = 0x01000000, native = 0x01100000, cube = 0x01200000;
  ResolvedTexture* r = Resolve(scaled, 6);
  Resolve(native, 6, false, true);
  Resolve(cube, 6, true);
  struct Case {
    const char* name;
    Fetch fetch;
    bool scaled;
    // Found and scaled are separate answers: a native-resolution copy is a resolve the fetch can
    // read, but its size isn't scaled. A 3D, cube or DXT1 fetch finds nothing even where a resolve
    // lies.
    bool found;  // by ResolvedTextureFor
  } cases[] = {
      {"a 2D resolve", At(scaled), true, true},
      {"a native-resolution copy", At(native), false, true},
      {"a 3D fetch", At(scaled, 6, xenos::DataDimension::k3D), false, false},
      {"a cube fetch", At(cube, 6, xenos::DataDimension::kCube), false, false},
      {"DXT1", At(scaled, 18), false, false},
      {"nothing there", At(0x01300000), false, false},
  };
  for (const Case& c : cases) {
    const TextureBindings::Fetch words = Words(c.fetch);
    // Every row uses slot 0 with different words, so an answer kept for the slot must not be given
    // to another fetch.
    EXPECT_EQ(bindings_->ResolvedScaled(0, words), c.scaled) << c.name;
    EXPECT_EQ(bindings_->ResolvedTextureFor(words) != nullptr, c.found) << c.name;
  }
  EXPECT_EQ(bindings_->ResolvedTextureFor(Words(At(scaled))), r);
}

TEST_F(TextureBindingsTest, SamplersFollowTheFetchConstantAndTheOverride) {
  // Fetch word 3: mag bits 19-20, min 21-22, mip 23-24, anisotropy 25-27.
  auto filters = [](uint32_t mag, uint32_t min, uint32_t mip, uint32_t aniso) {
    return mag << 19 | min << 21 | mip << 23 | aniso << 25;
  };
  const uint32_t take_the_fetch = 3u << 5 | 3u << 7 | 3u << 9 | 7u << 11;
  struct Case {
    const char* name;
    uint32_t word3;
    uint32_t levels, lowest;  // of the fetch (with mips)
    uint32_t sampler_word;
    // Counts like the fetch's own anisotropy field, where n gives 2^(n-1): 4 is 8x and 5 is 16x.
    // -1 leaves the game's choice and 0 turns anisotropy off, but only for a linear sampler with
    // more than one level.
    const char* override_value;
    FILTER_TYPE min;
    uint32_t anisotropy;
    // An upper limit of 1000 leaves the levels open. Mip filter 2 (base map) pins the range to the
    // lowest level instead: level 2 gives 2 to 2.25.
    float min_lod, max_lod;
  } cases[] = {
      {"the game's 8x", filters(1, 1, 1, 4), 5, 0, take_the_fetch, "-1", FILTER_TYPE_ANISOTROPIC, 8, 0, 1000},
      {"override 0 turns it off for linear mipmapped", filters(1, 1, 1, 4), 5, 0, take_the_fetch, "0",
       FILTER_TYPE_LINEAR, 0, 0, 1000},
      {"override 5: 16x", filters(1, 1, 0, 0), 5, 0, take_the_fetch, "5", FILTER_TYPE_ANISOTROPIC, 16, 0, 1000},
      {"override 0 leaves a point-filtered sampler as asked", filters(0, 0, 1, 4), 5, 0, take_the_fetch, "0",
       FILTER_TYPE_ANISOTROPIC, 8, 0, 1000},
      {"override 0 leaves a single-level sampler as asked", filters(1, 1, 1, 4), 1, 0, take_the_fetch, "0",
       FILTER_TYPE_ANISOTROPIC, 8, 0, 1000},
      {"the binding word's own filters", filters(1, 1, 1, 4), 5, 0, 0u << 5 | 1u << 7 | 0u << 9 | 0u << 11, "-1",
       FILTER_TYPE_LINEAR, 0, 0, 1000},
      {"base map: the lowest level only", filters(1, 1, 2, 0), 5, 2, take_the_fetch, "-1", FILTER_TYPE_LINEAR, 0, 2,
       2.25f},
  };
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    ScopedFlag override_flag("anisotropic_override", c.override_value);
    // Called for its effect, with the result dropped: the bindings must take up the flag's new
    // value before a sampler is asked for.
    bindings_->AnisotropicOverride();
    // A new address for each row keeps the fetches apart. The step of 0x10000 leaves room for the
    // mips at +0x8000.
    Fetch f = At(address += 0x10000);
    f.levels = c.levels;
    f.mips = f.base + 0x8000;
    TextureBindings::Fetch words = Words(f);
    words.words[3] |= c.word3;
    words.words[4] |= c.lowest << 2;
    ISampler* sampler = bindings_->Sampler(words, c.sampler_word, 0.0f);
    ASSERT_NE(sampler, nullptr) << c.name;
    const SamplerDesc& d = sampler->GetDesc();
    EXPECT_EQ(d.MinFilter, c.min) << c.name;
    EXPECT_EQ(d.MaxAnisotropy, c.anisotropy) << c.name;
    EXPECT_EQ(d.MinLOD, c.min_lod) << c.name;
    EXPECT_EQ(d.MaxLOD, c.max_lod) << c.name;
  }
}

TEST_F(TextureBindingsTest, ClampModesBorderAndSharedSamplers) {
  struct Case {
    uint32_t mode;
    TEXTURE_ADDRESS_MODE address;
  } cases[] = {
      {0, TEXTURE_ADDRESS_WRAP},        {1, TEXTURE_ADDRESS_MIRROR},      {2, TEXTURE_ADDRESS_CLAMP},
      {3, TEXTURE_ADDRESS_MIRROR_ONCE}, {4, TEXTURE_ADDRESS_CLAMP},       {5, TEXTURE_ADDRESS_MIRROR_ONCE},
      {6, TEXTURE_ADDRESS_BORDER},      {7, TEXTURE_ADDRESS_MIRROR_ONCE},
  };
  for (const Case& c : cases) {
    for (auto dimension : {xenos::DataDimension::k2DOrStacked, xenos::DataDimension::kCube}) {
      TextureBindings::Fetch words = Words(At(0x01000000, 6, dimension));
      // The three clamp fields are three bits each: x at bit 10, y at 13 and z at 16. All get the
      // same mode, so the clamped z of a 2D fetch shows that its field was ignored.
      words.words[0] |= c.mode << 10 | c.mode << 13 | c.mode << 16;
      const SamplerDesc& d = bindings_->Sampler(words, 0, 0.0f)->GetDesc();
      const bool is_cube = dimension == xenos::DataDimension::kCube;
      EXPECT_EQ(d.AddressU, is_cube ? TEXTURE_ADDRESS_CLAMP : c.address) << "mode " << c.mode;
      EXPECT_EQ(d.AddressV, is_cube ? TEXTURE_ADDRESS_CLAMP : c.address) << "mode " << c.mode;
      EXPECT_EQ(d.AddressW, TEXTURE_ADDRESS_CLAMP) << "mode " << c.mode << ": a 2D texture has no z";
    }
  }
  TextureBindings::Fetch words = Words(At(0x01000000));
  words.words[5] |= 1;  // white border
  const SamplerDesc& d = bindings_->Sampler(words, 0, 0.0f)->GetDesc();
  // The sum is 4 when all four components are 1, which is opaque white.
  EXPECT_EQ(d.BorderColor[0] + d.BorderColor[1] + d.BorderColor[2] + d.BorderColor[3], 4.0f);

  // Biases that round alike at 1/256 share one sampler, made with the first.
  const size_t samplers = bindings_->sampler_count();
  ISampler* a = bindings_->Sampler(words, 0, 0.1f);
  // In steps of 1/256, 0.1 is 25.6 and this bias is 25.85, so both round to 26; 0.2 is 51.2 and
  // rounds to 51. The rounding serves the lookup alone, since the sampler keeps the exact 0.1 it
  // was made with.
  ISampler* b = bindings_->Sampler(words, 0, 0.1f + 1.0f / 1024);
  ISampler* c = bindings_->Sampler(words, 0, 0.2f);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->GetDesc().MipLODBias, 0.1f);
  EXPECT_EQ(bindings_->sampler_count(), samplers + 2);
}

// Runs the same set-up on a device that can be told to refuse objects by name. By default it
// refuses nothing here, so SetUp succeeds and each test sets its refusal afterwards.
class RefusingBindingsTest : public TextureBindingsTest {
 protected:
  IRenderDevice* RenderDevice() override {
    // Made on the first call, because the set-up asks for the device before a test body runs.
    // Later calls must return the same one, or a test would change a device the bindings don't
    // use.
    if (!refusing_) refusing_ = refusing_device::Device::Make(device_);
    return refusing_;
  }
  void TearDown() override {
    // The base goes first: it destroys the bindings, which were made with this device, before the
    // reference to it is released.
    TextureBindingsTest::TearDown();
    refusing_.Release();
  }
  RefCntAutoPtr<refusing_device::Device> refusing_;
};

TEST_F(RefusingBindingsTest, ASamplerTheDeviceRefusedIsNeverBound) {
  refusing_->refuse_sampler = [](const std::string& name) { return name == "RizoreZAzazided sampler"; };
  const TextureBindings::Fetch words = Words(At(0x01000000));
  ISampler* sampler = bindings_->Sampler(words, 0, 0.0f);
  EXPECT_EQ(sampler, bindings_->default_sampler());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(bindings_->Sampler(words, 0, 0.0f), sampler);
  // 0.5 / 1024 is 0.125 steps of 1/256 and rounds to 0, so this is the same lookup as before.
  // Three calls therefore lead to one refused creation.
  EXPECT_EQ(bindings_->Sampler(words, 0, 0.5f / 1024), sampler) << "the same settings: the refusal is kept";
  EXPECT_EQ(refusing_->refused, 1) << "not tried again";
}

TEST_F(RefusingBindingsTest, ADeviceWithoutAnisotropyGetsOneX) {
  // Set after Initialize has run, so the limit has to be read when a sampler is made.
  refusing_->adapter_.Sampler.MaxAnisotropy = 0;
  TextureBindings::Fetch words = Words(At(0x01000000));
  words.words[3] |= 1u << 19 | 1u << 21 | 5u << 25;  // linear, 16x
  const SamplerDesc& d = bindings_->Sampler(words, 3u << 5 | 3u << 7 | 3u << 9 | 7u << 11, 0.0f)->GetDesc();
  // The filter stays anisotropic and the 16x asked for is cut to 1, not to the device's 0.
  EXPECT_EQ(d.MinFilter, FILTER_TYPE_ANISOTROPIC);
  EXPECT_EQ(d.MaxAnisotropy, 1u);
}

TEST_F(RefusingBindingsTest, APlaceholderTheDeviceRefusesFailsTheSetUp) {
  refusing_->refuse_texture = [](const std::string& name) { return name == "RizoreZAzazided placeholder cube"; };
  // A second, local object is needed because the fixture's own bindings were initialized before
  // the refusal was set.
  TextureBindings bindings;
  EXPECT_FALSE(bindings.Initialize(RenderDevice(), resolved_.get(), textures_.get()));
}

// The console's mirrored-once modes mirror the texture about the origin once
// and clamp beyond: sampled on the GPU with the sampler the bindings make.
TEST_F(TextureBindingsTest, MirroredOnceModesMirrorOnceThenClamp) {
  const char* source = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform texture2D Tex;
layout(set = 0, binding = 1) uniform sampler Smp;
layout(set = 0, binding = 2, std430) buffer Results { vec4 values[]; };
void main() {
  const float u[3] = float[](-0.3, 1.3, -1.3);
  for (int i = 0; i < 3; ++i) values[i] = textureLod(sampler2D(Tex, Smp), vec2(u[i], 0.5), 0.0);
}
)";
  const std::vector<uint32_t> spirv = native_x_renderer::CompileGlsl(native_x_renderer::kGlslCompute, source, "mirror");
  ASSERT_FALSE(spirv.empty());
  ShaderCreateInfo sci;
  sci.ByteCode = spirv.data();
  sci.ByteCodeSize = spirv.size() * 4;
  sci.Desc.ShaderType = SHADER_TYPE_COMPUTE;
  sci.Desc.Name = "mirror";
  RefCntAutoPtr<IShader> shader;
  device_->CreateShader(sci, &shader);
  ASSERT_TRUE(shader);
  ComputePipelineStateCreateInfo ci;
  ci.PSODesc.Name = "mirror";
  // Dynamic variables may be set again after a commit. The loop below binds a new sampler for each
  // mode into the same resource binding, which Diligent doesn't allow for mutable ones.
  ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
  ci.pCS = shader;
  RefCntAutoPtr<IPipelineState> pso;
  device_->CreateComputePipelineState(ci, &pso);
  ASSERT_TRUE(pso);
  RefCntAutoPtr<IShaderResourceBinding> srb;
  pso->CreateShaderResourceBinding(&srb, true);

  // Four texels across: red 0, 64, 128, 192.
  const uint32_t texels[4] = {0xFF000000u, 0xFF000040u, 0xFF000080u, 0xFF0000C0u};
  RefCntAutoPtr<ITexture> texture = vulkan_test::MakeTexture(device_, 4, 1, texels);
  ASSERT_TRUE(texture);
  BufferDesc bd;
  bd.Name = "mirror results";
  // Three vec4 results of 16 bytes each, one for each u the shader samples.
  bd.Size = 3 * 16;
  bd.BindFlags = BIND_UNORDERED_ACCESS;
  bd.Mode = BUFFER_MODE_STRUCTURED;
  bd.ElementByteStride = 16;
  RefCntAutoPtr<IBuffer> results;
  device_->CreateBuffer(bd, nullptr, &results);
  ASSERT_TRUE(results);

  struct Case {
    uint32_t mode;
    // The texel is four times the folded u, rounded down. For u = 1.3, wrap gives 0.3, so texel 1
    // (64); mirror gives 0.7, so texel 2 (128); mirrored once clamps, so texel 3 (192). For -0.3
    // both mirrors give 0.3 and read 64, which is why the samples beyond 1 are needed to tell them
    // apart.
    int red[3];  // at u = -0.3, 1.3, -1.3
  } cases[] = {
      {0, {128, 64, 128}},  {1, {64, 128, 128}}, {2, {0, 192, 0}},     {3, {64, 192, 192}},
      {5, {64, 192, 192}}, {7, {64, 192, 192}}, {6, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TextureBindings::Fetch words = Words(At(0x01000000));
    words.words[0] |= c.mode << 10 | 2u << 13;  // x as the case says, y clamped
    ISampler* sampler = bindings_->Sampler(words, 0, 0.0f);  // point filtering
    ASSERT_NE(sampler, nullptr);
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Tex")->Set(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Smp")->Set(sampler);
    srb->GetVariableByName(SHADER_TYPE_COMPUTE, "Results")->Set(results->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DispatchComputeAttribs attribs;
    context_->DispatchCompute(attribs);
    // Reads the results back before the next mode's dispatch writes over the same buffer.
    const std::vector<uint8_t> bytes = mirror_fixture::ReadBuffer(device_, context_, results, 0, 48);
    ASSERT_EQ(bytes.size(), 48u);
    for (int i = 0; i < 3; ++i) {
      float red;
      std::memcpy(&red, &bytes[i * 16], 4);
      // The shader sees the red byte divided by 255; scaling back and rounding to the nearest
      // integer takes up the float error.
      EXPECT_EQ(int(std::lround(red * 255)), c.red[i]) << "mode " << c.mode << ", sample " << i;
    }
  }
}

}  // namespace
