// The first-run install page: its state machine (dialog answers, the image
// check, the extraction and its speed), the model of what each step shows,
// and the drawing of the steps in the page's column.
// Built with the content library, whose locations, image check and
// extraction these pages use.
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/pages/install_page.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "launcher/app.h"
#include "launcher/binding_labels.h"
#include "launcher/log.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "os/dialogs.h"
#ifdef FSV_HAVE_PROFILE_STORE
#include "profile_store/store.h"
#include "strings/text_ids.h"
#endif

namespace launcher {
namespace {

// Takes the player from the welcome text through choosing and checking a disc image and extracting
// it to the ready screen. InstallPage runs once per frame: PollInstall collects answers from the
// file dialog and the background check, BuildInstallView turns the state into plain texts and
// flags, and the switch draws them and reacts to presses. Steps change through SetStep, which also
// asks for the new step's focus. The dialog answers through a record guarded by a mutex and the
// check through a future, so the frame does not wait for either. The page ends when
// install_pending is cleared.
constexpr const char* kDash = "\xE2\x80\x94";  // —
constexpr const char* kDot = " \xC2\xB7 ";     // " · "

// The middle number of a text style is its size before scaling; ExtractPill changes that field by
// name.
const ui::TextStyle kHeadingTitle{5, 60, 0.015f};
const ui::TextStyle kHeadingText{0, 17, 0};
const ui::TextStyle kRowLabel{2, 17, 0};
const ui::TextStyle kRowValue{0, 15, 0};
const ui::TextStyle kProblemTitle{2, 18, 0};
const ui::TextStyle kDropText{2, 17, 0};
const ui::TextStyle kResultName{2, 16, 0};
const ui::TextStyle kSmall{0, 14, 0};
const ui::TextStyle kSmallValue{2, 14, 0};
const ui::TextStyle kPercent{5, 72, 0};
const ui::TextStyle kTimeLeft{0, 15, 0};

// Its height of 64 is the room InstallPage keeps at the bottom of the column, so a change here
// needs the same change in `yb`.
ui::PillStyle LargePill() {
  ui::PillStyle p;
  p.kind = 0;
  p.glyph = 'A';
  p.text = {5, 28, 0.02f};
  p.height = 64;
  p.padding = 26;
  p.rounding = 14;
  p.glyph_size = 28;
  p.gap = 14;
  return p;
}
// At 56 high it is drawn 8 below `yb`, which puts its lower edge level with that of a large pill.
ui::PillStyle ExtractPill() {
  ui::PillStyle p = LargePill();
  p.text.size = 22;
  p.height = 56;
  return p;
}
// The outlined X form is for the moment a valid image is in place: the extract button then carries
// the A, and browsing becomes the secondary action.
ui::PillStyle ChoicePill(bool outlined_x) {
  ui::PillStyle p;
  p.kind = outlined_x ? 1 : 0;
  p.glyph = outlined_x ? 'X' : 'A';
  p.text = {5, 20, 0.02f};
  p.height = 48;
  p.padding = 22;
  p.rounding = 12;
  p.glyph_size = 24;
  p.gap = 12;
  return p;
}
// A secondary pill of the standard size.
const ui::PillStyle kReviewPill{.kind = 1, .glyph = 'X'};
ui::ButtonStyle TextButton(int variant, float height) {
  ui::ButtonStyle b;
  b.variant = variant;
  b.text = {2, 16, 0};
  b.height = height;
  b.padding = 24;
  b.rounding = 12;
  b.icon = 0;
  return b;
}

// A steady clock does not jump when the system time is set, which the speed samples and the free
// space interval rely on. InstallPageState::clock replaces it when set.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Null arguments and a null format become empty strings, so a missing text does not reach the
// formatter as a null pointer.
std::string Fill(const char* format, const char* a, const char* b = "") {
  return FormatText(format ? format : "", 1023, a ? a : "", b ? b : "");
}

// Pads with zeros to eight digits: 0x1A2B gives "00001A2B".
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

const char* GameTextOr(const std::function<const char*(InstallGameText)>& game_text, InstallGameText entry,
                       const char* fallback) {
  // A missing function, a null result and an empty text each lead to the fallback.
  const char* t = game_text ? game_text(entry) : nullptr;
  return t && *t ? t : fallback;
}

std::string FileNameOf(const std::filesystem::path& p) { return p.filename().string(); }

// The page's layout cursor: the column and the current y.
struct Layout {
  float x = 0, y = 0, w = 0, s = 1;
  float S(float v) const { return v * s; }
};

void Divider(const Layout& l, float y) {
  // The thickness is rounded to whole pixels so the line stays sharp at fractional scales.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(l.x, y), ImVec2(l.x + l.w, y + ui::Round(l.S(1))),
                                            ui::colour::kHairline);
}

void DrawHeading(Layout& l, const std::string& title, const std::string& text, ui::Colour title_colour) {
  // The column is at most 500 units wide, so titles wrap at 520 and may stand out slightly to its
  // right.
  const float title_wrap = std::max(l.S(520), l.w);
  l.y += ui::DrawWrappedText(kHeadingTitle, ImVec2(l.x, l.y), title_wrap, 1.05f, title_colour, title, true) + l.S(16);
  l.y += ui::DrawWrappedText(kHeadingText, ImVec2(l.x, l.y), l.w, 1.55f, ui::colour::kTextSecondary, text, true);
}

// Draws an icon with an optional label above a wrapped value and moves the cursor past the row.
// The value is measured first, with false as the last argument, to get the height.
void DrawInfoRow(Layout& l, int icon, const std::string& label, const std::string& value, ui::Colour colour) {
  const float tx = l.x + l.S(24 + 16);
  const float tw = l.x + l.w - tx;
  const float vh = ui::DrawWrappedText(kRowValue, ImVec2(tx, l.y), tw, 1.4f, colour, value, false);
  ui::DrawIcon(icon, ImVec2(l.x, l.y + l.S(16)), 24, ui::colour::kTextMuted, 1.75f, false);
  float label_h = 0;
  if (!label.empty()) {
    ui::DrawText(kRowLabel, ImVec2(tx, l.y + l.S(14)), ui::colour::kTextPrimary,
                 ui::EllipsizeText(kRowLabel, label, tw));
    label_h = ui::LineHeight(kRowLabel);
  }
  ui::DrawWrappedText(kRowValue, ImVec2(tx, l.y + l.S(14) + label_h), tw, 1.4f, colour, value, true);
  // A label 24 high and a value 21 high make a row of 14 + 24 + 21 + 14 = 73. The divider then
  // takes the row's last pixels, so the next row starts right below it.
  l.y += l.S(14) + label_h + vh + l.S(14);
  Divider(l, l.y - ui::Round(l.S(1)));
}

// After a step's primary button: the default focus, and the requested
// focus. `drawn` is the step this button belongs to: a button pressed in
// this frame may have moved on to the next step already, whose own button
// takes the focus in the next frame.
void FocusHandOver(PageShell& shell, InstallPageState& state, InstallStep drawn) {
  // Both calls refer to the last item drawn, so this function must follow its button directly,
  // before another widget.
  ImGui::SetItemDefaultFocus();
  if (state.install_focus_request && state.install_step == drawn) {
    ui::RequestFocus(ImGui::GetItemID(), shell.ShowRing());
    // The request is cleared only when a button takes it. While an extraction runs no button does,
    // so the request waits for Continue or Back.
    state.install_focus_request = false;
  }
}

void SetStep(InstallPageState& state, InstallStep step) {
  state.install_step = step;
  state.install_focus_request = true;
}

void OpenIsoDialog(App& app, InstallPageState& state) {
  // A function set in the state takes the place of the system dialog.
  if (state.open_file_dialog) {
    state.open_file_dialog();
    return;
  }
  // The dialog keeps its own reference to the record until it answers.
  auto* userdata = new std::shared_ptr<DialogResult>(state.iso_file_choice);
  os::ShowOpenFileDialog(&IsoFileChosen, userdata, nullptr, {{app.Text(text::kDiscImageFileType), "iso"}}, nullptr,
                         false);
}

bool ReadStoreHasCurrent() {
#ifdef FSV_HAVE_PROFILE_STORE
  // Without the profile store this answers false, and Play then ends the page without a request to
  // play.
  profile_store::Store store = profile_store::ReadStore();
  return store.Current() != nullptr;
#else
  return false;
#endif
}

}  // namespace

const char* InstallGameTextFor(int32_t language, InstallGameText entry) {
  // The entry's numeric value is the index, so the enum and the text tables must keep the same
  // order.
  return ExtraTexts(language)[static_cast<size_t>(entry)];
}

// May be called from another thread, hence the lock. A null list is stored as an empty path, which
// PollInstall turns into a notice; a cancelled dialog stores nothing. The holder made in
// OpenIsoDialog is deleted here in each case, after the lock has gone.
void IsoFileChosen(void* userdata, const char* const* files, int /*filter*/) {
  auto* holder = static_cast<std::shared_ptr<DialogResult>*>(userdata);
  if (holder && *holder) {
    std::lock_guard<std::mutex> lock((*holder)->mutex);
    if (!files)
      (*holder)->path = std::string();  // no chooser here: the step says how else to give the file
    else if (files[0])
      (*holder)->path = std::string(files[0]);
  }
  delete holder;
}

InstallPageState::InstallPageState() = default;
InstallPageState::~InstallPageState() = default;

std::string FormatGigabytes(const TextTable& texts, uint64_t bytes) {
  char buf[32];
  // Divides by 2^30, so 1610612736 bytes read "1.5".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1073741824.0);
  const char* mark = texts[text::kDecimalSeparator];
  // One byte of the separator text is used, or a point when the text is missing or empty. With a
  // comma, "1.5" becomes "1,5".
  const char m = mark && *mark ? mark[0] : '.';
  std::string out(buf);
  for (char& c : out)
    if (c == '.') c = m;
  return out;
}

std::string TimeLeftText(uint64_t done, uint64_t total, double speed) {
  // Written as a negation so that a speed that is not a number also gives the dash. The second
  // test keeps the unsigned subtraction below from wrapping.
  if (!(speed > 1) || done >= total) return kDash;
  // Rounds to the nearest second: 600,000,000 bytes left at 8,000,000 a second are 75 seconds,
  // "01:15". Minutes run on past 59, so 3700 seconds read "61:40".
  const int64_t seconds = static_cast<int64_t>(static_cast<double>(total - done) / speed + 0.5);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

int ExtractionPercent(uint64_t done, uint64_t total, bool finished) {
  if (finished) return 100;
  const float f = total ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
  // Stays at 99 until the extraction reports that it is done, even when the byte counts already
  // match. An unknown total of 0 gives 0.
  return std::min(static_cast<int>(100 * f), 99);
}

// Only reads its arguments and draws nothing. `in.texts` must be set; InstallPage fills the free
// space for the Welcome step alone and the extraction for the Installation step alone, so the
// other steps must not use them.
InstallView BuildInstallView(const InstallPageState& st, const InstallInputs& in) {
  const TextTable& t = *in.texts;
  InstallView v;
  v.step = st.install_step;
  v.title_colour = ui::colour::kTextPrimary;
  switch (st.install_step) {
    case InstallStep::Welcome: {
      v.title = GameTextOr(in.game_text, InstallGameText::WelcomeTitle, t[text::kWelcome]);
      v.text = GameTextOr(in.game_text, InstallGameText::WelcomeText, t[text::kInstallIntroduction]);
      v.rows.push_back(
          {ui::icon::kDisc, t[text::kYourIso], Fill(t[text::kIsoCopyOfGame], kGameTitle), ui::colour::kTextTertiary});
      v.rows.push_back({ui::icon::kFolder, t[text::kInstalledNextToLauncher],
                        Fill(t[text::kFilesGoIntoFolder], kGameProgramName), ui::colour::kTextTertiary});
      // The red figure is a hint and does not block Start. The check that counts is made with the
      // real image size when the extraction is about to begin.
      v.rows.push_back({ui::icon::kDrive, t[text::kFreeSpaceNeeded],
                        Fill(t[text::kSpaceOnLauncherDrive], FormatGigabytes(t, kInstallSpaceNeeded).c_str(),
                             FormatGigabytes(t, in.free_space).c_str()),
                        in.free_space < kInstallSpaceNeeded ? ui::colour::kDanger : ui::colour::kTextTertiary});
      v.note = t[text::kNoGameFilesIncluded];
      break;
    }
    case InstallStep::IsoFile: {
      v.checking = in.checking;
      // Checking, valid and problem exclude one another, and none of them is set before a file has
      // been chosen.
      v.valid = !in.checking && st.iso_check && st.iso_check->verdict == IsoVerdict::Ok;
      v.problem = !in.checking && st.iso_check && st.iso_check->verdict != IsoVerdict::Ok;
      v.title = t[text::kChooseYourIso];
      v.text = Fill(t[text::kSelectIsoOfGame], kGameTitle);
      if (v.problem) {
        const IsoCheck& c = *st.iso_check;
        switch (c.verdict) {
          case IsoVerdict::Unreadable:
            v.problem_title = t[text::kFileCannotBeRead];
            v.problem_text = t[text::kNotADiscImage];
            v.problem_game = t[text::kNoGameOnDisc];
            break;
          case IsoVerdict::NotXboxImage:
            v.problem_title = t[text::kWrongGame];
            v.problem_text = Fill(t[text::kFileIsNotTheGame], kGameTitle);
            v.problem_game = t[text::kNoGameOnDisc];
            break;
          case IsoVerdict::NoDefaultXex:
            v.problem_title = t[text::kWrongGame];
            v.problem_text = Fill(t[text::kFileIsNotTheGame], kGameTitle);
            v.problem_game = t[text::kNoDefaultXex];
            break;
          case IsoVerdict::OtherGame:
            v.problem_title = t[text::kWrongGame];
            v.problem_text = Fill(t[text::kFileIsNotTheGame], kGameTitle);
            v.problem_game = "Title ID " + Hex8(c.title_id);
            break;
          // An Ok verdict cannot end up here, because v.problem already rules it out.
          default:  // OtherVersion
            v.problem_title = t[text::kVersionNotSupported];
            v.problem_text = Fill(t[text::kOtherVersionOrRegion], kGameTitle, kGameRegion);
            v.problem_game = std::string(kGameTitle) + " (CRC " + Hex8(c.crc) + ")";
            break;
        }
        v.problem_file = FileNameOf(c.image_path);
      }
      if (v.checking) {
        // CheckIsoFile has cleared the previous result, so the name comes from the copy it made
        // when the check began.
        v.result_name = st.checked_iso_name;
        v.result_line = t[text::kCheckingIso];
      } else if (v.valid) {
        v.result_name = FileNameOf(st.iso_check->image_path);
        v.result_line = std::string(t[text::kValidIso]) + kDot +
                        Fill(t[text::kIsoGameAndVersion], kGameTitle, kGameRegion) + kDot +
                        FormatGigabytes(t, st.iso_check->image_size) + " GB";
      }
      v.notice = st.install_notice;
      break;
    }
    case InstallStep::Installation: {
      const IsoExtraction::Snapshot& snap = in.extraction;
      v.extraction = snap.state;
      const bool done = snap.state == IsoExtraction::State::Done;
      const bool failed = snap.state == IsoExtraction::State::Failed;
      if (done) {
        v.title = t[text::kExtractionComplete];
        v.text = t[text::kFilesNextToLauncher];
      } else if (failed) {
        v.title = t[text::kExtractionFailed];
        v.text = Fill(t[text::kFileAndError], snap.failed_path.c_str(), snap.message.c_str());
        v.title_colour = ui::colour::kDanger;
      } else {
        v.title = GameTextOr(in.game_text, InstallGameText::InstallationTitle, t[text::kExtractingTheGame]);
        v.text = GameTextOr(in.game_text, InstallGameText::InstallationText, t[text::kExtractionTakesMinutes]);
      }
      // A failed extraction keeps the share it had reached, so the bar shows where it stopped.
      v.fraction = snap.total ? static_cast<float>(snap.done) / static_cast<float>(snap.total) : 0.0f;
      v.percent = ExtractionPercent(snap.done, snap.total, done);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d %%", v.percent);
      v.percent_text = buf;
      v.right_text = done ? std::string(t[text::kFinished])
                          : Fill(t[text::kTimeLeft], TimeLeftText(snap.done, snap.total, st.extract_speed).c_str());
      // Set explicitly so that the bar agrees with 100 % even if the total is 0.
      if (done) v.fraction = 1;
      // The dash stands in when the extraction is done or has not named a file yet.
      v.rows.push_back({ui::icon::kFolder, t[text::kCurrentFile],
                        !done && !snap.current_file.empty() ? snap.current_file : kDash, ui::colour::kTextTertiary});
      v.rows.push_back({ui::icon::kCheck, "", Fill(t[text::kVerifiedIso], kGameTitle), ui::colour::kTextTertiary});
      break;
    }
    case InstallStep::Ready: {
      v.title = GameTextOr(in.game_text, InstallGameText::ReadyTitle, t[text::kAllSet]);
      v.text = GameTextOr(in.game_text, InstallGameText::ReadyText, t[text::kInstalledPlayOrReview]);
      v.rows.push_back({ui::icon::kInfo, "", t[text::kIsoMayBeDeleted], ui::colour::kTextTertiary});
      break;
    }
  }
  return v;
}

// The future stays valid until PollInstall takes its result, so a check that has finished but was
// not yet collected still counts as running.
bool IsoCheckRunning(const App& app) { return app.iso_check_task.valid(); }

// Background work counts only while the install page is pending.
bool InstallBusy(const App& app, const InstallPageState& state) {
  return app.install_pending &&
         (IsoCheckRunning(app) || state.iso_extraction.Progress().state == IsoExtraction::State::Running);
}

// Gives the hints plain numbers. The image is 0 without a result or during a check, 1 for a
// rejected file and 2 for a good one; the extraction is 1 while running, 2 when done and 0
// otherwise, failure included.
void FillInstallHintState(const App& app, const InstallPageState& state, HintState& st) {
  st.install_step = static_cast<int>(state.install_step);
  const bool checking = IsoCheckRunning(app);
  st.install_image_state = 0;
  if (!checking && state.iso_check) st.install_image_state = state.iso_check->verdict == IsoVerdict::Ok ? 2 : 1;
  const IsoExtraction::State x = state.iso_extraction.Progress().state;
  st.install_extraction = x == IsoExtraction::State::Done ? 2 : x == IsoExtraction::State::Running ? 1 : 0;
}

void CheckIsoFile(App& app, InstallPageState& state, const std::string& utf8_path) {
  // One check runs at a time, and a file offered meanwhile is ignored. Replacing a future from
  // std::async that still runs would also block the frame until its task had ended.
  if (IsoCheckRunning(app)) return;
  state.install_notice.clear();
  // Dropping the old verdict first keeps it from appearing next to the new file's name.
  state.iso_check.reset();
  const std::filesystem::path path = std::filesystem::u8path(utf8_path);
  state.checked_iso_name = path.filename().string();
  auto check = state.check_image;
  // The path and the check function are captured by value, so the task does not touch the page
  // state from its thread.
  app.iso_check_task = std::async(std::launch::async, [path, check]() {
    return check ? check(path) : CheckDiscImage(path);
  });
}

// Called at the start of each frame of the page. It handles a dialog answer, then a finished
// check, then the extraction's speed.
void PollInstall(App& app, InstallPageState& state) {
  std::optional<std::string> chosen;
  {
    std::lock_guard<std::mutex> lock(state.iso_file_choice->mutex);
    // The answer leaves the record whatever the step is. One that arrives after the player has
    // left the file step is dropped and cannot start a check later.
    chosen.swap(state.iso_file_choice->path);
  }
  if (chosen && chosen->empty() && state.install_step == InstallStep::IsoFile)
    state.install_notice = app.Text(text::kNoFileChooser);
  else if (chosen && state.install_step == InstallStep::IsoFile)
    CheckIsoFile(app, state, *chosen);

  // A wait of zero seconds asks whether the result is there without blocking.
  if (app.iso_check_task.valid() && app.iso_check_task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    state.iso_check = app.iso_check_task.get();
    // The verdict changes which button is the primary one, so the focus has to be handed over
    // again.
    state.install_focus_request = true;
  }

  const IsoExtraction::Snapshot snap = state.iso_extraction.Progress();
  if (snap.state != IsoExtraction::State::Running) return;
  const int64_t now = state.clock ? state.clock() : SteadyNs();
  // Zero means that no sample exists yet: the first frame of an extraction only sets the starting
  // point.
  if (state.extract_sample_time == 0) {
    state.extract_sample_time = now;
    state.extract_sample_bytes = snap.done;
    return;
  }
  const double dt = static_cast<double>(now - state.extract_sample_time) / 1e9;
  // Samples cover at least half a second, because the byte count over a single frame would make
  // the speed jump.
  if (dt < 0.5) return;
  const double sample = static_cast<double>(snap.done - state.extract_sample_bytes) / dt;
  // The first sample is taken as it is; later ones are blended in to steady the time left. An old
  // speed of 10 MB/s and a sample of 20 MB/s give 7 + 6 = 13 MB/s.
  state.extract_speed = state.extract_speed > 0 ? 0.7 * state.extract_speed + 0.3 * sample : sample;
  state.extract_sample_time = now;
  state.extract_sample_bytes = snap.done;
}

namespace {

// The free space the Welcome step shows: read at most every
// kFreeSpaceReadInterval, so an idle page redraws only when a new reading
// changes the figure it shows.
uint64_t WelcomeFreeSpace(const App& app, InstallPageState& state) {
  const int64_t now = state.clock ? state.clock() : SteadyNs();
  // A separate flag marks the first reading, so neither a time of 0 nor a reading of 0 bytes is
  // mistaken for "not read yet".
  if (state.welcome_free_space_read && now - state.welcome_free_space_time < kFreeSpaceReadInterval)
    return state.welcome_free_space;
  state.welcome_free_space = state.free_space ? state.free_space(app.folder) : DiskFreeSpace(app.folder);
  state.welcome_free_space_time = now;
  state.welcome_free_space_read = true;
  return state.welcome_free_space;
}

}  // namespace

// Draws one frame of the current step. Polling comes first so that an answer received since the
// last frame already shows in this one.
void InstallPage(App& app, PageShell& shell, InstallPageState& state, float width, float height) {
  PollInstall(app, state);
  shell.install_step = static_cast<int>(state.install_step);
  shell.DrawBackdrop(width, height, 0);

  // While any popup is open the page leaves Back, X and Enter to it.
  const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  const bool back = !popup && ui::ShortcutPressed(ui::kActionBack);
  const bool secondary = !popup && ui::ShortcutPressed(ui::kActionX);
  // The footer and the primary button's glyph say Enter. For a player on
  // the keyboard the step's focus is given without the ring (it shows for a
  // gamepad only), and a control presses on Enter only while its ring shows:
  // so while no ring shows, Enter presses the step's primary button.
  const bool enter = !popup && ui::DefaultEnterPressed();

  const float s = ui::Scale();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  Layout l;
  l.s = s;
  l.x = vp->Pos.x + l.S(56);
  // At scale 1 a page 1280 wide gives a column of 500, and one 560 wide gives 448, with a margin
  // of 56 on both sides.
  l.w = std::min(width - l.S(112), l.S(500));
  l.y = vp->Pos.y + ui::Round(l.S(72)) + l.S(24);
  // The top of the bottom buttons, 52 + 32 + 64 = 148 units above the lower edge: 572 on a page
  // 720 high at scale 1.
  const float yb = vp->Pos.y + height - ui::Round(l.S(52)) - l.S(32) - l.S(64);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  InstallInputs in;
  in.texts = &app.texts;
  const int32_t language = app.language;
  in.game_text = state.game_text ? state.game_text
                                 : std::function<const char*(InstallGameText)>(
                                       [language](InstallGameText e) { return InstallGameTextFor(language, e); });
  // Read once, so that the view and the buttons agree for the whole frame.
  const bool checking = IsoCheckRunning(app);
  in.checking = checking;
  if (state.install_step == InstallStep::Welcome) in.free_space = WelcomeFreeSpace(app, state);
  if (state.install_step == InstallStep::Installation) in.extraction = state.iso_extraction.Progress();
  // Built before the buttons run. A press may change the step, but this frame goes on with the
  // texts of the step it began with.
  const InstallView v = BuildInstallView(state, in);

  switch (state.install_step) {
    case InstallStep::Welcome: {
      DrawHeading(l, v.title, v.text, ui::colour::kTextPrimary);
      l.y += l.S(22);
      Divider(l, l.y);
      for (const InstallRow& r : v.rows) DrawInfoRow(l, r.icon, r.label, r.value, r.colour);
      // Measured first because the note is placed from its lower edge, 16 above the buttons. On a
      // short page it gives way and stays at least 14 below the rows.
      const float h = ui::DrawWrappedText(kSmall, ImVec2(l.x, l.y), l.w, 1.4f, ui::colour::kTextMuted, v.note, false);
      ui::DrawWrappedText(kSmall, ImVec2(l.x, std::max(yb - l.S(16) - h, l.y + l.S(14))), l.w, 1.4f,
                          ui::colour::kTextMuted, v.note, true);
      const ui::PillStyle start = LargePill();
      if ((ui::PillButton("##start", ImVec2(l.x + l.S(2), yb), start, app.Text(text::kStart)) & ui::kPressed) ||
          enter)
        SetStep(state, InstallStep::IsoFile);
      FocusHandOver(shell, state, InstallStep::Welcome);
      const float qx = l.x + l.S(2) + ui::PillButtonWidth(start, app.Text(text::kStart)) + l.S(20);
      // A height of 48 set 8 lower centres this button on the 64 high pill beside it.
      if (ui::Button("##quit", ImVec2(qx, yb + l.S(8)), TextButton(ui::kSecondary, 48), app.Text(text::kQuit)) || back)
        shell.AskQuit();
      break;
    }
    case InstallStep::IsoFile: {
      DrawHeading(l, v.title, v.text, ui::colour::kTextPrimary);
      l.y += l.S(26);
      // Presses are gathered here and acted on once after both layouts, so the button, Enter and X
      // share one call and one test for a running check.
      bool open_dialog = false;
      if (v.problem) {
        Divider(l, l.y);
        ui::DrawIcon(ui::icon::kAlert, ImVec2(l.x, l.y + l.S(16)), 24, ui::colour::kDanger, 1.9f, false);
        const float tx = l.x + l.S(24 + 16);
        const float tw = l.x + l.w - tx;
        float ty = l.y + l.S(16);
        ty += ui::DrawWrappedText(kProblemTitle, ImVec2(tx, ty), tw, 1.3f, ui::colour::kTextPrimary, v.problem_title,
                                  true) +
              l.S(4);
        ty +=
            ui::DrawWrappedText(kRowValue, ImVec2(tx, ty), tw, 1.45f, ui::colour::kTextTertiary, v.problem_text, true) +
            l.S(12);
        const float vx = tx + l.S(110);
        const float vw = l.x + l.w - vx;
        ui::DrawText(kSmall, ImVec2(tx, ty), ui::colour::kTextMuted, app.Text(text::kFileLabel));
        ui::DrawText(kSmallValue, ImVec2(vx, ty), ui::colour::kTextPrimary,
                     ui::EllipsizeText(kSmallValue, v.problem_file, vw));
        ty += ui::LineHeight(kSmall) + l.S(4);
        ui::DrawText(kSmall, ImVec2(tx, ty), ui::colour::kTextMuted, app.Text(text::kGameDetectedLabel));
        ui::DrawText(kSmallValue, ImVec2(vx, ty), ui::colour::kTextPrimary,
                     ui::EllipsizeText(kSmallValue, v.problem_game, vw));
        l.y = ty + ui::LineHeight(kSmall) + l.S(16);
        Divider(l, l.y);
        l.y += l.S(20);
        const ui::PillStyle choice = ChoicePill(false);
        if ((ui::PillButton("##other", ImVec2(l.x + l.S(2), l.y), choice, app.Text(text::kChooseAnotherFile)) &
             ui::kPressed) ||
            enter)
          open_dialog = true;
        FocusHandOver(shell, state, InstallStep::IsoFile);
        const float bx = l.x + l.S(2) + ui::PillButtonWidth(choice, app.Text(text::kChooseAnotherFile)) + l.S(16);
        ui::DrawText(kSmall, ImVec2(bx, l.y), ui::colour::kTextMuted, app.Text(text::kOrDragOntoWindow), l.S(48));
      } else {
        // The drop zone shrinks to leave room for the result line below it.
        const float zh = (v.valid || v.checking) ? 170 : 230;
        const ImRect zone(l.x, l.y, l.x + l.w, l.y + l.S(zh));
        ui::DrawOutline(zone, ui::colour::kBorder, 16, 6, 4);
        // The height of icon, text and button with the gaps between them, used to centre the group
        // in the zone.
        const float block = l.S(32 + 12) + ui::LineHeight(kDropText) + l.S(16 + 48);
        const float t = zone.Min.y + (zone.GetHeight() - block) / 2;
        const float mid = (zone.Min.x + zone.Max.x) / 2;
        ui::DrawIcon(ui::icon::kUpload, ImVec2(mid - l.S(16), t), 32, ui::colour::kTextTertiary, 1.75f, false);
        const float text_w = ui::MeasureText(kDropText, app.Text(text::kDragIsoHere)).x;
        ui::DrawText(kDropText, ImVec2(ui::Round(mid - text_w / 2), t + l.S(32 + 12)), ui::colour::kTextPrimary,
                     app.Text(text::kDragIsoHere));
        const ui::PillStyle browse = ChoicePill(v.valid);
        const float bw = ui::PillButtonWidth(browse, app.Text(text::kBrowseForFile));
        const float by = t + l.S(32 + 12) + ui::LineHeight(kDropText) + l.S(16);
        if ((ui::PillButton("##browse", ImVec2(ui::Round(mid - bw / 2), by), browse, app.Text(text::kBrowseForFile),
                            !checking) &
             ui::kPressed) ||
            (enter && !checking && !state.iso_check))
          open_dialog = true;
        if (!checking && !state.iso_check) FocusHandOver(shell, state, InstallStep::IsoFile);
        l.y = zone.Max.y + l.S(18);
        if (v.checking || v.valid) {
          Divider(l, l.y);
          const float hr = l.S(14) + ui::LineHeight(kResultName) + l.S(2) + ui::LineHeight(kSmall) + l.S(14);
          const float m = l.y + hr / 2;
          if (v.checking) {
            // The arc turns at 5 radians a second, a full turn in about 1.26 seconds, and covers
            // 4.7 radians, roughly three quarters of a circle.
            const float a = 5.0f * static_cast<float>(ImGui::GetTime());
            dl->PathArcTo(ImVec2(l.x + l.S(11), m), l.S(8), a, a + 4.7f, 32);
            dl->AddPolyline(dl->_Path.Data, dl->_Path.Size, ui::colour::kAccent, 0, l.S(2.2f));
            // AddPolyline leaves the path's points in place, and they would join the next path
            // drawn on this list.
            dl->PathClear();
          } else {
            ui::DrawIcon(ui::icon::kCheck, ImVec2(l.x, m - l.S(11)), 22, ui::colour::kSuccess, 2.2f, false);
          }
          const float tl = l.x + l.S(22 + 14);
          const float tw = l.x + l.w - tl;
          ui::DrawText(kResultName, ImVec2(tl, l.y + l.S(14)), ui::colour::kTextPrimary,
                       ui::EllipsizeText(kResultName, v.result_name, tw));
          ui::DrawText(kSmall, ImVec2(tl, l.y + l.S(14) + ui::LineHeight(kResultName) + l.S(2)),
                       v.checking ? ui::colour::kTextTertiary : ui::colour::kTextMuted,
                       ui::EllipsizeText(kSmall, v.result_line, tw));
          l.y += hr;
          Divider(l, l.y);
        }
        if (!v.notice.empty())
          ui::DrawWrappedText(kSmall, ImVec2(l.x, l.y + l.S(12)), l.w, 1.4f, ui::colour::kDanger, v.notice, true);
      }
      if ((open_dialog || secondary) && !checking) OpenIsoDialog(app, state);

      const ui::PillStyle extract = ExtractPill();
      if ((ui::PillButton("##extract", ImVec2(l.x + l.S(2), yb + l.S(8)), extract, app.Text(text::kExtractAndInstall),
                          v.valid) &
           ui::kPressed) ||
          (enter && v.valid)) {
        // Read anew at the press, as the figure from the Welcome step may be out of date by now.
        const uint64_t free = state.free_space ? state.free_space(app.folder) : DiskFreeSpace(app.folder);
        const uint64_t need = state.iso_check->disc.total + kExtractionMargin;
        // A reading of 0 does not stop the extraction; any other figure must cover the disc's
        // total plus the margin. If it falls short, the page stays on this step and shows both
        // figures.
        if (free != 0 && free < need) {
          state.install_notice = Fill(app.Text(text::kNotEnoughSpace), FormatGigabytes(app.texts, need).c_str(),
                                      FormatGigabytes(app.texts, free).c_str());
        } else {
          state.install_notice.clear();
          // Speed and sample time start from zero, so that the figures of an earlier, cancelled
          // run do not distort the time left.
          state.extract_speed = 0;
          state.extract_sample_time = 0;
          Log("install: extracting %s into %s", state.iso_check->image_path.c_str(), (app.folder / "assets").c_str());
          state.iso_extraction.Start(state.iso_check->image_path, state.iso_check->disc, app.folder / "assets");
          SetStep(state, InstallStep::Installation);
        }
      }
      // Only one of the step's buttons takes the focus: this one with a valid image, the browse or
      // retry button otherwise.
      if (v.valid) FocusHandOver(shell, state, InstallStep::IsoFile);
      const float bx = l.x + l.S(2) + ui::PillButtonWidth(extract, app.Text(text::kExtractAndInstall)) + l.S(20);
      // Set 14 below `yb` with a height of 44, its middle matches that of the extract pill: 14 +
      // 22 = 8 + 28. Going back does not stop a running check, whose result PollInstall still
      // collects.
      if (ui::Button("##back", ImVec2(bx, yb + l.S(14)), TextButton(ui::kSecondary, 44),
                     app.Text(text::kInstallBack)) ||
          back)
        SetStep(state, InstallStep::Welcome);
      break;
    }
    case InstallStep::Installation: {
      const bool failed = v.extraction == IsoExtraction::State::Failed;
      const ui::Colour c = failed ? ui::colour::kDanger : ui::colour::kTextPrimary;
      DrawHeading(l, v.title, v.text, c);
      l.y += l.S(30);
      ui::DrawText(kPercent, ImVec2(l.x, l.y), c, v.percent_text, l.S(72));
      const float rw = ui::MeasureText(kTimeLeft, v.right_text).x;
      // Sets the small text low beside the large figure instead of level with its top. If the
      // small line is 21.36 high, this comes to 68.54 - 15.36, about 53.2 units below the top of
      // the percentage.
      const float ry = l.y + l.S((72 - 1.482f * 72) / 2 + 1.193f * 72) -
                       (ui::LineHeight(kTimeLeft) - l.S(1.424f * 15)) / 2 - l.S(1.024f * 15);
      ui::DrawText(kTimeLeft, ImVec2(l.x + l.w - rw, ry), ui::colour::kTextTertiary, v.right_text);
      l.y += l.S(72 + 12);
      ui::ProgressBar(ImRect(l.x, l.y, l.x + l.w, l.y + l.S(8)), v.fraction, ui::colour::kRaised,
                      failed ? ui::colour::kDanger : ui::colour::kAccent);
      l.y += l.S(8 + 18);
      Divider(l, l.y);
      for (const InstallRow& r : v.rows) DrawInfoRow(l, r.icon, r.label, r.value, r.colour);
      if (v.extraction == IsoExtraction::State::Done) {
        if ((ui::PillButton("##continue", ImVec2(l.x + l.S(2), yb), LargePill(), app.Text(text::kContinue)) &
             ui::kPressed) ||
            enter)
          SetStep(state, InstallStep::Ready);
        FocusHandOver(shell, state, InstallStep::Installation);
        // This branch runs in each frame the finished step is shown, so the flag is tested before
        // loading is asked for.
        if (!app.achievements_wanted) {
          if (state.load_achievements)
            state.load_achievements();
          else
            app.LoadAchievements();
        }
      } else if (failed) {
        // The checked image is kept, so after a failure the player can extract it again without
        // another check.
        if (ui::Button("##back", ImVec2(l.x + l.S(2), yb + l.S(8)), TextButton(ui::kSecondary, 48),
                       app.Text(text::kInstallBack)) ||
            back)
          SetStep(state, InstallStep::IsoFile);
        FocusHandOver(shell, state, InstallStep::Installation);
      } else {
        // Enter is not read here, so the default key that starts the extraction cannot also cancel
        // it; Back can.
        if (ui::Button("##cancel", ImVec2(l.x + l.S(2), yb + l.S(8)), TextButton(ui::kDanger, 48),
                       app.Text(text::kCancelInstallation)) ||
            back) {
          Log("install: extraction cancelled by the player");
          state.iso_extraction.Cancel();
          SetStep(state, InstallStep::IsoFile);
        }
      }
      break;
    }
    case InstallStep::Ready: {
      const ImVec2 centre(l.x + l.S(28), l.y + l.S(28));
      dl->AddCircleFilled(centre, l.S(28), ui::WithAlpha(ui::colour::kSuccess, 0.16f), 48);
      ui::DrawIcon(ui::icon::kCheck, ImVec2(centre.x - l.S(15), centre.y - l.S(15)), 30, ui::colour::kSuccess, 2.4f,
                   false);
      l.y += l.S(56 + 20);
      DrawHeading(l, v.title, v.text, ui::colour::kTextPrimary);
      l.y += l.S(22);
      Divider(l, l.y);
      for (const InstallRow& r : v.rows) DrawInfoRow(l, r.icon, r.label, r.value, r.colour);
      const ui::PillStyle play = LargePill();
      if ((ui::PillButton("##play", ImVec2(l.x + l.S(2), yb), play, app.Text(text::kPlay)) & ui::kPressed) || enter) {
        // A request to play is made only when a profile is current, but the install page ends in
        // both cases.
        const bool current = state.profile_is_current ? state.profile_is_current() : ReadStoreHasCurrent();
        if (current) app.play_request = kRequestPlay;
        app.install_pending = false;
        Log("install: the page ends (%s)", current ? "play" : "no current profile");
      }
      FocusHandOver(shell, state, InstallStep::Ready);
      const float rx = l.x + l.S(2) + ui::PillButtonWidth(play, app.Text(text::kPlay)) + l.S(20);
      if ((ui::PillButton("##review", ImVec2(rx, yb + l.S(8)), kReviewPill, app.Text(text::kReviewSettings)) &
           ui::kPressed) ||
          secondary) {
        // Reviewing the settings also ends the installation, so the page does not come back after
        // this.
        app.install_pending = false;
        shell.GoToPage(8, false);
      }
      break;
    }
  }
  // Set a second time because a press may have changed the step since the backdrop was drawn, and
  // the footer should match the new one.
  shell.install_step = static_cast<int>(state.install_step);
  shell.DrawHeaderFooter(width, height);
}

// Connects the page to the shell through callbacks that hold plain pointers, so the App and the
// state must live as long as the shell can call them.
void RegisterInstallPage(PageShell& shell, App& app, InstallPageState& state) {
  PageShell* sh = &shell;
  App* a = &app;
  InstallPageState* st = &state;
  shell.install_page = [sh, a, st](const ImRect& r) { InstallPage(*a, *sh, *st, r.GetWidth(), r.GetHeight()); };
  shell.install_wants_image = [st] { return st->install_step == InstallStep::IsoFile; };
  // A dropped file skips the dialog's record and goes straight to the check, which ignores it if
  // another check is running.
  shell.drop_on_install = [a, st](const std::string& path) { CheckIsoFile(*a, *st, path); };
  // The earlier callback is kept and runs first, so its hints are filled before the install page
  // adds its own. Registering twice would chain this page's part twice.
  auto previous = shell.fill_hint_state;
  shell.fill_hint_state = [previous, a, st](HintState& hints) {
    if (previous) previous(hints);
    if (a->install_pending) FillInstallHintState(*a, *st, hints);
  };
}

}  // namespace launcher

#endif  // FSV_HAVE_LAUNCHER_CONTENT
