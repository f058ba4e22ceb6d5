/*
 * Pairs each draw with its counterpart in the previous frame by key and nearest constants. Two
 * frame buffers take turns: Match appends to the current one and searches the other, whose index
 * EndFrame sorted. EndFrame also decides from the usage counts which registers the next frame's
 * comparisons leave out. SameOutside relies on the ranges of the latest Match, and pointers from
 * Match last until EndFrame clears the buffer they point into.
 */
#include "motion/object_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "rex/logging.h"

namespace native_x_renderer {

const float* ObjectMotion::Match(uint64_t key, const float* values, const uint8_t* registers, uint32_t count,
                                 const float** last) {
  *last = nullptr;
  ++matches_asked_;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t reg = registers[i];
    const float* v = values + size_t(i) * 4;
    // A register's first value this frame is the yardstick for its later uses. The comparison is
    // by bytes, so 0.0 and -0.0 count as different.
    if (uses_[reg]++ == 0) {
      std::memcpy(first_value_[reg], v, 16);
    } else if (!varying_[reg] && std::memcmp(first_value_[reg], v, 16) != 0) {
      varying_[reg] = true;
    }
  }
  Frame& now = frames_[current_];
  // Stored before the search, so the next frame can find this draw whatever the outcome here.
  now.draws.push_back({key, uint32_t(now.pool.size()), count});
  now.pool.insert(now.pool.end(), values, values + size_t(count) * 4);

  const Frame& before = frames_[current_ ^ 1];
  auto it = std::lower_bound(before.index.begin(), before.index.end(), key,
                             [](const IndexEntry& e, uint64_t k) { return e.key < k; });
  if (it == before.index.end() || it->key != key) return nullptr;
  ++found_in_last_frame_;

  // Ranges are list positions, not register numbers: five positions with the third one shared give
  // [0, 2) and [3, 5).
  compared_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (shared_[registers[i]]) continue;
    if (!compared_.empty() && compared_.back().end == i) {
      compared_.back().end = i + 1;
    } else {
      compared_.push_back({i, i + 1});
    }
  }

  auto end = it;
  while (end != before.index.end() && end->key == key) ++end;
  bool single = end - it == 1;
  const float* taken = nullptr;
  double best = 0;
  for (auto e = it; e != end; ++e) {
    const DrawRecord& draw = before.draws[e->draw];
    if (draw.count != count) continue;
    const float* old = before.pool.data() + draw.offset;
    // An exact match ends the search even after a near one was taken. If every register is shared
    // there is nothing to compare, and the draw counts as unmoved.
    if (RangesEqual(values, old)) {
      *last = old;
      return nullptr;
    }
    if (single) {
      taken = old;
      break;
    }
    double score = 0;
    for (const Range& r : compared_) {
      for (uint32_t k = r.first * 4; k < r.end * 4; ++k) {
        // The cap keeps one infinite difference from making the whole sum infinite.
        score += std::fmin(std::fabs(double(old[k]) - double(values[k])), 1e30);
      }
    }
    // NaN constants score as far as possible, never as a win.
    if (std::isnan(score)) score = 1e300;
    if (!taken || score < best) {
      taken = old;
      best = score;
    }
  }
  if (!taken) return nullptr;
  ++moved_;
  *last = taken;
  return taken;
}

bool ObjectMotion::RangesEqual(const float* a, const float* b) const {
  for (const Range& r : compared_) {
    if (std::memcmp(a + size_t(r.first) * 4, b + size_t(r.first) * 4, size_t(r.end - r.first) * 16) != 0) {
      return false;
    }
  }
  return true;
}

bool ObjectMotion::SameOutside(const float* values, const float* last, uint32_t first, uint32_t end) const {
  auto equal = [&](uint32_t b, uint32_t e) {
    return b >= e || std::memcmp(values + size_t(b) * 4, last + size_t(b) * 4, size_t(e - b) * 16) == 0;
  };
  // Checks the part of each range before `first` and the part from `end` on: for range [0, 10) and
  // a gap of [4, 8) these are [0, 4) and [8, 10). A part that comes out empty counts as equal.
  for (const Range& r : compared_) {
    if (!equal(r.first, std::min(first, r.end))) return false;
    if (!equal(std::max(end, r.first), r.end)) return false;
  }
  return true;
}

void ObjectMotion::EndFrame() {
  // A frame without any Match keeps the set learnt before.
  if (matches_asked_ > 0) {
    std::bitset<256> shared;
    for (uint32_t reg = 0; reg < 256; ++reg) {
      // Shared means one value all frame, at least two uses, and uses in at least half of the
      // draws: of 10 draws, 5 uses are enough and 4 are not.
      shared[reg] = !varying_[reg] && uses_[reg] >= 2 && uint64_t(uses_[reg]) * 2 >= matches_asked_;
    }
    if (shared != shared_) {
      if (shared_logs_ < kSharedLogLimit) {
        ++shared_logs_;
        std::string list;
        for (uint32_t reg = 0; reg < 256; ++reg) {
          if (shared[reg]) list += " c" + std::to_string(reg);
        }
        CORE_LOG_INFO("[native_x_renderer] object motion: the registers the main view shares:{}", list);
      }
      shared_ = shared;
    }
  }
  std::memset(uses_, 0, sizeof(uses_));
  varying_.reset();
  matches_asked_ = 0;
  Frame& now = frames_[current_];
  now.index.resize(now.draws.size());
  for (uint32_t i = 0; i < now.draws.size(); ++i) now.index[i] = {now.draws[i].key, i};
  // Equal keys stay in draw order, so on equal scores Match takes the earliest draw.
  std::sort(now.index.begin(), now.index.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.key != b.key ? a.key < b.key : a.draw < b.draw;
  });
  current_ ^= 1;
  // After the switch this is the older frame, which no search needs any more.
  frames_[current_].Clear();
}

uint32_t ObjectMotion::TakeFoundInLastFrame() { return std::exchange(found_in_last_frame_, 0); }
uint32_t ObjectMotion::TakeMoved() { return std::exchange(moved_, 0); }

}  // namespace native_x_renderer
