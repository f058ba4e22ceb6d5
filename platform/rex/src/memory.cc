#include "rex/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "rex/logging.h"

namespace rex::memory {
namespace {
constexpr uint64_t kAddressSpace = 0x100000000ull;
constexpr uint64_t kOverhang = 0x10000ull;  // the shifted view runs 0x1000 past 4 GiB
constexpr uint64_t kVirtualEnd = 0xA0000000ull;
}  // namespace

Memory::Memory() {
  reserved_ = kAddressSpace + kOverhang;
  void* p = ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    REX_LOG_ERROR("core", "guest memory: cannot reserve 4 GiB");
    return;
  }
  auto* base = static_cast<uint8_t*>(p);
  if (::mmap(base, kVirtualEnd, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
    ::munmap(base, reserved_);
    return;
  }
  physical_fd_ = ::memfd_create("guest-physical", MFD_CLOEXEC);
  const uint64_t physical_bytes = kPhysicalSize + 0x1000ull;
  if (physical_fd_ < 0 || ::ftruncate(physical_fd_, static_cast<off_t>(physical_bytes)) != 0) {
    REX_LOG_ERROR("core", "guest memory: cannot create physical memory");
    ::munmap(base, reserved_);
    return;
  }
  const uint64_t views[] = {0xA0000000ull, 0xC0000000ull, 0xE0000000ull};
  for (uint64_t view : views) {
    uint64_t length = view == 0xE0000000ull ? physical_bytes : kPhysicalSize;
    if (::mmap(base + view, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, physical_fd_, 0) == MAP_FAILED) {
      REX_LOG_ERROR("core", "guest memory: cannot map the physical view at {:#x}", view);
      ::munmap(base, reserved_);
      ::close(physical_fd_);
      physical_fd_ = -1;
      return;
    }
  }
  base_ = base;
}

Memory::~Memory() {
  if (base_) ::munmap(base_, reserved_);
  if (physical_fd_ >= 0) ::close(physical_fd_);
}

bool Memory::ContainsHost(const void* host, size_t size) const {
  auto p = reinterpret_cast<uintptr_t>(host);
  auto b = reinterpret_cast<uintptr_t>(base_);
  return base_ && p >= b && size <= reserved_ && p - b <= reserved_ - size;
}

size_t Memory::AddInvalidationCallback(InvalidationCallback callback) {
  std::lock_guard lock(mutex_);
  size_t id = next_callback_id_++;
  callbacks_.emplace_back(id, std::move(callback));
  return id;
}

void Memory::RemoveInvalidationCallback(size_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(callbacks_, [id](const auto& c) { return c.first == id; });
}

void Memory::InvalidatePhysical(uint32_t physical, uint32_t length) {
  std::vector<InvalidationCallback> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : callbacks_) copy.push_back(c.second);
  }
  for (auto& c : copy) c(physical, length);
}

uint32_t Memory::AllocVirtual(uint32_t size, uint32_t alignment) {
  std::lock_guard lock(mutex_);
  uint32_t a = (next_virtual_ + alignment - 1) & ~(alignment - 1);
  if (static_cast<uint64_t>(a) + size > 0x80000000ull) return 0;
  next_virtual_ = a + size;
  return a;
}

uint32_t Memory::AllocPhysical(uint32_t size, uint32_t alignment) {
  std::lock_guard lock(mutex_);
  uint32_t a = (next_physical_ + alignment - 1) & ~(alignment - 1);
  if (static_cast<uint64_t>(a) + size > kPhysicalSize) return 0;
  next_physical_ = a + size;
  return 0xA0000000u + a;
}

}  // namespace rex::memory
