// Object motion: finds, for a draw of the main 3D view, the same draw
// in the last frame, so that an object that moves on its own can be drawn a
// second time from both frames' constants into the motion-vector target.
// Draws are matched by a key (vertex shader, first vertex address, index
// base, count, index type) and then by the float constants that belong to
// the object; registers the whole view shares (its camera, its lights) are
// left out of the comparison, learnt frame by frame.
//
// Threads: the renderer thread only.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

namespace native_x_renderer {

class ObjectMotion {
 public:
  static constexpr uint32_t kSharedLogLimit = 8;

  // Last frame's constants (four floats per position) of the same draw when
  // it moved; null with `last` set when a last-frame draw had identical object
  // constants; null with `last` null when no draw matched.
  const float* Match(uint64_t key, const float* values, const uint8_t* registers, uint32_t count,
                     const float** last);
  // Whether every compared range of the last Match is byte-equal between the
  // two lists outside positions [first, end).
  bool SameOutside(const float* values, const float* last, uint32_t first, uint32_t end) const;
  // Learns the shared registers of this frame (logging a changed set at most
  // kSharedLogLimit times per run), indexes this frame's draws and turns the
  // frame over.
  void EndFrame();

  // Counters for the statistics, taken and reset.
  uint32_t TakeFoundInLastFrame();
  uint32_t TakeMoved();

  const std::bitset<256>& shared() const { return shared_; }
  uint32_t shared_logs() const { return shared_logs_; }

 private:
  struct DrawRecord {
    uint64_t key;
    uint32_t offset;  // in floats
    uint32_t count;
  };
  struct IndexEntry {
    uint64_t key;
    uint32_t draw;
  };
  struct Frame {
    std::vector<DrawRecord> draws;
    std::vector<float> pool;
    std::vector<IndexEntry> index;
    void Clear() {
      draws.clear();
      pool.clear();
      index.clear();
    }
  };
  struct Range {
    uint32_t first;
    uint32_t end;
  };

  bool RangesEqual(const float* a, const float* b) const;

  Frame frames_[2];
  uint32_t current_ = 0;
  std::vector<Range> compared_;
  std::bitset<256> shared_;
  float first_value_[256][4] = {};
  uint32_t uses_[256] = {};
  std::bitset<256> varying_;
  uint32_t matches_asked_ = 0;
  uint32_t found_in_last_frame_ = 0;
  uint32_t moved_ = 0;
  uint32_t shared_logs_ = 0;
};

}  // namespace native_x_renderer
