// The primitive processor's host buffers on lavapipe: built-in patterns in
// their own buffer, converted indices packed into the frame's 32 MiB and
// uploaded once per flush (recorded uploads with their own bytes), handles
// valid within their frame, and a full frame said once with a count.
#include "primitives/primitives.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../fixtures/mirror_fixture.h"
#include "rex/graphics/register_file.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"

namespace {

using namespace native_x_renderer;
using rex::graphics::PrimitiveProcessor;
using rex::graphics::xenos::IndexFormat;
using rex::graphics::xenos::PrimitiveType;

// The fixture builds a Primitives on the mirror, queue and device of its base class, and the tests
// act as the guest's draws do. A request returns a pointer into a CPU array and a handle,
// FlushConvertedIndices uploads what was written since the last flush, and the handle gives the
// byte offset at which to read the GPU buffer. EndFrame starts the space and the handles again
// from zero, so neither pointers nor handles may be kept across it.
class PrimitivesTest : public mirror_fixture::MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function; going on would
    // dereference a mirror or queue that may not exist.
    if (HasFatalFailure()) return;
    primitives_ = std::make_unique<Primitives>(registers_, memory_, *mirror_, device_, *queue_);
    ASSERT_TRUE(primitives_->Initialize());
  }
  void TearDown() override {
    // Must go before the base TearDown, because it was built on the mirror and queue that the base
    // class owns.
    primitives_.reset();
    MirrorTest::TearDown();
  }
  void* Request(IndexFormat format, uint32_t count, size_t& handle, bool coalign = false, uint32_t address = 0) {
    return primitives_->RequestHostConvertedIndexBufferForCurrentFrame(format, count, coalign, address, handle);
  }
  // Flushes the queue before reading, so that uploads still waiting in it reach the buffer first.
  std::vector<uint8_t> Converted(uint64_t offset, uint32_t size) {
    queue_->Flush();
    return mirror_fixture::ReadBuffer(device_, context_, primitives_->converted_index_buffer(), offset, size);
  }

  // Declared before primitives_ so that it is destroyed after it: the processor reads these
  // registers when it runs, not just when it is built.
  rex::graphics::RegisterFile registers_;
  std::unique_ptr<Primitives> primitives_;
};

TEST_F(PrimitivesTest, BuiltInPatternsLieInTheirOwnBuffer) {
  ASSERT_NE(primitives_->builtin_index_buffer(), nullptr);
  EXPECT_EQ(primitives_->builtin_index_buffer()->GetDesc().Size, PrimitiveProcessor::kBuiltinIndexBufferSize);
  EXPECT_EQ(primitives_->converted_index_buffer()->GetDesc().Size, Primitives::kConvertedBytesPerFrame);
  const std::vector<uint8_t> bytes = mirror_fixture::ReadBuffer(device_, context_, primitives_->builtin_index_buffer(),
                                                                PrimitiveProcessor::kBuiltinQuadsOffset, 24);
  uint16_t first[12];
  std::memcpy(first, bytes.data(), 24);
  // Two quads of four vertices, each split into two triangles along the diagonal from its first to
  // its third corner.
  const uint16_t quads[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(std::memcmp(first, quads, 24), 0);
}

TEST_F(PrimitivesTest, RequestsArePackedIntoTheFramesSpace) {
  // Starts at a value that no request here returns, so the 0 below must have been written.
  size_t h = 99;
  uint8_t* base = const_cast<uint8_t*>(primitives_->converted_array());
  ASSERT_EQ(Request(IndexFormat::kInt16, 3, h), base);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(Request(IndexFormat::kInt32, 1, h), base + 8) << "six bytes, then a start on a multiple of 4";
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(primitives_->converted_offset(1), 8u);
  // Co-aligned with a guest address ending in 7: so does the pointer, within the 16 extra bytes.
  auto* p = static_cast<uint8_t*>(Request(IndexFormat::kInt16, 4, h, true, 0x00123457));
  ASSERT_NE(p, nullptr);
  // The low four bits match those of the guest address, 0x00123457.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 15, 7u);
  // The 32-bit index before it fills bytes 8 to 11, so 12 is the first free byte. Four 16-bit
  // indices need 8 bytes, and co-aligning may shift them by up to 16.
  EXPECT_GE(p, base + 12);
  EXPECT_LE(p + 8, base + 12 + 8 + 16);
  EXPECT_EQ(primitives_->converted_offset(h), static_cast<uint64_t>(p - base));

  // Up to exactly 32 MiB; one byte more is refused and changes nothing.
  const uint32_t used = primitives_->used_bytes();
  // The next request starts on a multiple of 4, so the padding is taken off as well; otherwise a
  // request for the whole room wouldn't fit.
  const uint32_t room = Primitives::kConvertedBytesPerFrame - ((used + 3) & ~3u);
  // One index too many is two bytes over the limit. A refusal must leave used_bytes alone, or the
  // exact fit below would fail too.
  EXPECT_EQ(Request(IndexFormat::kInt16, room / 2 + 1, h), nullptr);
  EXPECT_EQ(primitives_->used_bytes(), used);
  EXPECT_NE(Request(IndexFormat::kInt16, room / 2, h), nullptr);
  EXPECT_EQ(primitives_->used_bytes(), Primitives::kConvertedBytesPerFrame);

  primitives_->EndFrame();
  EXPECT_EQ(Request(IndexFormat::kInt16, 3, h), base) << "the next frame starts at byte 0";
  EXPECT_EQ(h, 0u);
}

TEST_F(PrimitivesTest, AFullFrameIsSaidOnceWithItsCount) {
  size_t h;
  // 8388608 indices of 4 bytes fill the 32 MiB exactly, so even a single index is refused
  // afterwards.
  ASSERT_NE(Request(IndexFormat::kInt32, Primitives::kConvertedBytesPerFrame / 4, h), nullptr);
  rex::log::BeginCapture();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Request(IndexFormat::kInt16, 1, h), nullptr);
  EXPECT_FALSE(rex::log::CapturedContains("converted indices")) << "not once per request";
  // The refusals are only counted until here; the message with the total comes at the end of the
  // frame.
  primitives_->EndFrame();
  EXPECT_TRUE(rex::log::CapturedContains(
      "[native_x_renderer] converted indices: the frame needs more than 32 MB (3 draws not drawn)"));
  rex::log::EndCapture();
  rex::log::BeginCapture();
  // The count was cleared with the message, so this empty frame has nothing to report.
  primitives_->EndFrame();
  EXPECT_FALSE(rex::log::CapturedContains("converted indices")) << "a frame that fits says nothing";
  rex::log::EndCapture();
}

TEST_F(PrimitivesTest, FlushesUploadWhatWasConvertedOnce) {
  size_t h;
  auto* a = static_cast<uint16_t*>(Request(IndexFormat::kInt16, 4, h));
  const uint16_t first[4] = {9, 8, 7, 6};
  std::memcpy(a, first, 8);
  // Returns whether there was anything to upload, which is why the second call in a row gives
  // false.
  EXPECT_TRUE(primitives_->FlushConvertedIndices());
  EXPECT_FALSE(primitives_->FlushConvertedIndices()) << "nothing new";
  // A recorded upload carries its own bytes: the array may be written again
  // before it runs.
  queue_->SetDelay(1000);
  auto* b = static_cast<uint16_t*>(Request(IndexFormat::kInt16, 2, h));
  const uint16_t second[2] = {0x1111, 0x2222};
  std::memcpy(b, second, 4);
  EXPECT_TRUE(primitives_->FlushConvertedIndices());
  // Written after the flush while the upload is still delayed. If the upload only pointed at the
  // array, 0xDEAD would turn up in place of 0x1111.
  b[0] = 0xDEAD;
  // Read before the delay is lifted: 8 bytes of the first request, then 4 of the second, which
  // starts at offset 8.
  const std::vector<uint8_t> bytes = Converted(0, 12);
  queue_->SetDelay(0);
  EXPECT_EQ(std::memcmp(bytes.data(), first, 8), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + primitives_->converted_offset(h), second, 4), 0);
}

TEST_F(PrimitivesTest, ATriangleFanIsConvertedIntoTheFramesBuffer) {
  // An auto-indexed fan of five vertices: the base class converts it here.
  namespace reg = rex::graphics::reg;
  // The primitive type sits in the low bits, 2 from bit 6 selects auto-indexing, and the vertex
  // count 5 starts at bit 16.
  registers_[reg::VGT_DRAW_INITIATOR] = uint32_t(PrimitiveType::kTriangleFan) | (2u << 6) | (5u << 16);
  PrimitiveProcessor::ProcessingResult result;
  ASSERT_TRUE(primitives_->Process(result));
  ASSERT_EQ(result.index_buffer_type, PrimitiveProcessor::kHostConverted);
  EXPECT_EQ(result.host_primitive_type, PrimitiveType::kTriangleList);
  // A fan of n vertices makes n - 2 triangles: 5 vertices give 3 triangles, or 9 indices.
  ASSERT_EQ(result.host_draw_vertex_count, 9u);
  EXPECT_TRUE(primitives_->FlushConvertedIndices());
  // The processor chooses the index width, so the test reads either one.
  const bool is32 = result.host_index_format == IndexFormat::kInt32;
  const std::vector<uint8_t> bytes =
      Converted(primitives_->converted_offset(result.host_index_buffer_handle), 9 * (is32 ? 4 : 2));
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < 9; ++i) {
    // Zeroed first because a 16-bit index fills only the lower half.
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + i * (is32 ? 4 : 2), is32 ? 4 : 2);
    indices.push_back(v);
  }
  // Each triangle starts at vertex 0, the hub of the fan, followed by two neighbouring outer
  // vertices.
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

}  // namespace
