/*
 * Hashes what an ImGui frame would draw into one 64-bit number, so two frames can be compared
 * without keeping their data. FrameSignature feeds the display rectangle, vertices, indices and
 * commands through one Mixer, whose result depends on the order of the words.
 */
#include "launcher/ui/frame_signature.h"

#include <cstring>

namespace launcher::ui {
namespace {

// Eight bytes at a time, mixed as in the 64-bit finaliser of MurmurHash3.
struct Mixer {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  void Word(uint64_t w) {
    w *= 0xFF51AFD7ED558CCDull;
    w ^= w >> 33;
    h ^= w;
    h = (h << 27 | h >> 37) * 0xC4CEB9FE1A85EC53ull + 0x52DCE729;
  }
  void Bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (; n >= 8; n -= 8, b += 8) {
      uint64_t w;
      std::memcpy(&w, b, 8);
      Word(w);
    }
    // At most 7 bytes remain, which leaves the top byte for their count: 3 left over puts 3 there,
    // telling a short tail from one padded with zeros.
    uint64_t tail = n;
    std::memcpy(&tail, b, n);
    Word(tail ^ (uint64_t{n} << 56));
  }
  // Takes the bit pattern, so 0.0 and -0.0 count as different.
  void Float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Word(u);
  }
};

}  // namespace

uint64_t FrameSignature(const ImDrawData& data) {
  Mixer m;
  m.Float(data.DisplayPos.x);
  m.Float(data.DisplayPos.y);
  m.Float(data.DisplaySize.x);
  m.Float(data.DisplaySize.y);
  m.Word(static_cast<uint64_t>(data.CmdListsCount));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList* list = data.CmdLists[i];
    m.Bytes(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    m.Bytes(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      m.Float(cmd.ClipRect.x);
      m.Float(cmd.ClipRect.y);
      m.Float(cmd.ClipRect.z);
      m.Float(cmd.ClipRect.w);
      m.Word(reinterpret_cast<uintptr_t>(cmd.TextureId));
      // Both offsets are 32 bits wide and share one word.
      m.Word(uint64_t{cmd.VtxOffset} << 32 | cmd.IdxOffset);
      m.Word(cmd.ElemCount);
      // A callback draws what the data does not show: never the same.
      if (cmd.UserCallback) m.Word(reinterpret_cast<uintptr_t>(&cmd) ^ static_cast<uint64_t>(ImGui::GetFrameCount()));
    }
  }
  return m.h;
}

}  // namespace launcher::ui
