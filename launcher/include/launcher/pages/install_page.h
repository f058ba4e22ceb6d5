// The first-run install page: Welcome, the choice and check of the player's
// Xbox 360 disc image, the extraction of its files into "assets" beside the
// launcher, and Ready. The page only starts, polls and shows the image check
// (a task on App::iso_check_task) and the extraction worker; what it shows is
// worked out as a plain model first (BuildInstallView), then drawn.
//
// Everything here belongs to the UI thread, except IsoFileChosen, which the
// file dialog calls on its own thread and which touches only the
// DialogResult under its mutex.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/content/disc_image.h"
#include "launcher/content/iso_extraction.h"
#include "launcher/names.h"
#include "launcher/strings.h"
#include "launcher/ui/text.h"

namespace launcher {

class App;
class PageShell;
struct HintState;

enum class InstallStep : int32_t { Welcome = 0, IsoFile = 1, Installation = 2, Ready = 3 };

// The answer record of a file or folder dialog: the last path chosen and not
// yet taken. Held by shared reference by its owner and by every dialog still
// open, so a dialog that answers late writes into a live record.
struct DialogResult {
  std::mutex mutex;
  std::optional<std::string> path;  // UTF-8
};

// The file dialog's callback: `userdata` is a heap-held
// std::shared_ptr<DialogResult>, freed here. Stores the first chosen path
// (replacing one not yet taken); a cancel stores nothing, a failure (no
// chooser on this desktop) an empty path.
void IsoFileChosen(void* userdata, const char* const* files, int filter);

// Space the game needs, as the Welcome step shows it, and the margin added
// to an image's file total before an extraction starts.
inline constexpr uint64_t kInstallSpaceNeeded = 4666046318ull;
// How often the Welcome step reads the drive's free space again (ns). On a
// busy disk every read can move the figure, and every figure that moves is a
// frame drawn and presented; a figure a few seconds old says the same.
inline constexpr int64_t kFreeSpaceReadInterval = 2'000'000'000;
inline constexpr uint64_t kExtractionMargin = 0x4000000ull;
inline constexpr const char* kGameRegion = "USA";

// The game's own texts that stand in for the page's generic ones; an empty
// entry falls back to the launcher's text.
enum class InstallGameText : int { WelcomeTitle = 0, WelcomeText = 1, ReadyTitle = 53, ReadyText = 54,
                                   InstallationTitle = 56, InstallationText = 57 };
// The game's entries in a UI language: its slots of the extra texts.
const char* InstallGameTextFor(int32_t language, InstallGameText entry);

// The install page's state; the application object owns one.
class InstallPageState {
 public:
  InstallPageState();
  ~InstallPageState();
  InstallPageState(const InstallPageState&) = delete;
  InstallPageState& operator=(const InstallPageState&) = delete;

  InstallStep install_step = InstallStep::Welcome;
  bool install_focus_request = true;
  std::string checked_iso_name;
  std::optional<IsoCheck> iso_check;
  std::shared_ptr<DialogResult> iso_file_choice = std::make_shared<DialogResult>();
  IsoExtraction iso_extraction;
  std::string install_notice;
  int64_t extract_sample_time = 0;  // monotonic ns; 0: no sample yet
  uint64_t extract_sample_bytes = 0;
  double extract_speed = 0;  // bytes per second; 0: unknown
  // The free space the Welcome step shows and when it was read (monotonic
  // ns); read again at most every kFreeSpaceReadInterval.
  uint64_t welcome_free_space = 0;
  int64_t welcome_free_space_time = 0;
  bool welcome_free_space_read = false;

  // Seams, each with the real service by default.
  std::function<int64_t()> clock;                                      // monotonic ns
  std::function<uint64_t(const std::filesystem::path&)> free_space;    // DiskFreeSpace
  std::function<IsoCheck(const std::filesystem::path&)> check_image;   // CheckDiscImage
  std::function<bool()> profile_is_current;   // reads the profile store: a profile is current
  std::function<void()> load_achievements;    // App::LoadAchievements when empty
  std::function<void()> open_file_dialog;     // the system's chooser when empty
  std::function<const char*(InstallGameText)> game_text;  // InstallGameTextFor when empty
};

// One information row of a step.
struct InstallRow {
  int icon = 0;
  std::string label;  // empty: no label
  std::string value;
  ui::Colour colour = 0;
};

// What the current step shows, worked out from the state.
struct InstallView {
  InstallStep step = InstallStep::Welcome;
  std::string title, text;
  ui::Colour title_colour = 0;
  std::vector<InstallRow> rows;
  std::string note;  // Welcome
  // IsoFile.
  bool checking = false, valid = false, problem = false;
  std::string problem_title, problem_text, problem_file, problem_game;
  std::string result_name, result_line;
  std::string notice;
  // Installation.
  IsoExtraction::State extraction = IsoExtraction::State::Idle;
  int percent = 0;
  std::string percent_text, right_text;
  float fraction = 0;
};

struct InstallInputs {
  const TextTable* texts = nullptr;
  std::function<const char*(InstallGameText)> game_text;
  uint64_t free_space = 0;  // Welcome
  bool checking = false;
  IsoExtraction::Snapshot extraction;
};
InstallView BuildInstallView(const InstallPageState& state, const InstallInputs& in);

// A byte count in GiB with one decimal, the decimal mark of the language.
std::string FormatGigabytes(const TextTable& texts, uint64_t bytes);
// "%02d:%02d" of the seconds left, or "—" when the speed is unknown (1 byte a
// second or less) or nothing is left.
std::string TimeLeftText(uint64_t done, uint64_t total, double speed);
// The percentage shown: 100 when done, else at most 99.
int ExtractionPercent(uint64_t done, uint64_t total, bool finished);

// Starts the check of an image (a dialog's choice or a dropped file); dropped
// while a check runs.
void CheckIsoFile(App& app, InstallPageState& state, const std::string& utf8_path);
// Takes what the dialog, the check and the extraction produced; first thing
// of every frame of the page.
void PollInstall(App& app, InstallPageState& state);
// One frame of the page over the whole window.
void InstallPage(App& app, PageShell& shell, InstallPageState& state, float width, float height);
// The image check is running (a task whose result was not taken).
bool IsoCheckRunning(const App& app);
// The install's part of the launcher's busy test: while the page is pending,
// a running check or extraction.
bool InstallBusy(const App& app, const InstallPageState& state);
// The page's part of the footer hints' state.
void FillInstallHintState(const App& app, const InstallPageState& state, HintState& hints);

// Wires the page into the dispatcher: the install page hook, dropped files on
// the image step, and the footer hints (chained after any already set).
void RegisterInstallPage(PageShell& shell, App& app, InstallPageState& state);

}  // namespace launcher
