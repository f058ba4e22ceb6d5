/*
 * Hands the primitive processor CPU space for converted indices and copies what is written there
 * to a GPU index buffer of the same size, so a byte offset means the same place in both. Within a
 * frame used_ only grows and flushed_ trails it, marking the part already uploaded. A draw
 * requests space, writes its indices, flushes, then draws; the frame's end rewinds both marks and
 * voids the handles.
 */
#include "primitives/primitives.h"

#include <cstring>

#include "guest_memory/guest_memory.h"
#include "record_queue.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

Primitives::Primitives(const rex::graphics::RegisterFile& registers, rex::memory::Memory& memory,
                       GuestMemory& guest_memory, IRenderDevice* device, RecordQueue& queue)
    : PrimitiveProcessor(registers, memory, guest_memory), device_(device), queue_(queue) {}

Primitives::~Primitives() {
  ShutdownCommon();
  // Recorded uploads point at the converted-index buffer.
  queue_.Flush();
  handle_offsets_.clear();
  array_.reset();
  converted_.Release();
  builtin_.Release();
}

bool Primitives::Initialize() {
  // Only full 32-bit indices are the host's: fans, loops and quad lists are
  // converted by the base class.
  if (!InitializeCommon(true, false, false, false, false, false)) return false;
  BufferDesc desc;
  desc.Name = "RizoreZAzazided converted indices";
  desc.Size = kConvertedBytesPerFrame;
  desc.BindFlags = BIND_INDEX_BUFFER;
  desc.Usage = USAGE_DEFAULT;
  desc.CPUAccessFlags = CPU_ACCESS_NONE;
  desc.Mode = BUFFER_MODE_UNDEFINED;
  desc.ImmediateContextMask = 1;
  converted_.Release();
  if (device_) device_->CreateBuffer(desc, nullptr, &converted_);
  // Zeroed at creation, because a flush uploads whole ranges, including alignment gaps that no
  // index was written to.
  array_.reset(new uint8_t[kConvertedBytesPerFrame]());
  return converted_ != nullptr;
}

bool Primitives::CreateBuiltinIndexBuffer(size_t size_bytes, std::function<void(void*)> fill) {
  // An immutable buffer takes its contents at creation, so the pattern is filled in first.
  std::vector<uint8_t> block(size_bytes, 0);
  fill(block.data());
  BufferDesc desc;
  desc.Name = "RizoreZAzazided built-in indices";
  desc.Size = size_bytes;
  desc.BindFlags = BIND_INDEX_BUFFER;
  desc.Usage = USAGE_IMMUTABLE;
  desc.CPUAccessFlags = CPU_ACCESS_NONE;
  desc.ImmediateContextMask = 1;
  const BufferData data(block.data(), size_bytes);
  builtin_.Release();
  if (device_) device_->CreateBuffer(desc, &data, &builtin_);
  return builtin_ != nullptr;
}

void* Primitives::RequestHostConvertedIndexBufferForCurrentFrame(rex::graphics::xenos::IndexFormat format,
                                                                 uint32_t index_count, bool coalign,
                                                                 uint32_t coalign_address, size_t& handle) {
  // 64-bit arithmetic keeps a huge count from wrapping past the limit check: 0x40000000 four-byte
  // indices would come to 0 in 32 bits. Co-alignment reserves 16 bytes for a shift of at most 15.
  const uint64_t bytes = uint64_t{index_count} * (format == rex::graphics::xenos::IndexFormat::kInt16 ? 2 : 4) +
                         (coalign ? 16 : 0);
  // Rounds up to a multiple of 4: after five 16-bit indices used_ is 10 and the next block starts
  // at 12.
  const uint64_t start = (uint64_t{used_} + 3) & ~uint64_t{3};
  if (!array_ || start + bytes > kConvertedBytesPerFrame) {
    // Said once, with the count, at the frame's end.
    ++refused_this_frame_;
    return nullptr;
  }
  used_ = static_cast<uint32_t>(start + bytes);
  handle = handle_offsets_.size();
  uint8_t* pointer = array_.get() + start;
  if (coalign) {
    // The pointer's lowest four bits equal the guest address's.
    pointer += (coalign_address - reinterpret_cast<uintptr_t>(pointer)) & 15;
  }
  // Stored after the shift: a block at an address ending in 4, for a guest address ending in 0xC,
  // moves 8 bytes, and the draw has to start there.
  handle_offsets_.push_back(static_cast<uint64_t>(pointer - array_.get()));
  return pointer;
}

bool Primitives::FlushConvertedIndices() {
  if (flushed_ >= used_ || !converted_) return false;
  const uint32_t offset = flushed_, size = used_ - flushed_;
  IBuffer* buffer = converted_;
  if (queue_.recording() && !RecordQueue::OnRecordThread()) {
    // The recorded upload may run after a new frame has overwritten the array, so it carries its
    // own copy. The raw buffer pointer relies on the destructor flushing the queue before it
    // releases converted_.
    const void* copy = queue_.CopyData(array_.get() + offset, size);
    queue_.Record([buffer, offset, size, copy](IDeviceContext* context) {
      context->UpdateBuffer(buffer, offset, size, copy, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    });
  } else if (IDeviceContext* context = queue_.context()) {
    context->UpdateBuffer(buffer, offset, size, array_.get() + offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  flushed_ = used_;
  return true;
}

void Primitives::EndFrame() {
  PrimitiveProcessor::EndFrame();
  if (refused_this_frame_) {
    CORE_LOG_ERROR("[native_x_renderer] converted indices: the frame needs more than {} MB ({} draws not drawn)",
                   kConvertedBytesPerFrame >> 20, refused_this_frame_);
  }
  refused_this_frame_ = 0;
  used_ = 0;
  flushed_ = 0;
  handle_offsets_.clear();
}

}  // namespace native_x_renderer
