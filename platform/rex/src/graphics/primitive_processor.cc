/*
 * Turns the draw described by the guest registers into one the host can issue, using guest index
 * memory as it is, a built-in index buffer, or indices rewritten on the CPU. InitializeCommon must
 * succeed first: it records which primitives need conversion and fills the built-in buffer.
 * Process then handles one draw at a time and hands the rewriting to ConvertIndices, which
 * remembers its buffers in converted_this_frame_ so that a repeated draw can reuse them until
 * EndFrame. scratch_ and decoded_ are work buffers shared by the conversions, so two must not run
 * at once on one object.
 */
#include "rex/graphics/primitive_processor.h"

#include <algorithm>
#include <cstring>

#include "fsv/xxh3.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"

namespace rex::graphics {
namespace {

using xenos::PrimitiveType;

// InitializeCommon copies this setting and the two below into the convert flags, so a later change
// does nothing until it runs again.
rex::cvar::Var<bool> force_convert_triangle_fans_to_lists(
    "force_convert_triangle_fans_to_lists", "GPU",
    "Convert triangle fans to triangle lists on the CPU even where the host draws fans itself (a workaround for "
    "drivers whose fans differ from the console's)",
    false);
rex::cvar::Var<bool> force_convert_line_loops_to_strips(
    "force_convert_line_loops_to_strips", "GPU",
    "Convert line loops to line strips on the CPU even where the host draws loops itself", false);
rex::cvar::Var<bool> force_convert_quad_lists_to_triangle_lists(
    "force_convert_quad_lists_to_triangle_lists", "GPU",
    "Convert quad lists to triangle lists on the CPU even where the host draws quads itself", false);

// The guest's 512 MiB of physical memory; index ranges must end at or before it.
constexpr uint32_t kPhysicalSize = 0x20000000u;
// Separates strips in converted output. It does not fit 16 bits, so output that holds it must be
// 32-bit.
constexpr uint32_t kRestart32 = 0xFFFFFFFFu;

bool IsStrip(PrimitiveType t) {
  return t == PrimitiveType::kLineStrip || t == PrimitiveType::kTriangleStrip || t == PrimitiveType::kQuadStrip;
}

// A guest index as the GPU reads it: the endianness applies to the 32-bit
// words of memory, so 8-in-32 and 16-in-32 also trade the two 16-bit indices
// of a word. (The guest index base is 4-byte aligned for those modes.)
uint32_t ReadIndex(const uint8_t* base, uint32_t i, bool is32, xenos::Endian endian) {
  uint32_t v;
  if (is32) {
    std::memcpy(&v, base + 4 * size_t{i}, 4);
    return xenos::SwapUnit(v, endian);
  }
  // Fetches the whole word that holds the index, because the swap can move an index into the other
  // half.
  std::memcpy(&v, base + 4 * size_t{i / 2}, 4);
  v = xenos::SwapUnit(v, endian);
  // After the swap, even indices are in the low half and odd ones in the high half.
  return (i & 1) ? v >> 16 : v & 0xFFFF;
}

}  // namespace

// Mixes the fields with shifts and XOR, so different keys can share a hash; it only picks the
// place to look, and key equality has to tell them apart.
size_t PrimitiveProcessor::ConvertedKeyHash::operator()(const ConvertedKey& k) const {
  return static_cast<size_t>(k.data_hash ^ (uint64_t{k.guest_base} << 32) ^ k.count ^
                             (uint64_t{k.type_format_endian_reset} << 20) ^ k.reset_index);
}

PrimitiveProcessor::PrimitiveProcessor(const RegisterFile& registers, memory::Memory& memory,
                                       SharedMemory& shared_memory)
    : registers_(registers), memory_(memory), shared_memory_(shared_memory) {}

PrimitiveProcessor::~PrimitiveProcessor() = default;

// Takes what the host can draw and creates the built-in index buffer. If that fails, initialized_
// stays false and Process refuses each draw.
bool PrimitiveProcessor::InitializeCommon(bool full_32bit_vertex_indices_supported, bool triangle_fans_supported,
                                          bool line_loops_supported, bool quad_lists_supported,
                                          bool point_sprites_supported_without_vs_expansion,
                                          bool rectangle_lists_supported_without_vs_expansion) {
  (void)point_sprites_supported_without_vs_expansion;
  (void)rectangle_lists_supported_without_vs_expansion;
  full_32bit_indices_ = full_32bit_vertex_indices_supported;
  // Conversion is used when the host lacks the primitive or when the setting forces it.
  convert_fans_ = !triangle_fans_supported || *force_convert_triangle_fans_to_lists;
  convert_loops_ = !line_loops_supported || *force_convert_line_loops_to_strips;
  convert_quads_ = !quad_lists_supported || *force_convert_quad_lists_to_triangle_lists;
  // The callback writes all the quad indices first and then all the rectangle indices, six each;
  // Process selects between the two parts by offset, so this order must match kBuiltinQuadsOffset
  // and kBuiltinRectanglesOffset.
  const bool made = CreateBuiltinIndexBuffer(kBuiltinIndexBufferSize, [](void* p) {
    auto* out = static_cast<uint16_t*>(p);
    for (uint32_t q = 0; q < kBuiltinQuadCount; ++q, out += 6) {
      const uint16_t b = static_cast<uint16_t>(4 * q);
      // Two triangles that share the diagonal from the first to the third corner; quad 1 becomes
      // 4, 5, 6, 4, 6, 7.
      const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)};
      std::memcpy(out, quad, sizeof(quad));
    }
    for (uint32_t r = 0; r < kBuiltinQuadCount; ++r, out += 6) {
      const uint16_t b = static_cast<uint16_t>(4 * r);
      // Split along the other diagonal, in triangle strip order; rectangle 1 becomes 4, 5, 6, 6,
      // 5, 7.
      const uint16_t rect[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
      std::memcpy(out, rect, sizeof(rect));
    }
  });
  initialized_ = made;
  return made;
}

// Process returns false after this until InitializeCommon succeeds again.
void PrimitiveProcessor::ShutdownCommon() {
  converted_this_frame_.clear();
  scratch_.clear();
  scratch_.shrink_to_fit();
  initialized_ = false;
}

// The cached handles come from buffers requested for the current frame, so they must not be found
// in the next one.
void PrimitiveProcessor::EndFrame() { converted_this_frame_.clear(); }

// Returns false for a draw that cannot be handled. True can still mean that nothing is to be
// drawn, as with a count of 0. The count comes from 16 bits, so it is at most 65535 and the index
// arithmetic here cannot overflow.
bool PrimitiveProcessor::Process(ProcessingResult& result) {
  // Read and cleared before any return, so the flag covers one draw only, even if that draw is
  // refused.
  const bool requested_ahead = index_range_requested_ahead;
  index_range_requested_ahead = false;
  result = {};
  const uint32_t initiator = registers_[reg::VGT_DRAW_INITIATOR];
  const auto type = PrimitiveType(initiator & 0x3F);
  const uint32_t source = (initiator >> 6) & 3;
  const auto format = xenos::IndexFormat((initiator >> 11) & 1);
  const uint32_t count = initiator >> 16;
  result.guest_primitive_type = type;
  result.host_primitive_type = type;
  result.guest_draw_vertex_count = count;
  if (!initialized_) return false;
  // Tessellation and indices inside the packet are not drawn here.
  if ((registers_[reg::VGT_OUTPUT_PATH_CNTL] & 3) == 1) return false;
  if (source != uint32_t(xenos::SourceSelect::kDMA) && source != uint32_t(xenos::SourceSelect::kAutoIndex))
    return false;
  const bool dma = source == uint32_t(xenos::SourceSelect::kDMA);
  const bool is32 = format == xenos::IndexFormat::kInt32;
  const auto endian = xenos::Endian(registers_[reg::VGT_DMA_SIZE] >> 30);
  // Auto-indexed draws have no index data in which a reset could occur, so the reset bit is
  // ignored for them.
  const bool reset_enabled = dma && ((registers_[reg::PA_SU_SC_MODE_CNTL] >> 21) & 1);
  const uint32_t reset_index = registers_[reg::VGT_MULTI_PRIM_IB_RESET_INDX] & 0xFFFFFF;
  if (dma) {
    // Sizes from guest state: in 64 bits, inside physical memory.
    const uint32_t dma_base = registers_[reg::VGT_DMA_BASE];
    // Checked before the address is translated or requested. For 16-bit indices at 0x1FFFFFFE, a
    // count of 1 ends exactly at the limit and passes, while 2 is refused.
    if (dma_base >= kPhysicalSize) return false;
    const uint32_t shift = is32 ? 2 : 1;
    // Aligns the base down to the index size: 0x1003 becomes 0x1002 for 16-bit indices and 0x1000
    // for 32-bit ones.
    result.guest_index_base = dma_base & ~((1u << shift) - 1);
    if (uint64_t{result.guest_index_base} + (uint64_t{count} << shift) > kPhysicalSize) return false;
    if (is32 && !full_32bit_indices_) return false;
  }
  // The vertex shader swaps one index at a time: 16-bit indices whose
  // endianness moves them within a word are converted instead.
  const bool shader_can_swap = is32 || endian == xenos::Endian::kNone || endian == xenos::Endian::k8in16;

  // Host primitive for the types that are drawn as they are.
  PrimitiveType host = type;
  bool convert = false;
  switch (type) {
    case PrimitiveType::kPointList:
    case PrimitiveType::kLineList:
    case PrimitiveType::kLineStrip:
    case PrimitiveType::kTriangleList:
    case PrimitiveType::kTriangleStrip:
      break;
    case PrimitiveType::kTriangleWithWFlags:
      host = PrimitiveType::kTriangleList;
      break;
    case PrimitiveType::kQuadStrip:
      // A quad strip takes its vertices in the same zigzag order as a triangle strip, so the
      // indices need no change.
      host = PrimitiveType::kTriangleStrip;
      break;
    case PrimitiveType::kTriangleFan:
      convert = convert_fans_;
      if (convert) host = PrimitiveType::kTriangleList;
      break;
    case PrimitiveType::kPolygon:
      // Polygons are always converted, whatever the host supports, and share the fan code in
      // ConvertIndices.
      convert = true;
      host = PrimitiveType::kTriangleList;
      break;
    case PrimitiveType::kLineLoop:
      convert = convert_loops_;
      if (convert) host = PrimitiveType::kLineStrip;
      break;
    case PrimitiveType::kQuadList:
      convert = convert_quads_;
      if (convert) host = PrimitiveType::kTriangleList;
      break;
    case PrimitiveType::kRectangleList: {
      // Leftover vertices are dropped: a count of 7 gives 2 rectangles and 12 host indices. The
      // 16-bit built-in buffer holds only kBuiltinQuadCount rectangles, so a larger draw is
      // refused.
      const uint32_t rectangles = count / 3;
      if (rectangles > kBuiltinQuadCount) return false;
      result.host_primitive_type = PrimitiveType::kTriangleList;
      result.host_vertex_shader_type = HostVertexShaderType::kRectangleListAsTriangleStrip;
      result.host_draw_vertex_count = rectangles * 6;
      result.host_index_format = xenos::IndexFormat::kInt16;
      result.host_index_buffer_handle = kBuiltinRectanglesOffset;
      if (dma) {
        result.index_buffer_type = kHostBuiltinForDMA;
        result.host_shader_index_endian = endian;
        // The host draws with the built-in indices, but the guest's are still needed in shared
        // memory, so their range is requested unless the caller already did so.
        if (!requested_ahead && count &&
            !shared_memory_.RequestRange(result.guest_index_base, count << (is32 ? 2 : 1)))
          return false;
      } else {
        result.index_buffer_type = kHostBuiltinForAuto;
      }
      return true;
    }
    default:
      return false;
  }
  result.host_primitive_type = host;
  // Comes after the switch so that an unsupported type is refused even when it has no vertices.
  if (count == 0) return true;

  // Auto-indexed quad lists use the built-in quads while they last.
  if (convert && !dma && type == PrimitiveType::kQuadList && count / 4 <= kBuiltinQuadCount) {
    result.index_buffer_type = kHostBuiltinForAuto;
    result.host_index_format = xenos::IndexFormat::kInt16;
    result.host_index_buffer_handle = kBuiltinQuadsOffset;
    // Divides before multiplying, so an incomplete last quad is dropped: 10 vertices give 2 quads
    // and 12 indices.
    result.host_draw_vertex_count = count / 4 * 6;
    return true;
  }
  if (!dma && !convert) {
    // An odd last vertex of a quad strip completes no quad, but drawn as a triangle strip it would
    // add a triangle; 7 becomes 6.
    result.host_draw_vertex_count = type == PrimitiveType::kQuadStrip ? count & ~1u : count;
    return true;
  }
  if (dma && !shader_can_swap) convert = true;
  if (dma && !convert && reset_enabled) {
    // A reset the host cannot take: a list (the host restarts strips only),
    // or a strip whose reset index is not the all-ones 16-bit one. Only when
    // the indices really hold it.
    const bool host_restarts = IsStrip(type) && !is32 && reset_index == 0xFFFF;
    if (!host_restarts) {
      const uint8_t* guest = memory_.TranslatePhysical(result.guest_index_base);
      // Stops at the first reset found. A draw that enables reset but never uses it keeps the
      // guest's buffer and costs only this scan.
      for (uint32_t i = 0; i < count && !convert; ++i) convert = ReadIndex(guest, i, is32, endian) == reset_index;
    } else {
      // Swapping the bytes of 0xFFFF leaves it unchanged, so the host recognises the reset in
      // unswapped guest memory.
      result.host_primitive_reset_enabled = true;
    }
  }
  if (!convert) {
    result.index_buffer_type = kGuestDMA;
    result.host_index_format = format;
    result.host_shader_index_endian = endian;
    result.host_draw_vertex_count = type == PrimitiveType::kQuadStrip ? count & ~1u : count;
    // Only draws that use guest memory on the host need this; ConvertIndices reads the indices
    // through the CPU mapping instead.
    if (!requested_ahead && !shared_memory_.RequestRange(result.guest_index_base, count << (is32 ? 2 : 1)))
      return false;
    return true;
  }
  return ConvertIndices(result, type, count, dma, format, endian, reset_enabled, reset_index);
}

// Rewrites the draw as a plain index list in host byte order: look in this frame's map, decode the
// guest's indices, emit them segment by segment, choose the output width, then copy into a host
// buffer. For auto-indexed draws the index is just the vertex number.
bool PrimitiveProcessor::ConvertIndices(ProcessingResult& result, PrimitiveType type, uint32_t count, bool dma,
                                        xenos::IndexFormat guest_format, xenos::Endian endian, bool reset_enabled,
                                        uint32_t reset_index) {
  const bool is32 = guest_format == xenos::IndexFormat::kInt32;
  const uint8_t* guest = dma ? memory_.TranslatePhysical(result.guest_index_base) : nullptr;
  ConvertedKey key{};
  key.guest_base = dma ? result.guest_index_base : 0;
  key.count = count;
  // The type takes the low 6 bits, then bit 8 holds the index size, bits 9 and 10 the endianness,
  // bit 11 reset and bit 12 DMA, so the fields cannot overlap.
  key.type_format_endian_reset = uint32_t(type) | (uint32_t(is32) << 8) | (uint32_t(endian) << 9) |
                                 (uint32_t(reset_enabled) << 11) | (uint32_t(dma) << 12);
  // Zero while reset is off, so a stale register value does not split otherwise equal draws.
  key.reset_index = reset_enabled ? reset_index : 0;
  // The guest may put new indices at the same address within a frame, so the contents are part of
  // the key. They are compared by this hash alone, not byte by byte.
  key.data_hash = dma ? fsv::Xxh3(guest, size_t{count} << (is32 ? 2 : 1)) : 0;
  if (auto it = converted_this_frame_.find(key); it != converted_this_frame_.end()) {
    result.index_buffer_type = kHostConverted;
    result.host_index_buffer_handle = it->second.handle;
    result.host_draw_vertex_count = it->second.host_count;
    result.host_index_format = it->second.format;
    result.host_primitive_reset_enabled = it->second.reset;
    // The map entry does not hold the closing index, so it is read again from the first guest
    // index.
    if (type == PrimitiveType::kLineLoop && count) result.line_loop_closing_index = dma ? ReadIndex(guest, 0, is32, endian) : 0;
    return true;
  }

  // Segments between resets, in host order.
  std::vector<uint32_t>& out = scratch_;
  // Clearing keeps the capacity, so later conversions seldom allocate.
  out.clear();
  bool markers = false;  // the output holds restart markers
  // The guest's indices in host order, read once.
  std::vector<uint32_t>& in = decoded_;
  if (dma) {
    // Resized before the lambda below is used, since it reads in[i] for DMA draws.
    in.resize(count);
    for (uint32_t i = 0; i < count; ++i) in[i] = ReadIndex(guest, i, is32, endian);
  }
  auto index = [&](uint32_t i) { return dma ? in[i] : i; };
  uint32_t first_index = count ? index(0) : 0;
  const bool loop_with_resets = type == PrimitiveType::kLineLoop && reset_enabled;
  uint32_t start = 0;
  // Each pass handles one segment from start up to, not including, end. With 7 indices and a reset
  // at position 3, the segments are 0 to 2 and 4 to 6. A reset in the last position leaves start
  // equal to count, which gives an empty segment that emits nothing.
  while (start <= count) {
    uint32_t end = start;
    if (reset_enabled)
      while (end < count && index(end) != reset_index) ++end;
    else
      end = count;
    const uint32_t n = end - start;
    switch (type) {
      case PrimitiveType::kTriangleFan:
      case PrimitiveType::kPolygon:
        // Writing the bound as i + 1 < n avoids the wrap that n - 1 would have for an empty
        // segment. Five vertices give the triangles 0 1 2, 0 2 3 and 0 3 4.
        for (uint32_t i = 1; i + 1 < n; ++i) {
          out.push_back(index(start));
          out.push_back(index(start + i));
          out.push_back(index(start + i + 1));
        }
        break;
      case PrimitiveType::kLineLoop:
        // A single vertex has no line to draw or close.
        if (n < 2) break;
        if (loop_with_resets) {
          // Separate loops as a line list: no restart needed.
          for (uint32_t i = 0; i < n; ++i) {
            out.push_back(index(start + i));
            // The modulo closes the loop: vertices a, b, c give a b, b c, c a.
            out.push_back(index(start + (i + 1) % n));
          }
        } else {
          // Without resets the loop is one strip that ends on its first vertex: a, b, c gives a,
          // b, c, a.
          for (uint32_t i = 0; i < n; ++i) out.push_back(index(start + i));
          out.push_back(index(start));
        }
        break;
      case PrimitiveType::kQuadList:
        // An incomplete quad at the end of a segment is dropped, and the next segment starts again
        // on a quad boundary.
        for (uint32_t q = 0; q + 4 <= n; q += 4) {
          const uint32_t a = index(start + q), b = index(start + q + 1), c = index(start + q + 2),
                         d = index(start + q + 3);
          out.insert(out.end(), {a, b, c, a, c, d});
        }
        break;
      case PrimitiveType::kPointList:
      case PrimitiveType::kLineList:
      case PrimitiveType::kTriangleList:
      case PrimitiveType::kTriangleWithWFlags: {
        const uint32_t size = type == PrimitiveType::kPointList ? 1 : (type == PrimitiveType::kLineList ? 2 : 3);
        // Whole primitives only: a reset drops the one it cut.
        for (uint32_t i = 0; i + size <= n; i += size)
          for (uint32_t k = 0; k < size; ++k) out.push_back(index(start + i + k));
        break;
      }
      default:  // strips: restart markers between the segments
        // Empty segments, as between two resets in a row, are skipped, so no marker is written at
        // the start or twice in a row.
        if (n == 0) break;
        if (!out.empty()) {
          out.push_back(kRestart32);
          markers = true;
        }
        for (uint32_t i = 0; i < n; ++i) out.push_back(index(start + i));
        break;
    }
    if (!reset_enabled) break;
    // Skips the reset index itself, so it never reaches the output.
    start = end + 1;
  }
  if (loop_with_resets) result.host_primitive_type = PrimitiveType::kLineList;

  // 16-bit output unless a value (or the restart marker) needs 32 bits.
  uint32_t largest = 0;
  // Markers are left out of the maximum, since they widen the output through their own flag.
  for (uint32_t v : out)
    if (v != kRestart32) largest = std::max(largest, v);
  const bool out32 = markers || largest > 0xFFFF || (is32 && dma);
  const auto out_format = out32 ? xenos::IndexFormat::kInt32 : xenos::IndexFormat::kInt16;
  // Process has already refused 32-bit guest indices on such a host, so this stops strips that
  // need restart markers.
  if (out32 && !full_32bit_indices_) return false;
  result.index_buffer_type = kHostConverted;
  result.host_index_format = out_format;
  result.host_shader_index_endian = xenos::Endian::kNone;
  result.host_primitive_reset_enabled = markers;
  result.host_draw_vertex_count = static_cast<uint32_t>(out.size());
  if (type == PrimitiveType::kLineLoop) result.line_loop_closing_index = first_index;
  // Every segment may have been too short to draw anything. That is a success with a count of 0,
  // and no buffer is requested.
  if (out.empty()) return true;
  size_t handle = 0;
  void* p = RequestHostConvertedIndexBufferForCurrentFrame(out_format, static_cast<uint32_t>(out.size()), dma,
                                                           result.guest_index_base, handle);
  if (!p) return false;
  if (out32) {
    std::memcpy(p, out.data(), out.size() * 4);
  } else {
    auto* o = static_cast<uint16_t*>(p);
    // No value is cut here: anything above 0xFFFF, or a marker, would have selected 32-bit output.
    for (size_t i = 0; i < out.size(); ++i) o[i] = static_cast<uint16_t>(out[i]);
  }
  result.host_index_buffer_handle = handle;
  // Recorded only once the data is written; a failed request returns earlier, so a later draw with
  // the same key tries again.
  converted_this_frame_[key] = {handle, result.host_draw_vertex_count, out_format, markers};
  return true;
}

}  // namespace rex::graphics
