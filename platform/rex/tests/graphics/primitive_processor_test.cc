// Primitive processing as a table of guest type x primitive reset x index
// endianness: what the host draws (type, count, index buffer, restarts) and
// the vertices it fetches, read back through the buffer the result names.
#include "rex/graphics/primitive_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rex/graphics/register_file.h"
#include "rex/graphics/shared_memory.h"
#include "rex/memory.h"

namespace {

using namespace rex::graphics;
using xenos::Endian;
using xenos::IndexFormat;
using xenos::PrimitiveType;
using P = PrimitiveProcessor;

// Runs draws through the primitive processor without a GPU and compares the vertices a host would
// fetch with the expected lists. Setup puts a Case into guest memory and the registers, Process
// turns it into a result, and Fetched follows that result to the guest memory, the converted
// indices or the built-in pattern it names. Mirror records the page runs asked of it and marks
// them valid without copying, while TestPrimitives keeps host index buffers in vectors. The
// memory, registers and buffers are shared by all draws of one test, so the order of draws
// matters.
class Mirror : public SharedMemory {
 public:
  using SharedMemory::SharedMemory;
  std::vector<std::pair<uint32_t, uint32_t>> requested;

 protected:
  bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& runs) override {
    for (auto [first, count] : runs) {
      requested.emplace_back(first, count);
      // Runs arrive in pages and MakeRangeValid takes bytes. Without this call the pages would
      // stay invalid and the table's IsPageValid check would fail.
      MakeRangeValid(first << page_size_log2(), count << page_size_log2(), false);
    }
    return true;
  }
};

// Host buffers in CPU memory: the built-in patterns and this frame's
// converted indices (handles are byte offsets).
class TestPrimitives : public PrimitiveProcessor {
 public:
  using PrimitiveProcessor::PrimitiveProcessor;
  std::vector<uint8_t> builtin, converted;
  size_t requests = 0;
  // A test can set this to 0 to make each request for converted indices fail.
  size_t capacity = 1 << 20;

 protected:
  bool CreateBuiltinIndexBuffer(size_t size, std::function<void(void*)> fill) override {
    builtin.assign(size, 0);
    fill(builtin.data());
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(IndexFormat format, uint32_t count, bool, uint32_t,
                                                       size_t& handle) override {
    const size_t bytes = size_t{count} * (format == IndexFormat::kInt32 ? 4 : 2);
    // Starts each buffer on a 4-byte boundary: after three 16-bit indices (6 bytes) the next one
    // begins at 8.
    const size_t start = (converted.size() + 3) & ~size_t{3};
    if (start + bytes > capacity) return nullptr;
    // Growing the vector can move its storage, so a pointer from an earlier request may go stale.
    // Handles are offsets and stay good, which is why Fetched works from them.
    converted.resize(start + bytes);
    handle = start;
    // Counts granted requests, which lets a test tell a reused conversion from a new one.
    ++requests;
    return converted.data() + start;
  }
};

constexpr uint32_t kIndexBase = 0x00200000u;
// The expected lists use this for a restart at either index size; Fetched widens a 16-bit 0xFFFF
// to it.
constexpr uint32_t kRestartMarker = 0xFFFFFFFFu;

// The fields up to indices are the guest's draw and are all that Setup reads; the rest is what the
// result is compared with.
struct Case {
  const char* name;
  PrimitiveType type;
  bool dma;
  IndexFormat format;
  Endian endian;
  bool reset;
  uint32_t reset_index;
  std::vector<uint32_t> indices;  // guest values (DMA), or the vertex count as one entry (auto)
  // Expected:
  PrimitiveType host_type;
  P::ProcessedIndexBufferType buffer;
  HostVertexShaderType vs;
  bool host_restart;
  std::vector<uint32_t> fetched;  // vertices the host fetches, restart markers as all ones
};

class PrimitiveProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    ASSERT_TRUE(mirror_.InitializeCommon());
    ASSERT_TRUE(primitives_.InitializeCommon(true, false, false, false, false, false));
  }

  // Writes the indices in guest byte order and the draw's registers.
  void Setup(const Case& c, uint32_t base = kIndexBase) {
    const bool is32 = c.format == IndexFormat::kInt32;
    uint32_t count = c.dma ? static_cast<uint32_t>(c.indices.size()) : c.indices[0];
    if (c.dma) {
      // Padded to whole 32-bit words because the swap below works on words: three 16-bit indices
      // take 6 bytes and get 8.
      std::vector<uint8_t> visible((c.indices.size() * (is32 ? 4 : 2) + 3) & ~size_t{3}, 0);
      for (size_t i = 0; i < c.indices.size(); ++i) {
        if (is32) {
          std::memcpy(&visible[4 * i], &c.indices[i], 4);
        } else {
          const uint16_t v = static_cast<uint16_t>(c.indices[i]);
          std::memcpy(&visible[2 * i], &v, 2);
        }
      }
      for (size_t w = 0; w < visible.size(); w += 4) {
        uint32_t v;
        std::memcpy(&v, &visible[w], 4);
        // Swapping twice restores the value, so the swap that decodes guest indices also encodes
        // them. It must act on whole words even for 16-bit indices: 1, 2 form 0x00020001, which
        // 8-in-32 turns into 0x01000200. Swapping the bytes of each half alone would then read 2,
        // 1, and that is why such draws expect converted indices.
        v = xenos::SwapUnit(v, c.endian);
        std::memcpy(memory_.TranslatePhysical(base) + w, &v, 4);
      }
    }
    // The type is in the low bits, the index source at bit 6 (0 for DMA, 2 for auto), the index
    // format at bit 11 and the count from bit 16.
    registers_[reg::VGT_DRAW_INITIATOR] = uint32_t(c.type) | ((c.dma ? 0u : 2u) << 6) | (uint32_t(c.format) << 11) |
                                          (count << 16);
    registers_[reg::VGT_DMA_BASE] = base;
    // The endianness takes the top two bits and the count lies below it.
    registers_[reg::VGT_DMA_SIZE] = (uint32_t(c.endian) << 30) | count;
    // Bit 21 turns primitive reset on; the reset index register is written either way.
    registers_[reg::PA_SU_SC_MODE_CNTL] = c.reset ? 1u << 21 : 0;
    registers_[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = c.reset_index;
  }

  // The vertices the host fetches for a result, the vertex shader's index
  // swap applied.
  std::vector<uint32_t> Fetched(const P::ProcessingResult& r) {
    std::vector<uint32_t> out;
    const bool is32 = r.host_index_format == IndexFormat::kInt32;
    const uint8_t* data = nullptr;
    // Only the guest's own indices are swapped by the shader.
    const Endian endian = r.index_buffer_type == P::kGuestDMA ? r.host_shader_index_endian : Endian::kNone;
    switch (r.index_buffer_type) {
      case P::kNone:
        // Without an index buffer the host counts vertices from 0, so the list is simply 0 to
        // count - 1.
        for (uint32_t i = 0; i < r.host_draw_vertex_count; ++i) out.push_back(i);
        return out;
      case P::kGuestDMA:
        data = memory_.TranslatePhysical(r.guest_index_base);
        break;
      case P::kHostConverted:
        data = primitives_.converted.data() + r.host_index_buffer_handle;
        break;
      default:
        // Covers both built-in kinds. For DMA rectangles the pattern holds positions that the
        // vertex shader turns into guest indices, so the list shows 0, 1, 2, 2, 1, 3 and not 4, 5,
        // 6.
        data = primitives_.builtin.data() + r.host_index_buffer_handle;
        break;
    }
    for (uint32_t i = 0; i < r.host_draw_vertex_count; ++i) {
      uint32_t v;
      if (is32) {
        std::memcpy(&v, data + 4 * i, 4);
        v = xenos::SwapUnit(v, endian);
      } else {
        uint16_t h;
        std::memcpy(&h, data + 2 * i, 2);
        h = xenos::SwapUnit16(h, endian);
        // 0xFFFF is a restart only while the host has restarts on; otherwise it is an ordinary
        // vertex index and is kept.
        v = r.host_primitive_reset_enabled && h == 0xFFFF ? kRestartMarker : h;
      }
      out.push_back(v);
    }
    return out;
  }

  // The processor is built from the three members above it and the mirror from the memory, so this
  // order has them constructed before use and destroyed after it.
  rex::memory::Memory memory_;
  RegisterFile registers_;
  Mirror mirror_{memory_};
  TestPrimitives primitives_{registers_, memory_, mirror_};
};

TEST_F(PrimitiveProcessorTest, ConversionTable) {
  using PT = PrimitiveType;
  const auto I16 = IndexFormat::kInt16, I32 = IndexFormat::kInt32;
  const auto V = HostVertexShaderType::kVertex, R = HostVertexShaderType::kRectangleListAsTriangleStrip;
  // Incomplete primitives are dropped. With reset index 2 the list 0, 1, 2, 3, 4, 5, 6 loses 0 and
  // 1, keeps 3, 4, 5 and loses 6; a quad strip of 7 draws 6 vertices. A fan of 5 becomes three
  // triangles around its first vertex, or 9 indices, and after a reset the next vertex is the new
  // centre. A rectangle has 3 guest vertices but 4 host ones, so the second starts at 4.
  const Case cases[] = {
      {"auto triangle list", PT::kTriangleList, false, I16, Endian::kNone, false, 0, {6},
       PT::kTriangleList, P::kNone, V, false, {0, 1, 2, 3, 4, 5}},
      {"DMA triangle list, 8-in-16", PT::kTriangleList, true, I16, Endian::k8in16, false, 0, {5, 6, 7, 8, 9, 10},
       PT::kTriangleList, P::kGuestDMA, V, false, {5, 6, 7, 8, 9, 10}},
      {"16-bit indices 8-in-32: converted", PT::kTriangleList, true, I16, Endian::k8in32, false, 0,
       {1, 2, 3, 4, 5, 6}, PT::kTriangleList, P::kHostConverted, V, false, {1, 2, 3, 4, 5, 6}},
      {"DMA points, 32-bit 16-in-32", PT::kPointList, true, I32, Endian::k16in32, false, 0, {0x12345, 7, 0xABCDEF},
       PT::kPointList, P::kGuestDMA, V, false, {0x12345, 7, 0xABCDEF}},
      {"DMA line strip, 32-bit 8-in-32", PT::kLineStrip, true, I32, Endian::k8in32, false, 0, {1, 0x10000, 3},
       PT::kLineStrip, P::kGuestDMA, V, false, {1, 0x10000, 3}},
      {"strip reset at 0xFFFF: the host restarts", PT::kTriangleStrip, true, I16, Endian::k8in16, true, 0xFFFF,
       {0, 1, 2, 0xFFFF, 3, 4, 5}, PT::kTriangleStrip, P::kGuestDMA, V, true,
       {0, 1, 2, kRestartMarker, 3, 4, 5}},
      {"strip reset at another index: converted", PT::kTriangleStrip, true, I16, Endian::k8in32, true, 0x1234,
       {0, 1, 2, 0x1234, 3, 4, 5}, PT::kTriangleStrip, P::kHostConverted, V, true,
       {0, 1, 2, kRestartMarker, 3, 4, 5}},
      {"strip reset index never used: as it is", PT::kTriangleStrip, true, I16, Endian::kNone, true, 0x1234,
       {0, 1, 2, 3}, PT::kTriangleStrip, P::kGuestDMA, V, false, {0, 1, 2, 3}},
      {"32-bit strip reset: converted", PT::kLineStrip, true, I32, Endian::k8in32, true, 0xFFFFFF,
       {9, 8, 0xFFFFFF, 7, 6}, PT::kLineStrip, P::kHostConverted, V, true, {9, 8, kRestartMarker, 7, 6}},
      {"list cut by a reset drops the broken triangle", PT::kTriangleList, true, I16, Endian::k8in16, true, 2,
       {0, 1, 2, 3, 4, 5, 6}, PT::kTriangleList, P::kHostConverted, V, false, {3, 4, 5}},
      {"auto fan", PT::kTriangleFan, false, I16, Endian::kNone, false, 0, {5}, PT::kTriangleList,
       P::kHostConverted, V, false, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"DMA fan with a reset, 32-bit 8-in-32", PT::kTriangleFan, true, I32, Endian::k8in32, true, 7,
       {10, 11, 12, 13, 7, 20, 21, 22}, PT::kTriangleList, P::kHostConverted, V, false,
       {10, 11, 12, 10, 12, 13, 20, 21, 22}},
      {"polygon", PT::kPolygon, false, I16, Endian::kNone, false, 0, {4}, PT::kTriangleList, P::kHostConverted, V,
       false, {0, 1, 2, 0, 2, 3}},
      {"auto line loop", PT::kLineLoop, false, I16, Endian::kNone, false, 0, {4}, PT::kLineStrip, P::kHostConverted,
       V, false, {0, 1, 2, 3, 0}},
      {"DMA line loops split by a reset: a line list", PT::kLineLoop, true, I16, Endian::k8in16, true, 9,
       {1, 2, 3, 9, 4, 5}, PT::kLineList, P::kHostConverted, V, false, {1, 2, 2, 3, 3, 1, 4, 5, 5, 4}},
      {"auto quad list: built-in quads", PT::kQuadList, false, I16, Endian::kNone, false, 0, {8},
       PT::kTriangleList, P::kHostBuiltinForAuto, V, false, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
      {"DMA quad list, 16-in-32", PT::kQuadList, true, I16, Endian::k16in32, false, 0, {3, 4, 5, 6, 7},
       PT::kTriangleList, P::kHostConverted, V, false, {3, 4, 5, 3, 5, 6}},
      {"quad strip: a triangle strip", PT::kQuadStrip, false, I16, Endian::kNone, false, 0, {7},
       PT::kTriangleStrip, P::kNone, V, false, {0, 1, 2, 3, 4, 5}},
      {"auto rectangles", PT::kRectangleList, false, I16, Endian::kNone, false, 0, {6}, PT::kTriangleList,
       P::kHostBuiltinForAuto, R, false, {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}},
      {"DMA rectangles: the shader reads the indices", PT::kRectangleList, true, I16, Endian::k8in16, false, 0,
       {4, 5, 6}, PT::kTriangleList, P::kHostBuiltinForDMA, R, false, {0, 1, 2, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    Setup(c);
    P::ProcessingResult r;
    ASSERT_TRUE(primitives_.Process(r)) << c.name;
    EXPECT_EQ(r.guest_primitive_type, c.type) << c.name;
    EXPECT_EQ(r.host_primitive_type, c.host_type) << c.name;
    EXPECT_EQ(r.index_buffer_type, c.buffer) << c.name;
    EXPECT_EQ(r.host_vertex_shader_type, c.vs) << c.name;
    EXPECT_EQ(r.host_primitive_reset_enabled, c.host_restart) << c.name;
    EXPECT_EQ(Fetched(r), c.fetched) << c.name;
    // In both of these kinds the guest's indices are read on the GPU, so base and endianness must
    // reach the shader unchanged and the pages must be in the mirror.
    if (c.buffer == P::kGuestDMA || c.buffer == P::kHostBuiltinForDMA) {
      EXPECT_EQ(r.guest_index_base, kIndexBase) << c.name;
      EXPECT_EQ(r.host_shader_index_endian, c.endian) << c.name;
      // The mirror holds the indices the GPU reads.
      EXPECT_TRUE(mirror_.IsPageValid(kIndexBase >> 12)) << c.name;
    }
    if (c.buffer == P::kHostConverted) {
      // Converted indices are already in host order; a second swap in the shader would break them.
      EXPECT_EQ(r.host_shader_index_endian, Endian::kNone) << c.name;
    }
    if (c.type == PT::kLineLoop) {
      // The closing index is the first of the whole draw, even when a reset splits it: 1 for the
      // loops 1, 2, 3 and 4, 5.
      EXPECT_EQ(r.line_loop_closing_index, c.dma ? c.indices[0] : 0u) << c.name;
    }
    // Ends reuse of this row's conversions, since the rows all put their indices at the same
    // address.
    primitives_.EndFrame();
    // Drops the whole 512 MiB from the mirror, so the page check in the next row depends on that
    // row's own request.
    mirror_.Invalidate(0, 0x20000000u, true);
  }
}

TEST_F(PrimitiveProcessorTest, RefusedDraws) {
  // The limit is 0x20000000. The first row starts on it; the second starts 16 bytes below it and
  // reads 16 indices of 4 bytes, ending at 0x20000030. The other rows use a source, type or output
  // path that Process turns down.
  struct Refusal {
    const char* name;
    uint32_t initiator, dma_base, output_path;
  } refusals[] = {
      {"indices past 512 MiB", 0x4u | (3u << 16), 0x20000000u, 0},
      {"indices crossing 512 MiB", 0x4u | (1u << 11) | (16u << 16), 0x1FFFFFF0u, 0},
      {"tessellation", 0x11u | (2u << 6) | (3u << 16), 0, 1},
      {"indices in the packet", 0x4u | (1u << 6) | (3u << 16), 0, 0},
      {"unknown primitive type", 0x9u | (2u << 6) | (3u << 16), 0, 0},
      {"no primitive", 0x0u | (2u << 6) | (3u << 16), 0, 0},
  };
  for (const Refusal& f : refusals) {
    // Without this a row would inherit registers that it does not set itself.
    registers_.Clear();
    registers_[reg::VGT_DRAW_INITIATOR] = f.initiator;
    registers_[reg::VGT_DMA_BASE] = f.dma_base;
    registers_[reg::VGT_OUTPUT_PATH_CNTL] = f.output_path;
    P::ProcessingResult r;
    EXPECT_FALSE(primitives_.Process(r)) << f.name;
  }
  // No room for converted indices.
  primitives_.capacity = 0;
  Setup({"fan", PrimitiveType::kTriangleFan, false, IndexFormat::kInt16, Endian::kNone, false, 0, {5}});
  P::ProcessingResult r;
  EXPECT_FALSE(primitives_.Process(r));
}

TEST_F(PrimitiveProcessorTest, ConversionsAreReusedWithinAFrameAndRangesRequestedOnce) {
  const Case fan{"fan", PrimitiveType::kTriangleFan, true, IndexFormat::kInt16, Endian::k8in16, false, 0, {1, 2, 3, 4}};
  Setup(fan);
  P::ProcessingResult a, b;
  ASSERT_TRUE(primitives_.Process(a));
  // The same draw again in the same frame must get the first conversion back, hence one request
  // and equal handles.
  ASSERT_TRUE(primitives_.Process(b));
  EXPECT_EQ(primitives_.requests, 1u);
  EXPECT_EQ(a.host_index_buffer_handle, b.host_index_buffer_handle);
  // Changed guest indices are converted again.
  Setup({"fan", PrimitiveType::kTriangleFan, true, IndexFormat::kInt16, Endian::k8in16, false, 0, {1, 2, 3, 5}});
  // Address, count and format match the first fan and one index differs, so reuse has to depend on
  // the contents and not just on where they lie.
  ASSERT_TRUE(primitives_.Process(b));
  EXPECT_EQ(primitives_.requests, 2u);
  EXPECT_EQ(Fetched(b), (std::vector<uint32_t>{1, 2, 3, 1, 3, 5}));
  primitives_.EndFrame();
  // Nothing changed in guest memory here; ending the frame alone forces the third request.
  ASSERT_TRUE(primitives_.Process(b));
  EXPECT_EQ(primitives_.requests, 3u) << "a new frame converts again";

  // Guest indices used as they lie: requested from the mirror, unless an
  // uploads-ahead batch already did; the flag lasts for one draw.
  const Case list{"list", PrimitiveType::kTriangleList, true, IndexFormat::kInt16, Endian::kNone, false, 0,
                  {0, 1, 2}};
  // Uses another address than the fans above, and the record is cleared next, so what it holds
  // afterwards comes from these two draws.
  Setup(list, 0x00400000u);
  mirror_.requested.clear();
  // Tells Process that the range was already asked for. It requests nothing and clears the flag,
  // so the flag must be set again before each draw it is meant for.
  primitives_.index_range_requested_ahead = true;
  ASSERT_TRUE(primitives_.Process(a));
  EXPECT_TRUE(mirror_.requested.empty());
  EXPECT_FALSE(primitives_.index_range_requested_ahead);
  // With the flag cleared, the same draw asks for its indices itself, as a single run of pages.
  ASSERT_TRUE(primitives_.Process(a));
  EXPECT_EQ(mirror_.requested.size(), 1u);
}

}  // namespace
