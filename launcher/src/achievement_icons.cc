#include "launcher/achievement_icons.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace launcher {

AchievementIconLoader::~AchievementIconLoader() {
  if (task_.valid()) task_.wait();
}

void AchievementIconLoader::Reset(size_t count) {
  // A running task's pictures belong to the old list: they are taken and
  // dropped once it ends (Take), its icons are not marked in the new list.
  states_.assign(count, kIdle);
  drawn_.assign(count, 0);
  wishes_.clear();
  task_is_this_lists_ = false;
}

void AchievementIconLoader::Want(size_t index, const std::filesystem::path& file, uint64_t frame) {
  if (index >= states_.size() || file.empty()) return;
  if (states_[index] == kDecoding || states_[index] == kUnusable) return;
  states_[index] = kWanted;
  wishes_[index] = Wish{file, frame};
}

void AchievementIconLoader::Failed(size_t index) {
  if (index < states_.size()) states_[index] = kUnusable;
}

void AchievementIconLoader::Drawn(size_t index, uint64_t frame) {
  if (index < drawn_.size()) drawn_[index] = frame;
}

uint64_t AchievementIconLoader::LastDrawn(size_t index) const { return index < drawn_.size() ? drawn_[index] : 0; }

std::vector<AchievementIconLoader::Decoded> AchievementIconLoader::Take(uint64_t frame) {
  std::vector<Decoded> out;
  if (task_.valid()) {
    if (task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return out;
    out = task_.get();
    // Pictures of a list replaced meanwhile are not this list's.
    if (!task_is_this_lists_) out.clear();
    for (const Decoded& d : out)
      if (d.index < states_.size()) states_[d.index] = d.picture ? kIdle : kUnusable;
  }
  // The newest wishes first; those older than the last frame drawn are of
  // icons scrolled away, asked again if they come back.
  std::vector<std::pair<size_t, Wish>> fresh;
  for (auto& [index, wish] : wishes_) {
    if (wish.frame + 1 >= frame)
      fresh.emplace_back(index, std::move(wish));
    else if (states_[index] == kWanted)
      states_[index] = kIdle;
  }
  wishes_.clear();
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.second.frame > b.second.frame; });
  if (fresh.size() > kAchievementIconsPerTask) {
    for (size_t i = kAchievementIconsPerTask; i < fresh.size(); ++i)
      wishes_.emplace(fresh[i].first, std::move(fresh[i].second));  // for the next task
    fresh.resize(kAchievementIconsPerTask);
  }
  if (fresh.empty()) return out;
  std::vector<std::pair<size_t, std::filesystem::path>> files;
  for (auto& [index, wish] : fresh) {
    states_[index] = kDecoding;
    files.emplace_back(index, std::move(wish.file));
  }
  task_is_this_lists_ = true;
  task_ = std::async(std::launch::async, [files = std::move(files)] {
    std::vector<Decoded> decoded;
    decoded.reserve(files.size());
    for (const auto& [index, file] : files) decoded.push_back({index, DecodeFittedImage(file, kAchievementIconSide)});
    return decoded;
  });
  return out;
}

bool AchievementIconLoader::Busy() const { return task_.valid() || !wishes_.empty(); }

}  // namespace launcher
