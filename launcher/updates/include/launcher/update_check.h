// The update check task: which feed address the launcher asks, one check at
// a time on the standard library's task pool, and taking its result on the UI
// thread. The App owns the future and the last result; these functions are
// its check's whole logic. UI thread only, except the task body itself.
#pragma once
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "launcher/release_feed.h"

namespace launcher {

// The built-in feed: the project's release list on the code-hosting service,
// at most 20 releases per answer. Its host is a build setting.
std::string DefaultUpdateFeed();

// The feed address: the value of "--launcher_update_url=" when present and
// not empty, used as it is; otherwise the built-in default.
std::string ChooseUpdateFeed(const std::optional<std::string>& argument);

// True while `task` holds a check whose result is not ready yet.
bool UpdateCheckRunning(const std::future<UpdateCheck>& task);

// Starts a check of `feed` unless one is running or the address is empty.
// A finished result that was not taken yet is dropped. True when started.
// The check ends within `limits.time_limit` however slowly the feed answers,
// and at once when `stop` is set (the launcher closing); either ends it as a
// failed check.
bool StartUpdateCheck(std::future<UpdateCheck>& task, const std::string& feed,
                      std::shared_ptr<const std::atomic<bool>> stop = nullptr, HttpGetLimits limits = {});

// The check at launcher start: only without a pending first-run install,
// with the option launcher_check_updates on and a non-empty address.
bool ShouldCheckAtStart(bool first_run_pending, bool check_updates_option, const std::string& feed);

// Each frame: when the task's result is ready, moves it into `last` and
// empties `task`. Returns true when a result was taken and it succeeded; the
// caller then sets launcher_last_update_check to now and saves the options.
bool TakeUpdateCheck(std::future<UpdateCheck>& task, std::optional<UpdateCheck>& last);

// The update on offer, asked anew each time so the pre-release option acts at
// once: none without a result, else the newest eligible release newer than
// the running game version "0.1.0".
const Release* OfferedRelease(const std::optional<UpdateCheck>& last, bool include_prereleases);

}  // namespace launcher
