// The draw path end to end on validated lavapipe: a draw whose vertices lie
// in guest memory, with microcode from the fixture assembler, and one whose
// texture does,
// drawn into a host render target and read back as pixels (also written as
// PNG files under test-artifacts/renderer/); what a repeated draw records; the
// stored pipelines of an earlier run made ahead over frames; the driver's
// pipeline cache saved by the frame end and a damaged one refused; the
// specialized pixel shader taking over with the same pixels.
#include "draw/draw_path.h"

#include <gtest/gtest.h>

#include "draw_path_fixture.h"

namespace native_x_renderer {
namespace {

using namespace draw_test;
namespace reg = rex::graphics::reg;

TEST_F(DrawPathTest, ADrawOfGuestVerticesReachesTheTarget) {
  // The generic pipeline throughout: a specialized one becoming ready between
  // the two draws would change the pipeline state the second one sets.
  ScopedFlag generic("native_x_renderer_specialize", "false");
  path_ = MakePath();
  DrawOnce(*path_);
  DrawPath::Statistics s = path_->TakeStatistics();
  EXPECT_EQ(s.draw_calls, 1u);
  EXPECT_EQ(s.drawn, 1u) << "failed " << s.failed << ", waiting for translations " << s.waiting_for_translations
                         << ", for the pipeline " << s.waiting_for_pipeline << ", without targets "
                         << s.without_targets;
  EXPECT_EQ(s.committed_draws, 1u);
  EXPECT_EQ(s.binding_sets_created, 1u);
  EXPECT_GT(s.bytes_uploaded, 0u);
  ExpectQuadrants(ReadTarget("draw_path_guest_quad"), "first draw");

  // The same draw again, with the operations recorded rather than run: the
  // caches leave only the pipeline state, an unchanged commit, the blend
  // constants and the draw; the shared constant buffers hold their bytes
  // already. A fetch constant changed (one no shader reads) is uploaded with
  // the draw after it, the draw after that uploads nothing again, and the
  // first draw of a new frame uploads them all.
  RecordQueue& queue = *device_.record_queue;
  queue.SetDelay(1000);
  auto recorded_by = [&](auto&& change) {
    change();
    const size_t before = queue.current_operation_count();
    DrawOnce(*path_);
    return queue.current_operation_count() - before;
  };
  const size_t again = recorded_by([] {});
  const size_t changed = recorded_by([&] { (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * 20] ^= 1u << 31; });
  const size_t unchanged = recorded_by([] {});
  const size_t next_frame = recorded_by([&] { device_.present_commands += 1; });
  queue.SetDelay(0);
  queue.Flush();
  s = path_->TakeStatistics();
  EXPECT_EQ(s.drawn, 4u);
  EXPECT_EQ(s.committed_draws, 0u);
  EXPECT_EQ(s.binding_sets_created, 0u);
  EXPECT_EQ(s.bytes_uploaded, 0u);
  // pipeline state, commit, blend factors, draw; with the fetch constants' upload
  EXPECT_EQ(again, 4u);
  EXPECT_EQ(changed, 5u);
  EXPECT_EQ(unchanged, 4u);
  // A new frame gives all three shared buffers their bytes again.
  EXPECT_EQ(next_frame, 7u);
  ExpectQuadrants(ReadTarget("draw_path_guest_quad_again"), "second draw");
}

TEST_F(DrawPathTest, ADrawFetchesItsTextureFromGuestMemory) {
  ScopedFlag generic("native_x_renderer_specialize", "false");
  for (uint32_t q = 0; q < 4; ++q) WriteQuadrant(q, nullptr);
  WriteTexture(0);
  const StateTracker::Program textured = ProgramOf("ps_textured");
  path_ = MakePath();
  DrawWith(*path_, textured);
  DrawPath::Statistics s = path_->TakeStatistics();
  EXPECT_EQ(s.drawn, 1u) << "failed " << s.failed << ", waiting for translations " << s.waiting_for_translations
                         << ", for the pipeline " << s.waiting_for_pipeline;
  EXPECT_EQ(s.views_by_kind[1], 2u) << "the guest texture's unsigned and signed views, not placeholders";
  EXPECT_EQ(s.views_by_kind[2] + s.views_by_kind[3], 0u);
  EXPECT_EQ(path_->GuestTextureLoads(), 1u);
  ExpectPixels(ReadTarget("draw_path_guest_texture"), "textured draw", TexturedPixel);

  // The CPU rewrites one texel: the next frame's draw loads and shows it.
  path_->EndFrame(false);
  device_.present_commands += 1;
  const uint32_t changed = __builtin_bswap32(0xFF00FF00u);
  std::memcpy(memory_.TranslatePhysical(kTextureAddress) + rex::graphics::texture_address::Tiled2D(0, 0, 32, 2),
              &changed, 4);
  DrawWith(*path_, textured);
  EXPECT_EQ(path_->TakeStatistics().drawn, 1u);
  EXPECT_EQ(path_->GuestTextureLoads(), 2u);
  ExpectPixels(ReadTarget("draw_path_guest_texture_changed"), "changed texel", [](uint32_t x, uint32_t y) {
    return x < kSize / kTexels && y < kSize / kTexels ? 0xFF00FF00u : TexturedPixel(x, y);
  });
}

TEST_F(DrawPathTest, AnObjectThatMovedIsDrawnAgainWithItsPixelMotion) {
  // The top left quadrant only, drawn with depth into a main view of the
  // output size, moved by c0 between frames: 8 pixels right and 8 up.
  GuestSurface depth_surface;
  depth_surface.object = 2;
  depth_surface.surface_info = kSize;
  depth_surface.format_info = 0x100;  // D24S8 at EDRAM tile 256
  depth_surface.width = depth_surface.height = kSize;
  depth_surface.depth = 1;
  depth_target_ = targets_.Get(depth_surface, kTargetRenderScale);
  ASSERT_NE(depth_target_, nullptr);
  (*registers_)[reg::RB_DEPTHCONTROL] = 0x76;  // depth test (always passes) and write
  (*registers_)[reg::VGT_DRAW_INITIATOR] = 4 | (2u << 6) | (6u << 16);
  const float offsets[2][4] = {{0, 0, 0, 0}, {0.25f, 0.25f, 0, 0}};

  Diligent::TextureDesc desc;
  desc.Name = "motion vectors";
  desc.Type = Diligent::RESOURCE_DIM_TEX_2D;
  desc.Width = desc.Height = kSize;
  desc.Format = Diligent::TEX_FORMAT_RG16_FLOAT;
  desc.BindFlags = Diligent::BIND_RENDER_TARGET | Diligent::BIND_SHADER_RESOURCE;
  std::vector<uint32_t> zeros(size_t(kSize) * kSize, 0);
  Diligent::TextureSubResData zero_level;
  zero_level.pData = zeros.data();
  zero_level.Stride = kSize * 4;
  Diligent::TextureData initial{&zero_level, 1};
  Diligent::RefCntAutoPtr<Diligent::ITexture> motion;
  device_.device->CreateTexture(desc, &initial, &motion);
  ASSERT_TRUE(motion);

  const StateTracker::Program moving = ProgramOf("vs_moving");
  path_ = MakePath();
  path_->main_view_jitter = true;
  path_->keep_motion_draws = true;
  path_->output_size[0] = path_->output_size[1] = kSize;
  // The motion pipeline is made in the background: frames go on until the
  // moved draw is kept with it.
  uint32_t drawn = 0, frame = 0;
  for (; frame < 3000 && !drawn; ++frame) {
    if (frame) {
      path_->EndFrame(false);
      device_.present_commands += 1;
    }
    std::memcpy(&(*registers_)[reg::SHADER_CONSTANT_000_X], offsets[frame % 2], 16);
    DrawWith(*path_, ps_, &moving);
    drawn = path_->DrawMotionDraws(motion->GetDefaultView(Diligent::TEXTURE_VIEW_RENDER_TARGET),
                                   depth_target_->target_view);
    if (!drawn && frame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(drawn, 1u);
  DrawPath::Statistics s = path_->TakeStatistics();
  EXPECT_EQ(s.motion_draws, 1u);
  EXPECT_GE(s.moved, 1u);

  // RG16F motion, last frame's position minus this frame's in pixels (rows
  // counted downwards): where the quadrant is now, (-8, 8) after it moved
  // right and up, (8, -8) after it moved back; 0 elsewhere.
  device_.record_queue->Flush();
  const std::vector<uint32_t> texels = test_readback::ReadTexels(device_.device, device_.context, motion);
  ASSERT_EQ(texels.size(), size_t(kSize) * kSize);
  auto half = [](uint32_t bits) {
    const int exponent = int(bits >> 10 & 0x1F), mantissa = int(bits & 0x3FF);
    const float magnitude = exponent ? std::ldexp(float(mantissa | 0x400), exponent - 25) : std::ldexp(float(mantissa), -24);
    return bits & 0x8000 ? -magnitude : magnitude;
  };
  const bool moved_out = (frame - 1) % 2 == 1;
  const uint32_t left = moved_out ? 8 : 0, rows = moved_out ? 24 : 32;
  const float inside[2] = {moved_out ? -8.0f : 8.0f, moved_out ? 8.0f : -8.0f};
  int wrong = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool covered = x >= left && x < left + 32 && y < rows;
      const float got[2] = {half(texels[y * kSize + x] & 0xFFFF), half(texels[y * kSize + x] >> 16)};
      for (int c = 0; c < 2; ++c) {
        const float expected = covered ? inside[c] : 0.0f;
        if (std::fabs(got[c] - expected) > 1.0f / 64 && wrong++ < 5) {
          ADD_FAILURE() << "motion " << "xy"[c] << " at " << x << "," << y << " is " << got[c] << ", not " << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DrawPathTest, TextureSizeAndSampleOffsetConstantsFollowAResolveDrawnLarger) {
  // A 16x16 resolve drawn at twice the size on the host, read through fetch
  // constant 0 by a pixel shader that writes c0 (the texture's size: width,
  // height, 1 / width, 1 / height) scaled by c1 into red, green and blue, and
  // c2.w (a sample offset of two texels) scaled by c1 into alpha.
  constexpr uint32_t kResolveAddress = 0x01000000;
  resolved_.scale[0] = resolved_.scale[1] = 2.0f;
  ResolvedTexture* resolve = resolved_.GetOrCreate(kResolveAddress, 6, 16, 16, 1, false, false, false, false);
  ASSERT_NE(resolve, nullptr);
  ASSERT_EQ(resolve->host_width, 32u);
  resolved_.NoteResolved(resolve, 16 * 16 * 4);
  guest_textures_fixture::Fetch f;
  f.base = kResolveAddress;
  f.width = f.height = 16;
  const auto words = f.Words();
  for (uint32_t i = 0; i < 6; ++i) (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + i] = words[i];
  // c1 scales what the game set to 64 / 255 in red, green and blue and to
  // 128 / 255 in alpha.
  const float constants[3][4] = {
      {16, 16, 1 / 16.0f, 1 / 16.0f}, {4 / 255.0f, 4 / 255.0f, 1024 / 255.0f, 1024 / 255.0f}, {0, 0, 0, 2 / 16.0f}};
  std::memcpy(&(*registers_)[reg::SHADER_CONSTANT_256_X], constants, sizeof(constants));
  const StateTracker::Program shader = ProgramOf("ps_texel_constants");

  struct Case {
    const char* name;
    bool listed;  // the profile lists c0 as the size and c2 as offsets of fetch constant 0's texture
    uint8_t rgba[4];
  };
  const Case cases[] = {
      {"not listed: the game's values", false, {64, 64, 64, 128}},
      // the host's size, twice the width and height and half their inverses;
      // the offset halved
      {"listed: the host's size and offsets", true, {128, 128, 32, 64}},
  };
  for (const Case& c : cases) {
    path_ = MakePath();
    if (c.listed) {
      path_->texture_size_constants = {{1, 0, 0}};
      path_->sample_offset_constants = {{1, 2, 1, 0}};
    }
    DrawWith(*path_, shader);
    EXPECT_EQ(path_->TakeStatistics().drawn, 1u) << c.name;
    ExpectPixels(ReadTarget(std::string("draw_path_texel_constants_") + (c.listed ? "listed" : "not_listed")), c.name,
                 [&](uint32_t, uint32_t) {
                   return uint32_t(c.rgba[0]) | uint32_t(c.rgba[1]) << 8 | uint32_t(c.rgba[2]) << 16 |
                          uint32_t(c.rgba[3]) << 24;
                 });
  }
}

TEST_F(DrawPathTest, ChangedGuestBytesAreDrawnAndOtherReasonsAreCounted) {
  path_ = MakePath();
  DrawOnce(*path_);
  path_->EndFrame(false);
  // The CPU changes the top left quadrant's colour: the next frame's draw reads it.
  WriteQuadrant(0, kQuadrantColors[3]);
  device_.present_commands += 1;
  DrawOnce(*path_);
  std::vector<uint32_t> pixels = ReadTarget("draw_path_changed_vertices");
  ASSERT_EQ(pixels.size(), size_t(kSize) * kSize);
  EXPECT_EQ(pixels[kSize / 4 * kSize + kSize / 4], kQuadrants[3]);
  EXPECT_EQ(pixels[kSize / 4 * kSize + 3 * kSize / 4], kQuadrants[1]);
  EXPECT_GT(path_->TakeStatistics().bytes_uploaded, 0u);
  path_->TakeStatistics();

  struct Case {
    const char* name;
    uint32_t reg;
    uint32_t value;
    uint32_t DrawPath::Statistics::*counter;  // null: skipped without a count
  };
  const Case cases[] = {
      {"edram copy mode draws nothing", reg::RB_MODECONTROL, 6, nullptr},
      {"no colour written", reg::RB_COLOR_MASK, 0, &DrawPath::Statistics::without_targets},
      {"depth only, without a depth target", reg::RB_MODECONTROL, 5, &DrawPath::Statistics::without_targets},
      {"no vertices", reg::VGT_DRAW_INITIATOR, 4 | (2u << 6), nullptr},
  };
  for (const Case& c : cases) {
    const uint32_t saved = (*registers_)[c.reg];
    (*registers_)[c.reg] = c.value;
    DrawOnce(*path_);
    (*registers_)[c.reg] = saved;
    DrawPath::Statistics s = path_->TakeStatistics();
    EXPECT_EQ(s.draw_calls, 1u) << c.name;
    EXPECT_EQ(s.drawn, 0u) << c.name;
    EXPECT_EQ(s.failed + s.without_targets, c.counter ? 1u : 0u) << c.name;
    if (c.counter) {
      EXPECT_EQ(s.*c.counter, 1u) << c.name;
    }
  }
}

TEST_F(DrawPathTest, StoredPipelinesAreMadeAheadOverFrames) {
  fsvtest::TempFolder folder("draw-path");
  const auto base = folder / "4D5307E6";
  StoredPipeline stored;
  const std::filesystem::path storage_file = StoreOneDraw(base, &stored);
  ASSERT_FALSE(HasFailure());

  // 200 pipelines of that one draw, told apart by their depth bias.
  {
    PipelineStorage storage;
    ASSERT_TRUE(storage.Open(storage_file, nullptr, nullptr, nullptr));
    for (int32_t i = 1; i < 200; ++i) {
      StoredPipeline p = stored;
      p.key.depth_bias = i;
      storage.AppendPipeline(p);
    }
    storage.Flush();
  }

  rex::log::BeginCapture();
  path_ = MakePath(base);
  ASSERT_EQ(path_->stored_pipelines().size(), 200u);
  EXPECT_TRUE(rex::log::CapturedContains("2 shaders, 2 translations and 200 pipelines from earlier runs"));
  // Wait for the two translations, then count what each frame end makes.
  bool pending = true;
  for (int i = 0; i < 3000 && pending; ++i) {
    pending = false;
    const auto& item = path_->stored_pipelines()[0];
    bool p = false;
    path_->shader_cache()->RequestTranslation(item.vertex_shader, item.vertex_modification, &p);
    pending |= p;
    path_->shader_cache()->RequestTranslation(item.pixel_shader, item.pixel_modification, &p);
    pending |= p;
    if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(pending);
  const size_t left[4] = {136, 72, 8, 0};
  for (size_t frame = 0; frame < 4; ++frame) {
    EXPECT_FALSE(rex::log::CapturedContains("the 200 stored pipelines created in")) << frame;
    path_->EndFrame(false);
    EXPECT_EQ(path_->stored_pipelines().size(), left[frame]) << frame;
  }
  EXPECT_TRUE(rex::log::CapturedContains("the 200 stored pipelines created in"));
  rex::log::EndCapture();
  EXPECT_EQ(path_->PipelineCount(), 200u);
}

TEST_F(DrawPathTest, StoredPipelinesWithDamagedKeysAreSkipped) {
  fsvtest::TempFolder folder("draw-path");
  const auto base = folder / "4D5307E6";
  StoredPipeline stored;
  const std::filesystem::path storage_file = StoreOneDraw(base, &stored);
  ASSERT_FALSE(HasFailure());

  // Keys no draw could have made, as a damaged or foreign file holds them.
  struct Damage {
    const char* name;
    void (*apply)(PipelineKey&);
  };
  const Damage damages[] = {
      {"a colour format past the engine's", [](PipelineKey& k) { k.color_formats[0] = 0xFFFF; }},
      {"three samples", [](PipelineKey& k) { k.sample_count = 3; }},
      {"an unknown topology", [](PipelineKey& k) { k.topology = 200; }},
      {"an unknown blend factor", [](PipelineKey& k) { k.blend[0][0] = 1, k.blend[0][1] = 0xEE; }},
  };
  {
    PipelineStorage storage;
    ASSERT_TRUE(storage.Open(storage_file, nullptr, nullptr, nullptr));
    for (const Damage& d : damages) {
      StoredPipeline p = stored;
      d.apply(p.key);
      ASSERT_FALSE(SanitizeStoredKey(p.key)) << d.name;
      p.key.depth_bias = 1;  // told apart from the sound one
      storage.AppendPipeline(p);
    }
    StoredPipeline sound = stored;
    sound.key.depth_bias = 2;
    storage.AppendPipeline(sound);
    storage.Flush();
  }

  rex::log::BeginCapture();
  path_ = MakePath(base);
  EXPECT_TRUE(rex::log::CapturedContains("pipeline storage: 4 stored pipelines with damaged keys skipped"));
  rex::log::EndCapture();
  ASSERT_EQ(path_->stored_pipelines().size(), 2u) << "the first run's pipeline and the sound one";
  for (int frame = 0; frame < 3000 && !path_->stored_pipelines().empty(); ++frame) {
    path_->EndFrame(false);
    if (!path_->stored_pipelines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(path_->stored_pipelines().empty());
  EXPECT_EQ(path_->PipelineCount(), 2u);
}

TEST_F(DrawPathTest, ThePipelineCacheIsSavedAfterQuietFramesAndADamagedOneIsRefused) {
  fsvtest::TempFolder folder("draw-path");
  const auto base = folder / "4D5307E6";
  std::filesystem::path vkcache = base;
  vkcache += ".vkcache";
  path_ = MakePath(base);
  DrawOnce(*path_);
  for (int frame = 1; frame < 600; ++frame) path_->EndFrame(false);
  path_->JoinSaver();
  EXPECT_FALSE(std::filesystem::exists(vkcache));
  rex::log::BeginCapture();
  path_->EndFrame(false);  // the 600th quiet frame
  path_->JoinSaver();
  EXPECT_TRUE(rex::log::CapturedContains("pipeline cache saved:"));
  rex::log::EndCapture();
  ASSERT_TRUE(std::filesystem::exists(vkcache));
  PipelineCacheIdentity identity;
  ASSERT_TRUE(DevicePipelineCacheIdentity(device_.device, identity));
  EXPECT_FALSE(ReadPipelineCacheFile(vkcache, identity).empty());
  path_.reset();

  // A damaged file: discarded with its reason; the draw path still draws.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(fsv::ReadFileWhole(vkcache, bytes));
  bytes[12] ^= 0xFF;  // another device
  ASSERT_TRUE(fsv::WriteFileWhole(vkcache, std::span<const uint8_t>(bytes)));
  rex::log::BeginCapture();
  path_ = MakePath(base);
  EXPECT_TRUE(rex::log::CapturedContains("discarded: made on another GPU"));
  EXPECT_TRUE(rex::log::CapturedContains("pipeline cache 0 KB"));
  rex::log::EndCapture();
  ASSERT_TRUE(path_->pipeline_state_cache());
  DrawOnce(*path_);
  EXPECT_EQ(path_->TakeStatistics().drawn, 1u);
  ExpectQuadrants(ReadTarget("draw_path_after_damaged_cache"), "after a damaged cache");
}

TEST_F(DrawPathTest, TheSpecializedPixelShaderTakesOverWithTheSamePixels) {
  path_ = MakePath();
  ASSERT_TRUE(path_->shader_cache()->specialize());
  uint32_t specialized = 0;
  for (int frame = 0; frame < 3000 && !specialized; ++frame) {
    DrawOnce(*path_);
    DrawPath::Statistics s = path_->TakeStatistics();
    ASSERT_EQ(s.drawn, 1u) << frame;
    specialized = s.drawn_specialized;
    if (!specialized) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(specialized, 1u);
  EXPECT_EQ(path_->SpecializedPipelineCount(), 1u);
  ExpectQuadrants(ReadTarget("draw_path_specialized"), "specialized");
}

TEST_F(DrawPathTest, UploadsAheadCollectTheRangesAQueuedDrawReads) {
  path_ = MakePath();
  DrawOnce(*path_);  // the vertex shader is known from here on
  path_->TakeStatistics();
  struct Case {
    const char* name;
    uint32_t draw_initiator;
    uint32_t dma_base;
    uint32_t vertex_address;
    uint32_t vertex_size;
    std::vector<UploadRange> expected;
  };
  const uint32_t vertex_bytes = kVertexCount * 32;
  const Case cases[] = {
      {"auto indices: the vertices only", 4 | (2u << 6) | (3u << 16), 0, kVertexAddress, vertex_bytes,
       {{kVertexAddress, vertex_bytes}}},
      {"16-bit indices from an odd base", 4 | (3u << 16), 0x1001, kVertexAddress, vertex_bytes,
       {{kVertexAddress, vertex_bytes}, {0x1000, 6}}},
      {"32-bit indices", 4 | (1u << 11) | (2u << 16), 0x1003, kVertexAddress, vertex_bytes,
       {{kVertexAddress, vertex_bytes}, {0x1000, 8}}},
      {"vertices across the end of physical memory", 4 | (2u << 6) | (3u << 16), 0, 0x1FFFFFF0, 0x20, {}},
      {"indices past physical memory", 4 | (3u << 16), 0x20000000, kVertexAddress, vertex_bytes,
       {{kVertexAddress, vertex_bytes}}},
      {"no index count", 4, 0x1000, kVertexAddress, vertex_bytes, {{kVertexAddress, vertex_bytes}}},
  };
  auto snapshot = std::make_unique<rex::graphics::RegisterFile>(*registers_);
  for (const Case& c : cases) {
    auto& r = *snapshot;
    r[reg::VGT_DRAW_INITIATOR] = c.draw_initiator;
    r[reg::VGT_DMA_BASE] = c.dma_base;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = c.vertex_address | 3;
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 7] = c.vertex_size | 2;
    std::vector<UploadRange> ranges;
    EXPECT_TRUE(path_->CollectUploadRanges(vs_, r, ranges)) << c.name;
    ASSERT_EQ(ranges.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].address, c.expected[i].address) << c.name << " " << i;
      EXPECT_EQ(ranges[i].size, c.expected[i].size) << c.name << " " << i;
    }
  }
  // A vertex shader not seen yet is left to its own draw.
  StateTracker::Program unknown = vs_;
  unknown.hash ^= 1;
  std::vector<UploadRange> ranges;
  EXPECT_FALSE(path_->CollectUploadRanges(unknown, *snapshot, ranges));
  EXPECT_TRUE(ranges.empty());

  // A batch without ranges counts in the mirror only; one with ranges in the statistics too.
  GuestMemory& mirror = *path_->guest_memory();
  const uint32_t batch = mirror.ahead_batch_number;
  path_->UploadAhead({}, 1);
  EXPECT_EQ(mirror.ahead_batch_number, batch + 1);
  EXPECT_TRUE(mirror.in_ahead_batch);
  path_->FinishUploadAhead();
  EXPECT_FALSE(mirror.in_ahead_batch);
  path_->UploadAhead({{kVertexAddress, vertex_bytes}}, 2);
  path_->FinishUploadAhead();
  DrawPath::Statistics s = path_->TakeStatistics();
  EXPECT_EQ(s.upload_ahead_batches, 1u);
  EXPECT_EQ(s.upload_ahead_draws, 2u);
  // A draw uploaded ahead requests nothing itself and still draws.
  path_->uploaded_ahead = true;
  DrawOnce(*path_);
  EXPECT_FALSE(path_->uploaded_ahead);
  EXPECT_EQ(path_->TakeStatistics().drawn, 1u);
}

}  // namespace
}  // namespace native_x_renderer
