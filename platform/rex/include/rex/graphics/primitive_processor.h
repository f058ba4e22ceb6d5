// The base of a backend's primitive processing: turns a guest draw's
// primitive type and indices into something the host can draw.
//
// Host primitive types are point list, line list, line strip, triangle list
// and triangle strip. For each draw, Process decides:
// - guest indices used as they lie in guest memory (the host index buffer is
//   the guest memory mirror at the guest index base; the vertex shader swaps
//   each index by the index endianness), when the type needs no conversion
//   and a primitive reset, if any, is one the host restarts on;
// - indices converted on the CPU into per-frame host memory the subclass
//   hands out (triangle fans and polygons to triangle lists, line loops to
//   line strips, or line lists when resets split them, quad lists to
//   triangle lists, resets the host cannot take removed or replaced, and
//   16-bit indices whose endianness moves them within their 32-bit word):
//   host byte order, endianness none; converted once per frame for the same
//   guest data;
// - a built-in index pattern (quads of auto-indexed quad lists, and
//   rectangle lists, which the vertex shader expands: host vertex shader type
//   kRectangleListAsTriangleStrip, three guest vertices a rectangle, the
//   fourth made by the shader).
// Quad strips are drawn as triangle strips.
//
// Settings "force_convert_triangle_fans_to_lists",
// "force_convert_line_loops_to_strips" and
// "force_convert_quad_lists_to_triangle_lists" convert those types even where
// InitializeCommon says the host draws them itself.
//
// Threads: the thread that draws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "rex/graphics/register_file.h"
#include "rex/graphics/shared_memory.h"
#include "rex/graphics/xenos.h"
#include "rex/memory.h"

namespace rex::graphics {

// What the host vertex shader does besides running the guest's (the
// translator builds one variant per type).
enum class HostVertexShaderType : uint32_t {
  kVertex = 0,
  kLineDomainCPIndexed = 1,
  kLineDomainPatchIndexed = 2,
  kTriangleDomainCPIndexed = 3,
  kTriangleDomainPatchIndexed = 4,
  kQuadDomainCPIndexed = 5,
  kQuadDomainPatchIndexed = 6,
  // Points drawn as quads the vertex shader builds, four host vertices a point.
  kPointListAsTriangleStrip = 9,
  // Rectangles: host vertex 4 r + k is corner k of rectangle r; corners 0-2
  // are guest vertices 3 r + k, corner 3 is made from them.
  kRectangleListAsTriangleStrip = 10,
};

class PrimitiveProcessor {
 public:
  enum ProcessedIndexBufferType : uint32_t {
    kNone = 0,            // no indices: vertices 0, 1, 2, ...
    kGuestDMA = 1,        // the guest's indices in the mirror at guest_index_base
    kHostConverted = 2,   // converted this frame, at the handle
    kHostBuiltinForAuto = 3,  // a built-in pattern at the handle (a byte offset)
    kHostBuiltinForDMA = 4,   // a built-in pattern; the shader reads the guest's indices itself
  };

  struct ProcessingResult {
    xenos::PrimitiveType guest_primitive_type = xenos::PrimitiveType::kNone;
    xenos::PrimitiveType host_primitive_type = xenos::PrimitiveType::kNone;
    HostVertexShaderType host_vertex_shader_type = HostVertexShaderType::kVertex;
    uint32_t guest_draw_vertex_count = 0;
    uint32_t host_draw_vertex_count = 0;
    // For a line loop: the index that closes it (its first).
    uint32_t line_loop_closing_index = 0;
    ProcessedIndexBufferType index_buffer_type = kNone;
    // Guest physical address of the guest's indices (DMA draws).
    uint32_t guest_index_base = 0;
    xenos::IndexFormat host_index_format = xenos::IndexFormat::kInt16;
    // How the vertex shader must swap each index it gets.
    xenos::Endian host_shader_index_endian = xenos::Endian::kNone;
    // The host restarts strips at the all-ones index.
    bool host_primitive_reset_enabled = false;
    // kHostConverted: the subclass's handle; built-in types: byte offset into
    // the built-in index buffer.
    size_t host_index_buffer_handle = 0;
  };

  PrimitiveProcessor(const RegisterFile& registers, memory::Memory& memory, SharedMemory& shared_memory);
  virtual ~PrimitiveProcessor();
  PrimitiveProcessor(const PrimitiveProcessor&) = delete;
  PrimitiveProcessor& operator=(const PrimitiveProcessor&) = delete;

  // What the host draws itself. A type the host does not draw is converted.
  // Point sprites and rectangle lists without expansion in the vertex shader
  // are not available here: points are drawn as host points and rectangles
  // always expanded, whatever those two say. Creates the built-in index
  // buffer through CreateBuiltinIndexBuffer.
  bool InitializeCommon(bool full_32bit_vertex_indices_supported, bool triangle_fans_supported,
                        bool line_loops_supported, bool quad_lists_supported,
                        bool point_sprites_supported_without_vs_expansion,
                        bool rectangle_lists_supported_without_vs_expansion);
  void ShutdownCommon();
  // Forgets the indices converted this frame.
  void EndFrame();

  // Reads the draw's registers (VGT_DRAW_INITIATOR, VGT_DMA_BASE,
  // VGT_DMA_SIZE, PA_SU_SC_MODE_CNTL, VGT_MULTI_PRIM_IB_RESET_INDX,
  // VGT_OUTPUT_PATH_CNTL) and fills the result. False when the draw cannot be
  // drawn: tessellation, an unknown type, indices outside the 512 MiB of
  // physical memory, or no memory for converted indices.
  bool Process(ProcessingResult& result);

  // Set when the guest index range was already requested from the shared
  // memory (an uploads-ahead batch): the next Process does not request it
  // again. Process clears it.
  bool index_range_requested_ahead = false;

  // Built-in patterns: quads (0 1 2 0 2 3 + 4 q) and rectangles (0 1 2 2 1 3
  // + 4 r), 16-bit, for up to this many each.
  static constexpr uint32_t kBuiltinQuadCount = 16384;
  static constexpr size_t kBuiltinQuadsOffset = 0;
  static constexpr size_t kBuiltinRectanglesOffset = size_t{kBuiltinQuadCount} * 6 * 2;
  static constexpr size_t kBuiltinIndexBufferSize = kBuiltinRectanglesOffset * 2;

 protected:
  // The subclass makes the host buffer of the built-in patterns: fill writes
  // size bytes at the pointer it is given.
  virtual bool CreateBuiltinIndexBuffer(size_t size_bytes, std::function<void(void*)> fill) = 0;
  // Space for index_count converted indices of the format in this frame's
  // host memory; with coalign_for_simd the pointer's low four bits equal the
  // guest address's. Null: the draw is not drawn.
  virtual void* RequestHostConvertedIndexBufferForCurrentFrame(xenos::IndexFormat format, uint32_t index_count,
                                                               bool coalign_for_simd, uint32_t coalignment_original_address,
                                                               size_t& backend_handle_out) = 0;

  const RegisterFile& registers_;
  memory::Memory& memory_;
  SharedMemory& shared_memory_;

 private:
  struct ConvertedKey {
    uint64_t data_hash;
    uint32_t guest_base, count;
    uint32_t type_format_endian_reset;
    uint32_t reset_index;
    bool operator==(const ConvertedKey&) const = default;
  };
  struct ConvertedKeyHash {
    size_t operator()(const ConvertedKey& k) const;
  };
  struct Converted {
    size_t handle;
    uint32_t host_count;
    xenos::IndexFormat format;
    bool reset;
  };

  bool ConvertIndices(ProcessingResult& result, xenos::PrimitiveType type, uint32_t count, bool dma,
                      xenos::IndexFormat guest_format, xenos::Endian endian, bool reset_enabled, uint32_t reset_index);

  bool full_32bit_indices_ = true;
  bool convert_fans_ = true, convert_loops_ = true, convert_quads_ = true;
  bool initialized_ = false;
  std::unordered_map<ConvertedKey, Converted, ConvertedKeyHash> converted_this_frame_;
  std::vector<uint32_t> scratch_, decoded_;
};

}  // namespace rex::graphics
