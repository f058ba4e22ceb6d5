/*
 * Picks the feed address, runs one release check at a time on a background task and hands over its
 * result by polling, so a caller starts a check, polls until it is taken and then asks for the
 * offered release.
 */
#include "launcher/update_check.h"

#include <chrono>

#ifndef FSV_UPDATE_FEED_HOST
#define FSV_UPDATE_FEED_HOST "api.github.com"
#endif

namespace launcher {

std::string DefaultUpdateFeed() {
  const std::string host = FSV_UPDATE_FEED_HOST;
  if (host.empty()) return {};
  return "https://" + host + "/repos/Tamberlow/FSVelvRecomp/releases?per_page=20";
}

std::string ChooseUpdateFeed(const std::optional<std::string>& argument) {
  if (argument && !argument->empty()) return *argument;
  return DefaultUpdateFeed();
}

// The zero wait only polls. A finished result nobody has taken counts as not running, so a new
// start replaces it.
bool UpdateCheckRunning(const std::future<UpdateCheck>& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool StartUpdateCheck(std::future<UpdateCheck>& task, const std::string& feed,
                      std::shared_ptr<const std::atomic<bool>> stop, HttpGetLimits limits) {
  if (UpdateCheckRunning(task)) return false;
  if (feed.empty()) return false;
  // The task owns its share of the flag: it may outlive the caller's.
  task = std::async(std::launch::async, [address = feed, stop = std::move(stop), limits]() mutable {
    // Writing to the captured copy is why the lambda is mutable.
    limits.cancel = stop.get();
    return FetchReleases(address, limits);
  });
  return true;
}

bool ShouldCheckAtStart(bool first_run_pending, bool check_updates_option, const std::string& feed) {
  return !first_run_pending && check_updates_option && !feed.empty();
}

// False can also mean a failed check was just taken: `last` is overwritten either way, and an
// exception from the task is rethrown here.
bool TakeUpdateCheck(std::future<UpdateCheck>& task, std::optional<UpdateCheck>& last) {
  if (!task.valid() || task.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return false;
  last = task.get();  // get() leaves the future empty
  return last->ok;
}

const Release* OfferedRelease(const std::optional<UpdateCheck>& last, bool include_prereleases) {
  if (!last) return nullptr;
  return last->NewerRelease(ParseVersion("0.1.0"), include_prereleases);
}

}  // namespace launcher
