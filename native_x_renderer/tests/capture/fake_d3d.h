// A fake guest Direct3D device for the capture tests: a device structure in
// guest memory laid out as the game's renderer profile says, a command buffer
// in physical memory, and host functions that stand in for the game's
// recompiled D3D functions and write PM4 packets the way the console's library
// does. The wrappers are registered at this game's guest addresses in a small
// function table, and the tests call the D3D functions through it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "call_table.h"
#include "fsv/endian.h"
#include "native_x_renderer.h"
#include "profile.h"
#include "renderer_profile.h"
#include "rex/memory.h"
#include "rex/ppc/context.h"

namespace fake {

// This game's profile: the main program's own record, copied so that a test
// may change a field.
inline native_x_renderer::Profile GameProfile() { return fsvelvetine::RendererProfile(); }

// PM4 packet headers.
inline uint32_t Type0(uint32_t reg, uint32_t count, bool one = false) {
  return ((count - 1) << 16) | (one ? 0x8000u : 0u) | (reg & 0x7FFF);
}
inline uint32_t Type3(uint32_t opcode, uint32_t count, bool predicated = false) {
  return 0xC0000000u | ((count - 1) << 16) | (opcode << 8) | (predicated ? 1u : 0u);
}

// Guest memory of its own, or the memory a test's kernel state already uses
// (the renderer reads guest memory through the kernel state).
class Guest {
 public:
  Guest() : owned_(std::make_unique<rex::memory::Memory>()), memory(*owned_), base(memory.virtual_membase()) {}
  explicit Guest(rex::memory::Memory& shared) : memory(shared), base(memory.virtual_membase()) {}

 private:
  std::unique_ptr<rex::memory::Memory> owned_;

 public:
  rex::memory::Memory& memory;
  uint8_t* base;

  uint8_t* Host(uint32_t guest) { return base + rex::memory::HostOffset(guest); }
  uint32_t Word(uint32_t guest) { return fsv::LoadBE<uint32_t>(Host(guest)); }
  void SetWord(uint32_t guest, uint32_t v) { fsv::StoreBE<uint32_t>(Host(guest), v); }
  uint64_t Dword(uint32_t guest) { return fsv::LoadBE<uint64_t>(Host(guest)); }
  void SetDword(uint32_t guest, uint64_t v) { fsv::StoreBE<uint64_t>(Host(guest), v); }
  void SetWords(uint32_t guest, const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) SetWord(guest + 4 * static_cast<uint32_t>(i), words[i]);
  }
  void SetWords(uint32_t guest, const std::vector<uint32_t>& words) {
    SetWords(guest, words.data(), words.size());
  }
};

// The device and its command buffer, and the D3D functions that write it.
class Device {
 public:
  explicit Device(Guest& guest, const native_x_renderer::Profile& profile)
      : g(guest), p(profile) {
    address = g.memory.AllocVirtual(0x4000);
    cb_start = g.memory.AllocPhysical(kCommandBufferBytes);
    SetWritePointer(cb_start);
    scratch = g.memory.AllocPhysical(kScratchBytes);
  }

  // Room for whole frames: a 1280x720 front buffer and its textures, shaders
  // and vertices.
  static constexpr uint32_t kCommandBufferBytes = 0x200000;
  static constexpr uint32_t kScratchBytes = 0x1000000;

  Guest& g;
  const native_x_renderer::Profile& p;
  uint32_t address = 0;
  uint32_t cb_start = 0;
  uint32_t scratch = 0;  // physical-view memory for shaders, vertices, objects
  uint32_t scratch_used = 0;

  // The next word is written at this guest address.
  uint32_t WritePointer() { return g.Word(address + static_cast<uint32_t>(p.command_buffer_write)) + 4; }
  void SetWritePointer(uint32_t next) {
    g.SetWord(address + static_cast<uint32_t>(p.command_buffer_write), next - 4);
  }
  // Packets are written straight into the command buffer: the game's own
  // functions allocate nothing, so neither do these.
  void Emit(const uint32_t* words, size_t count) {
    uint32_t w = WritePointer();
    if (uint64_t(w) + 4 * count > uint64_t(cb_start) + kCommandBufferBytes) {
      std::fprintf(stderr, "fake::Device::Emit: the command buffer is full (Rewind between frames)\n");
      std::abort();
    }
    g.SetWords(w, words, count);
    SetWritePointer(w + 4 * static_cast<uint32_t>(count));
  }
  // Back to the start of the command buffer, as the console's ring wraps;
  // only between calls (a call's packets are read from its entry's write
  // pointer to its exit's).
  void Rewind() { SetWritePointer(cb_start); }
  void Emit(std::initializer_list<uint32_t> words) { Emit(words.begin(), words.size()); }
  void Emit(const std::vector<uint32_t>& words) { Emit(words.data(), words.size()); }
  // `bytes` of scratch, 16-byte aligned, or `alignment` when larger (a
  // texture's base is 4 KiB aligned). Running out is a fault of the test:
  // later allocations would overlap earlier ones, so it stops the program
  // with the sizes instead of going on with bogus guest memory.
  uint32_t Alloc(uint32_t bytes, uint32_t alignment = 16) {
    const uint64_t start = (uint64_t(scratch_used) + alignment - 1) & ~uint64_t(alignment - 1);
    const uint64_t end = start + ((uint64_t(bytes) + 15) & ~uint64_t(15));
    if (scratch == 0 || end > kScratchBytes) {
      std::fprintf(stderr, "fake::Device::Alloc: %u bytes do not fit: %u of %u scratch bytes used\n", bytes,
                   scratch_used, kScratchBytes);
      std::abort();
    }
    scratch_used = uint32_t(end);
    return scratch + uint32_t(start);
  }
  // Scratch allocated after a mark is given back at once (per-frame data of
  // long runs).
  uint32_t ScratchMark() const { return scratch_used; }
  void ReleaseScratch(uint32_t mark) { scratch_used = mark; }

  // A render state as the console's library sets one: kept in the device's
  // copy of its register block (where the profile places the register) and
  // written as a register at the next draw.
  void SetRegister(uint32_t reg, uint32_t value) {
    for (const native_x_renderer::RegisterBlock& b : p.register_blocks) {
      if (b.register_count && reg >= b.first_register && reg < uint32_t(b.first_register) + b.register_count) {
        g.SetWord(address + b.device_offset + 4 * (reg - b.first_register), value);
      }
    }
    dirty_registers[reg] = value;
  }
  std::map<uint32_t, uint32_t> dirty_registers;
  // RB_COPY_DEST_INFO of the next resolves (with the resolve's low flag
  // bits): its exponent bias (bits 16-21) scales the copied colour.
  uint32_t copy_dest_info = 0x00AB0000;

  // Device shadow state.
  uint32_t Field(int32_t offset) { return address + static_cast<uint32_t>(offset); }
  void MarkVsDirty(uint32_t constant) {
    uint32_t bit = constant / 4;  // 4 constants (16 registers) per bit, from the top
    uint64_t m = g.Dword(Field(p.vs_constants_dirty));
    g.SetDword(Field(p.vs_constants_dirty), m | (1ull << (63 - bit)));
  }
  void MarkFetchDirty(uint32_t slot) {
    uint64_t m = g.Dword(Field(p.fetch_constants_dirty));
    g.SetDword(Field(p.fetch_constants_dirty), m | (1ull << (p.fetch_dirty_slot0_bit - slot)));
  }

  // A surface object with the given info words and size.
  uint32_t MakeSurface(uint32_t info, uint32_t format, uint32_t width, uint32_t height) {
    uint32_t s = Alloc(0x40);
    g.SetWord(s + p.surface_info, info);
    g.SetWord(s + p.surface_color_depth_info, format);
    g.SetWord(s + p.surface_size, ((width - 1) << p.surface_width_shift) | ((height - 1) << p.surface_height_shift));
    return s;
  }
  uint32_t MakeTexture(const uint32_t fetch[6]) {
    uint32_t t = Alloc(0x40);
    for (int i = 0; i < 6; ++i) g.SetWord(t + p.texture_fetch_constant + 4 * i, fetch[i]);
    return t;
  }
};

// The fake D3D: every function is a host function of the recompiled kind.
// The current device and its state live here so the host functions find them.
struct D3D {
  static Device* dev;

  static void SetRenderTarget(PPCContext& ctx, uint8_t*) {
    uint32_t index = ctx.r[4].u32, surface = ctx.r[5].u32;
    dev->g.SetWord(dev->Field(dev->p.render_targets) + 4 * index, surface);
    if (index == 0 && surface) {
      uint32_t info = dev->g.Word(surface + dev->p.surface_info);
      uint32_t color = dev->g.Word(surface + dev->p.surface_color_depth_info);
      // The device keeps its copy of RB_SURFACE_INFO and RB_COLOR_INFO and
      // writes them to the command buffer.
      dev->g.SetWord(dev->address + 0x2880, info);
      dev->g.SetWord(dev->address + 0x2884, color);
      dev->Emit({Type0(0x2000, 2), info, color});
    }
  }
  static void SetDepthStencilSurface(PPCContext& ctx, uint8_t*) {
    uint32_t surface = ctx.r[4].u32;
    dev->g.SetWord(dev->Field(dev->p.depth_stencil), surface);
    uint32_t depth = surface ? dev->g.Word(surface + dev->p.surface_color_depth_info) : 0;
    dev->g.SetWord(dev->address + 0x2888, depth);
    dev->Emit({Type0(0x2002, 1), depth});
  }
  static void SetViewport(PPCContext& ctx, uint8_t*) {
    uint32_t vp = ctx.r[4].u32;
    // PA_CL_VPORT_XSCALE..ZOFFSET: kept by the device (block 0x2100) and written.
    uint32_t words[7] = {Type0(0x210F, 6)};
    for (int i = 0; i < 6; ++i) {
      uint32_t v = dev->g.Word(vp + 4 * i);
      dev->g.SetWord(dev->address + 0x28CC + 4 * (0x0F + i), v);
      words[1 + i] = v;
    }
    dev->Emit(words, 7);
  }
  // An untracked register through a type-1 packet (two registers at once).
  static void SetScissorRect(PPCContext& ctx, uint8_t*) {
    uint32_t rect = ctx.r[4].u32;
    uint32_t tl = dev->g.Word(rect), br = dev->g.Word(rect + 4);
    dev->Emit({0x40000000u | (0x0F << 11) | 0x0E, tl, br});
  }
  static void SetVertexShaderConstantF(PPCContext& ctx, uint8_t*) {
    uint32_t start = ctx.r[4].u32, data = ctx.r[5].u32, count = ctx.r[6].u32;
    for (uint32_t i = 0; i < count * 4; ++i) {
      dev->g.SetWord(dev->Field(dev->p.vs_float_constants) + 16 * start + 4 * i, dev->g.Word(data + 4 * i));
    }
    for (uint32_t c = start; c < start + count; ++c) dev->MarkVsDirty(c);
  }
  static void SetTexture(PPCContext& ctx, uint8_t*) {
    uint32_t slot = ctx.r[4].u32, texture = ctx.r[5].u32;
    for (int i = 0; i < 6; ++i) {
      uint32_t v = texture ? dev->g.Word(texture + dev->p.texture_fetch_constant + 4 * i) : 0;
      dev->g.SetWord(dev->Field(dev->p.fetch_constants) + 24 * slot + 4 * i, v);
    }
    dev->MarkFetchDirty(slot);
  }
  static void SetVertexShader(PPCContext& ctx, uint8_t*) {
    dev->g.SetWord(dev->Field(dev->p.vertex_shader), ctx.r[4].u32);
    uint32_t shader = ctx.r[4].u32;  // {physical microcode address, words}
    uint32_t code = dev->g.Word(shader), words = dev->g.Word(shader + 4);
    dev->Emit({Type3(0x27, 3), (code & 0x1FFFFFFC) | 0, words, 0});
  }
  static void SetPixelShader(PPCContext& ctx, uint8_t*) {
    dev->g.SetWord(dev->Field(dev->p.pixel_shader), ctx.r[4].u32);
    uint32_t shader = ctx.r[4].u32;  // {physical microcode address, words}: loaded inline
    uint32_t code = dev->g.Word(shader), words = dev->g.Word(shader + 4);
    dev->Emit({Type3(0x2B, 2 + words), 1, words});
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t v = dev->g.Word(0xA0000000u + (code & 0x1FFFFFFF) + 4 * i);
      dev->Emit(&v, 1);
    }
  }

  // What every draw writes first: the dirty float constants and fetch slots
  // from the device's shadow copies, as the console's library flushes them.
  static void FlushDirty() {
    Device& d = *dev;
    uint64_t vs = d.g.Dword(d.Field(d.p.vs_constants_dirty));
    for (int bit = 0; bit < 64; ++bit) {
      if (!((vs << bit) >> 63)) {
        if ((vs << bit) == 0) break;  // no dirty bit left
        continue;
      }
      uint32_t packet[18] = {Type3(0x2D, 17), (0u << 16) | (16u * bit)};
      for (int i = 0; i < 16; ++i) packet[2 + i] = d.g.Word(d.Field(d.p.vs_float_constants) + 64 * bit + 4 * i);
      d.Emit(packet, 18);
    }
    d.g.SetDword(d.Field(d.p.vs_constants_dirty), 0);
    uint64_t fetch = d.g.Dword(d.Field(d.p.fetch_constants_dirty));
    for (uint32_t slot = 0; slot < 32; ++slot) {
      if (!((fetch >> (d.p.fetch_dirty_slot0_bit - slot)) & 1)) continue;
      uint32_t packet[8] = {Type3(0x2D, 7), (1u << 16) | (6 * slot)};
      for (int i = 0; i < 6; ++i) packet[2 + i] = d.g.Word(d.Field(d.p.fetch_constants) + 24 * slot + 4 * i);
      d.Emit(packet, 8);
    }
    d.g.SetDword(d.Field(d.p.fetch_constants_dirty), 0);
    for (const auto& [reg, value] : d.dirty_registers) d.Emit({Type0(reg, 1), value});
    d.dirty_registers.clear();
  }
  static void DrawIndexedVertices(PPCContext& ctx, uint8_t*) {
    FlushDirty();
    uint32_t prim = ctx.r[4].u32, count = ctx.r[7].u32;
    uint32_t ib = dev->g.Word(dev->Field(dev->p.index_buffer));
    // 16-bit indices, big-endian (swap 8-in-16).
    dev->Emit({Type3(0x22, 4), 0, (count << 16) | prim, ib, count | (1u << 30)});
  }
  static void DrawVertices(PPCContext& ctx, uint8_t*) {
    FlushDirty();
    uint32_t prim = ctx.r[4].u32, count = ctx.r[6].u32;
    dev->Emit({Type3(0x36, 1), (count << 16) | 0x80 | prim});
  }
  // Vertex data copied into physical memory and fetched through slot 31's
  // vertex fetch constant 95 (SHADER_CONSTANT_FETCH_31_4 and _5), its words
  // big-endian (endian swap 8-in-32).
  static void DrawVerticesUP(PPCContext& ctx, uint8_t*) {
    FlushDirty();
    uint32_t prim = ctx.r[4].u32, count = ctx.r[5].u32, data = ctx.r[6].u32, stride = ctx.r[7].u32;
    uint32_t bytes = count * stride;
    uint32_t copy = dev->Alloc(bytes);
    std::memcpy(dev->g.Host(copy), dev->g.Host(data), bytes);
    uint32_t physical = copy & 0x1FFFFFFF;
    dev->Emit({Type3(0x2D, 3), (1u << 16) | 190, physical | 3, (bytes & ~3u) | 2});
    dev->Emit({Type3(0x36, 1), (count << 16) | 0x80 | prim});
  }
  static void ClearF(PPCContext& ctx, uint8_t*) {
    uint32_t flags = ctx.r[4].u32;
    dev->Emit({Type0(0x231E, 1), 0x11223344, Type3(0x46, 1), flags});
  }
  static void Clear(PPCContext& ctx, uint8_t* base);  // calls ClearF through the table
  static void Resolve(PPCContext& ctx, uint8_t*) {
    uint32_t flags = ctx.r[4].u32;
    uint32_t dest = ctx.r[6].u32;
    if (dest) dev->Emit({Type0(0x231B, 1), dev->copy_dest_info | (flags & 0xFF)});
    dev->Emit({Type0(0x231D, 1), 0xFFFFFF5A, Type3(0x46, 1), 0x3});
  }
  // The console's BeginTiling clears the first tile through ClearF when asked.
  static void BeginTiling(PPCContext& ctx, uint8_t* base);
  static void EndTiling(PPCContext& ctx, uint8_t*) {
    if (ctx.r[6].u32) dev->Emit({Type0(0x231B, 1), 0x00CD0001});
    dev->Emit({Type3(0x46, 1), 0x4});
  }
  static void SetPredication(PPCContext&, uint8_t*) {}
  static void QueryIssue(PPCContext& ctx, uint8_t*) {
    uint32_t query = ctx.r[3].u32;
    uint32_t sample_address = dev->g.Word(query);
    uint32_t predicated = dev->g.Word(query + 4);
    if (sample_address) dev->Emit({Type0(0x2325, 1), sample_address});
    if (predicated) dev->Emit({Type3(0x2D, 2, true), (4u << 16) | 0x325, predicated});
    if (sample_address || predicated) dev->Emit({Type3(0x5B, 1), 0});
  }
  static void Swap(PPCContext&, uint8_t*) { dev->Emit({Type3(0x64, 1), 0}); }
  static void Present(PPCContext& ctx, uint8_t* base);  // calls Swap through the table
  static void KickSegment(PPCContext&, uint8_t*) {}
  static void NewSegment(PPCContext&, uint8_t*) { dev->Emit({Type3(0x10, 2), 0x5E6, 0x5E6}); }
  static void Nothing(PPCContext&, uint8_t*) {}
};
inline Device* D3D::dev = nullptr;

// The function table: the wrappers at this game's guest addresses.
class FunctionTable {
 public:
  void Register(uint32_t guest, rex::GuestFunction f) { table_[guest] = f; }
  rex::GuestFunction Find(uint32_t guest) const {
    auto it = table_.find(guest);
    return it == table_.end() ? nullptr : it->second;
  }
  // Calls the function at a guest address as an indirect guest call would.
  void Call(uint32_t guest, PPCContext& ctx, uint8_t* base) const { Find(guest)(ctx, base); }

 private:
  std::map<uint32_t, rex::GuestFunction> table_;
};

FunctionTable& Table();

// Guest addresses of the calls.
uint32_t AddressOf(uint8_t id);

inline void D3D::Clear(PPCContext& ctx, uint8_t* base) {
  // The console's Clear turns into ClearF (flags, rect, color) with the
  // same device: a nested intercepted call.
  uint64_t saved[8];
  for (int i = 0; i < 8; ++i) saved[i] = ctx.r[3 + i].u64;
  ctx.r[4].u64 = saved[3];  // flags
  ctx.r[5].u64 = 0;         // rect
  ctx.r[6].u64 = saved[4];  // color
  ctx.r[8].u64 = saved[6];  // stencil (f1 keeps its register place)
  Table().Call(AddressOf(native_x_renderer::kClearF), ctx, base);
  for (int i = 0; i < 8; ++i) ctx.r[3 + i].u64 = saved[i];
}

inline void D3D::BeginTiling(PPCContext& ctx, uint8_t* base) {
  dev->Emit({Type3(0x10, 1), 0xBEEF});
  if (ctx.r[4].u32 == 0) return;
  uint64_t saved[8];
  for (int i = 0; i < 8; ++i) saved[i] = ctx.r[3 + i].u64;
  ctx.r[5].u64 = 0;         // rect
  ctx.r[6].u64 = saved[4];  // color
  Table().Call(AddressOf(native_x_renderer::kClearF), ctx, base);
  for (int i = 0; i < 8; ++i) ctx.r[3 + i].u64 = saved[i];
}

inline void D3D::Present(PPCContext& ctx, uint8_t* base) {
  Table().Call(AddressOf(native_x_renderer::kSwap), ctx, base);
}

// Registers every wrapper of this game at its guest address.
void RegisterWrappers();

}  // namespace fake
