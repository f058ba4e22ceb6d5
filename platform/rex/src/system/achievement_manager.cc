/*
 * Hands out and replaces the achievement list as a whole under one mutex; readers get their own
 * copy.
 */
#include "rex/system/achievement_manager.h"

namespace rex::system {

std::vector<Achievement> AchievementManager::ListAchievements() const {
  std::lock_guard lock(mutex_);
  return achievements_;
}

void AchievementManager::SetAchievements(std::vector<Achievement> achievements) {
  std::lock_guard lock(mutex_);
  achievements_ = std::move(achievements);
}

}  // namespace rex::system
