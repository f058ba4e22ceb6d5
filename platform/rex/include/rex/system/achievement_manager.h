// The title's achievements as the runtime read them from the executable's
// resources when the image was loaded.
//
// Threads: filled while the image loads; read afterwards from any thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rex::system {

struct Achievement {
  uint32_t id = 0;
  std::string label;
  std::string description;
  uint32_t gamerscore = 0;
  uint32_t image_id = 0;
};

class AchievementManager {
 public:
  std::vector<Achievement> ListAchievements() const;
  void SetAchievements(std::vector<Achievement> achievements);

 private:
  mutable std::mutex mutex_;
  std::vector<Achievement> achievements_;
};

}  // namespace rex::system
