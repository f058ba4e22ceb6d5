// The launcher's one application object: the options record, the UI texts of
// the current language, the page and the pending request, the game's state,
// and every background task's future. Built once by the entry after the
// window and its renderer are up, destroyed after they are down; UI thread
// only, except for the tasks it owns.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/strings.h"
#ifdef FSV_HAVE_LAUNCHER_UPDATES
#include "launcher/update_check.h"
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/disc_image.h"
#endif
#ifdef FSV_HAVE_PROFILE_STORE
#include "profile_store/store.h"
#endif

union SDL_Event;

namespace launcher {

enum PendingRequest : int32_t { kRequestNone = 0, kRequestPlay = 1, kRequestQuit = 2, kRequestNewVersion = 3 };
inline constexpr int32_t kPageCount = 19;
const char* PageName(int32_t page);

class App {
 public:
  App(Options&& options, int32_t language, const std::string& command_line);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Busy test: the main loop keeps drawing while any reason holds.
  bool IsBusy() const;
  std::string BusyReasons() const;

  void PollUpdateCheck();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  // The newest release newer than this build (prereleases with the beta
  // option), or null while no check has a result.
  const Release* AvailableUpdate() const;
#endif
  void SaveOptionsNow();
  void SetLanguage(int32_t language);
  void GoToPage(int32_t page, bool focus_into_page);
  void OnGameStarted();
  void OnGameEnded(uint32_t exit_code);
  bool PreparePipelinesBeforePlay(const std::string& arguments);
  // Reads the profile store again (the profiles pages refine this).
  void ReloadProfiles();
  void SavePlayTimeProgress() {}
  void WaitForTasks();
  void ReleaseTextures();
  void StopMicrophoneMeter() {}

  // Returns true when the event was consumed (no capture exists yet).
  bool HandleEvent(const SDL_Event& event);
  // One frame of the page dispatcher, drawn in the window's pixel size.
  void Frame(float width, float height);

  const char* Text(int id) const { return texts[static_cast<size_t>(id)]; }

  // State, in declaration order (destroyed last first).
  Options options;
  int32_t language = kLanguageEnglish;
  std::array<const char*, kUiTextCount> texts{};
  int32_t page = 0;
  int32_t pending_request = kRequestNone;
  bool focus_into_page = true;
  bool playing = false;
  uint32_t last_exit_code = 0;
  std::string notice;
  bool notice_error = false;
  int64_t notice_deadline_ns = 0;
  std::string update_url;
  std::string updated_from;
  std::filesystem::path folder;
  bool install_pending = false;
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  std::future<UpdateCheck> update_task;
  std::optional<UpdateCheck> last_update;
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  std::future<IsoCheck> iso_task;
#endif
#ifdef FSV_HAVE_PROFILE_STORE
  profile_store::Store profiles;
  bool profiles_loaded_once = false;
#endif
  uint64_t frames = 0;
};

// "--launcher_updated_from=" and the build's version.
std::string UpdatedFromArgument();
// Opens a folder or file with the desktop's program for it; the result is not used.
void OpenPath(const std::filesystem::path& path);
// Opens an address in the browser. Callers check its scheme first.
void OpenUrl(const std::string& address);

}  // namespace launcher
