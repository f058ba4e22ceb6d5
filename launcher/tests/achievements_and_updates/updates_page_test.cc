// The Updates page: the status card and the progress block as tables, the
// last-check text, and the page driven with keyboard, gamepad and mouse on
// the headless Dear ImGui over a real application object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "../pages/shell_fixture.h"
#include "launcher/http_client.h"
#include "launcher/names.h"
#include "launcher/pages/updates_page.h"
#include "os/http.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const TextTable& English() { return StringTable(kLanguageEnglish); }

Release MakeRelease(const char* tag, bool prerelease = false) {
  Release r;
  r.tag = tag;
  r.version = ParseVersion(tag);
  r.prerelease = prerelease;
  r.published_at = "2024-03-05T10:00:00Z";
  // Sizes are shown in units of 1048576 bytes: 31457280 / 1048576 = 30.0.
  r.archive_size = 31457280;  // 30.0 MB
  return r;
}

TEST(UpdatesCard, StatesButtonsAndTexts) {
  // The publishing date is shown in local time; UTC pins the expected day.
  setenv("TZ", "UTC", 1);
  tzset();
  const TextTable& t = English();
  UpdateCheck ok;
  ok.ok = true;
  UpdateCheck failed;
  failed.error = "timed out";
  UpdateCheck limited;
  limited.rate_limited = true;
  // Both tags must give the title "1.4.0", so a leading "v" is dropped for display.
  const Release v140 = MakeRelease("v1.4.0"), plain140 = MakeRelease("1.4.0");
  // The rows also fix which state wins. Without a feed the card is in state 1 even with an offer
  // at hand, and a running check (2) hides the offer (3) but keeps its button label. Then come a
  // failed check (4), up to date (5) and nothing known yet (6). A null last means no check has
  // ended; a null offered means there is nothing to install.
  struct Case {
    const char* name;
    bool feed, checking;
    const UpdateCheck* last;
    const Release* offered;
    UpdateStage stage;
    int state, title_id, text_id, button_id;
    bool enabled, offer;
    std::string title, text;
  } cases[] = {
      {"no feed", false, false, &ok, &v140, UpdateStage::Idle, 1, text::kUpdatesHeading, text::kThisVersionDoesNotCheck,
       0, false, false, t[text::kUpdatesHeading], t[text::kThisVersionDoesNotCheck]},
      {"first check", true, true, nullptr, nullptr, UpdateStage::Idle, 2, text::kCheckingForUpdates,
       text::kAskingReleaseServer, text::kCheckForUpdates, false, false, t[text::kCheckingForUpdates],
       t[text::kAskingReleaseServer]},
      {"check after success", true, true, &ok, nullptr, UpdateStage::Idle, 2, text::kCheckingForUpdates,
       text::kAskingReleaseServer, text::kCheckAgain, false, false, t[text::kCheckingForUpdates],
       t[text::kAskingReleaseServer]},
      {"check with an offer", true, true, &ok, &v140, UpdateStage::Idle, 2, text::kCheckingForUpdates,
       text::kAskingReleaseServer, text::kUpdate, false, false, t[text::kCheckingForUpdates],
       t[text::kAskingReleaseServer]},
      {"offer v-tag", true, false, &ok, &v140, UpdateStage::Idle, 3, text::kNewVersionAvailable,
       text::kReleasePublished, text::kUpdate, true, true, FormatText(t[text::kNewVersionAvailable], 127, "1.4.0"),
       FormatText(t[text::kReleasePublished], 159, "03/05/2024", "30.0")},
      {"offer plain tag", true, false, &ok, &plain140, UpdateStage::Idle, 3, text::kNewVersionAvailable,
       text::kReleasePublished, text::kUpdate, true, true, FormatText(t[text::kNewVersionAvailable], 127, "1.4.0"),
       FormatText(t[text::kReleasePublished], 159, "03/05/2024", "30.0")},
      {"offer while installing", true, false, &ok, &v140, UpdateStage::Downloading, 3, text::kNewVersionAvailable,
       text::kReleasePublished, text::kUpdate, false, true, FormatText(t[text::kNewVersionAvailable], 127, "1.4.0"),
       FormatText(t[text::kReleasePublished], 159, "03/05/2024", "30.0")},
      {"offer after a failed install", true, false, &ok, &v140, UpdateStage::Failed, 3, text::kNewVersionAvailable,
       text::kReleasePublished, text::kUpdate, true, true, FormatText(t[text::kNewVersionAvailable], 127, "1.4.0"),
       FormatText(t[text::kReleasePublished], 159, "03/05/2024", "30.0")},
      {"failed", true, false, &failed, nullptr, UpdateStage::Idle, 4, text::kCouldNotCheck,
       text::kCheckFailedWithReason, text::kCheckAgain, true, false, t[text::kCouldNotCheck],
       FormatText(t[text::kCheckFailedWithReason], kDefaultTextBytes, "timed out")},
      {"rate limited", true, false, &limited, nullptr, UpdateStage::Idle, 4, text::kCouldNotCheck,
       text::kCheckLimitReached, text::kCheckAgain, true, false, t[text::kCouldNotCheck], t[text::kCheckLimitReached]},
      {"up to date", true, false, &ok, nullptr, UpdateStage::Idle, 5, text::kAllUpToDate, text::kLatestVersionInstalled,
       text::kCheckAgain, true, false, t[text::kAllUpToDate], t[text::kLatestVersionInstalled]},
      {"nothing yet", true, false, nullptr, nullptr, UpdateStage::Idle, 6, text::kUpdatesHeading,
       text::kChecksEveryStart, text::kCheckForUpdates, true, false, t[text::kUpdatesHeading],
       t[text::kChecksEveryStart]},
  };
  for (const Case& c : cases) {
    UpdatesPageInputs in;
    in.feed_set = c.feed;
    in.checking = c.checking;
    in.last = c.last;
    in.offered = c.offered;
    // Only the stage matters to the card. Downloading leaves the offer in place but switches its
    // button off, and Failed switches it on again so that the player can retry.
    in.progress.stage = c.stage;
    const UpdateCard card = BuildUpdateCard(in, t);
    EXPECT_EQ(card.state, c.state) << c.name;
    EXPECT_EQ(card.title_id, c.title_id) << c.name;
    EXPECT_EQ(card.text_id, c.text_id) << c.name;
    EXPECT_EQ(card.button, c.feed) << c.name;
    // The button's label is compared only where a button exists; without a feed it has no meaning.
    if (c.feed) { EXPECT_EQ(card.button_id, c.button_id) << c.name; }
    EXPECT_EQ(card.button_enabled, c.enabled) << c.name;
    EXPECT_EQ(card.button_offer, c.offer) << c.name;
    // Checking alone is not enough for the spinner: it needs a feed as well.
    EXPECT_EQ(card.spinner, c.checking && c.feed) << c.name;
    EXPECT_EQ(card.title, c.title) << c.name;
    EXPECT_EQ(card.text, c.text) << c.name;
  }
}

// The transport's few error texts read in the page's language inside the
// translated sentences; other messages (a system's) stay as they are.
TEST(UpdatesCard, NetworkErrorsAreInThePagesLanguage) {
  // Each code must have an English text that NetworkErrorText knows. A new code in the transport
  // needs a translation and a line here.
  const uint32_t codes[] = {os::http::kErrorTimeout,          os::http::kErrorInternal,
                            os::http::kErrorInvalidUrl,       os::http::kErrorUnrecognizedScheme,
                            os::http::kErrorNameNotResolved,  os::http::kErrorCannotConnect,
                            os::http::kErrorConnectionError,  os::http::kErrorInvalidServerResponse,
                            os::http::kErrorRedirectFailed,   os::http::kErrorSecureFailure};
  for (int32_t language : {kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    const TextTable& t = StringTable(language);
    // Started anew for each language: no two codes may share a sentence within one language, while
    // two languages may happen to agree.
    std::set<std::string> seen;
    for (uint32_t code : codes) {
      const std::string english = WinHttpErrorText(code);
      // The English message is both the key and the English result, so with the English table it
      // comes back unchanged. With another table it must differ, which shows that a translation
      // was found.
      EXPECT_EQ(NetworkErrorText(english, English()), english) << code;
      const std::string shown = NetworkErrorText(english, t);
      EXPECT_NE(shown, english) << language << " " << code;
      EXPECT_TRUE(seen.insert(shown).second) << language << " " << code << " shares its text";
    }
    // A message the table does not know passes through as it is, in any of the four languages.
    EXPECT_EQ(NetworkErrorText("No space left on device", t), "No space left on device");
  }
  // In the card and the progress block, as the player reads them.
  const TextTable& de = StringTable(kLanguageGerman);
  UpdateCheck failed;
  failed.error = WinHttpErrorText(os::http::kErrorCannotConnect);
  UpdatesPageInputs in;
  in.feed_set = true;
  in.last = &failed;
  // The reason is translated before it is put into the sentence, so no English remains inside the
  // German text.
  EXPECT_EQ(BuildUpdateCard(in, de).text,
            FormatText(de[text::kCheckFailedWithReason], kDefaultTextBytes, de[text::kNetworkCannotConnect]));
  UpdateProgress p;
  p.stage = UpdateStage::Failed;
  // A failed install takes the same route through the progress block, with the message from
  // UpdateProgress and not from the check.
  p.message = WinHttpErrorText(os::http::kErrorTimeout);
  EXPECT_EQ(BuildProgressBlock(p, de).text,
            FormatText(de[text::kUpdateFailed], kDefaultTextBytes, de[text::kNetworkTimeout]));
}

TEST(UpdatesCard, ProgressBlock) {
  const TextTable& t = English();
  // Idle and cancelled show no block, and done still shows the installing text. The fraction is
  // done / total, here 5242880 / 10485760 = 0.5, and 1 whenever the total is 0, which avoids a
  // division by zero. A failure with a known reason uses that reason's sentence and ignores the
  // message "x"; only Other shows the message itself.
  struct Case {
    const char* name;
    UpdateStage stage;
    uint64_t done, total;
    UpdateFailure reason;
    const char* message;
    bool shown, failed;
    int text_id;
    std::string text;
    float fraction;
  } cases[] = {
      {"idle", UpdateStage::Idle, 0, 0, UpdateFailure::Other, "", false, false, 0, "", 1},
      {"cancelled", UpdateStage::Cancelled, 0, 0, UpdateFailure::Other, "", false, false, 0, "", 1},
      {"half", UpdateStage::Downloading, 5242880, 10485760, UpdateFailure::Other, "", true, false,
       text::kDownloadingUpdate, FormatText(t[text::kDownloadingUpdate], kDefaultTextBytes, "5.0", "10.0"), 0.5f},
      {"size unknown", UpdateStage::Downloading, 100, 0, UpdateFailure::Other, "", true, false,
       text::kDownloadingUpdate, FormatText(t[text::kDownloadingUpdate], kDefaultTextBytes, "0.0", "0.0"), 1},
      {"verifying", UpdateStage::Verifying, 0, 0, UpdateFailure::Other, "", true, false, text::kVerifyingDownload,
       t[text::kVerifyingDownload], 1},
      {"installing", UpdateStage::Installing, 0, 0, UpdateFailure::Other, "", true, false, text::kInstallingUpdate,
       t[text::kInstallingUpdate], 1},
      {"done", UpdateStage::Done, 0, 0, UpdateFailure::Other, "", true, false, text::kInstallingUpdate,
       t[text::kInstallingUpdate], 1},
      {"no checksum", UpdateStage::Failed, 0, 0, UpdateFailure::NoChecksum, "x", true, true, text::kUpdateFailed,
       FormatText(t[text::kUpdateFailed], kDefaultTextBytes, t[text::kReleaseHasNoChecksum]), 1},
      {"mismatch", UpdateStage::Failed, 0, 0, UpdateFailure::ChecksumMismatch, "x", true, true, text::kUpdateFailed,
       FormatText(t[text::kUpdateFailed], kDefaultTextBytes, t[text::kDownloadChecksumMismatch]), 1},
      {"in use", UpdateStage::Failed, 0, 0, UpdateFailure::FileInUse, "x", true, true, text::kUpdateFailed,
       FormatText(t[text::kUpdateFailed], kDefaultTextBytes,
                  FormatText(t[text::kFileInUse], 384, "FSVelvetineRecomp").c_str()),
       1},
      {"other", UpdateStage::Failed, 0, 0, UpdateFailure::Other, "disk full", true, true, text::kUpdateFailed,
       FormatText(t[text::kUpdateFailed], kDefaultTextBytes, "disk full"), 1},
  };
  for (const Case& c : cases) {
    UpdateProgress p;
    p.stage = c.stage;
    p.done_bytes = c.done;
    p.total_bytes = c.total;
    p.reason = c.reason;
    p.message = c.message;
    // Set in each row, but only the file-in-use text contains it.
    p.file = "FSVelvetineRecomp";
    const ProgressBlock b = BuildProgressBlock(p, t);
    EXPECT_EQ(b.shown, c.shown) << c.name;
    EXPECT_EQ(b.failed, c.failed) << c.name;
    EXPECT_EQ(b.text_id, c.text_id) << c.name;
    EXPECT_EQ(b.text, c.text) << c.name;
    EXPECT_FLOAT_EQ(b.fraction, c.fraction) << c.name;
  }
}

TEST(UpdatesCard, LastCheckText) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Zero and negative times both mean that no check has been made.
  EXPECT_EQ(LastCheckText(0, kLanguageEnglish, English()), English()[text::kNever]);
  EXPECT_EQ(LastCheckText(-5, kLanguageEnglish, English()), English()[text::kNever]);
  // 1709633100 is 36300 seconds after midnight UTC on 5 March 2024, which is 10:05.
  EXPECT_EQ(LastCheckText(1709633100, kLanguageEnglish, English()), "03/05/2024 10:05");
  EXPECT_EQ(LastCheckText(1709633100, kLanguageGerman, StringTable(kLanguageGerman)), "05.03.2024 10:05");
}

// The page over a real application object, in the Settings page's column.
struct UpdatesFixture {
  // The callbacks hold this, and the page registration gets references to the members, so a
  // fixture must stay where it was built and not be copied or moved.
  UpdatesFixture() : f("updates2") {
    f.app->update_url = "https://api.example.org/repos/o/r/releases?per_page=20";
    // The actions only count or record, so nothing touches the network. Progress is read through a
    // callback as well: a test changes the stage by assigning to the progress member.
    state.check_now = [this] { ++checks; };
    state.start_update = [this](const Release& r) { started.push_back(r.tag); };
    state.progress = [this] { return progress; };
    RegisterUpdatesPages(f.shell, *f.app, state);
  }
  void Frame(const std::function<void()>& after = [] {}) {
    f.harness.Frame([&] {
      // An id depends on the window it is taken in, so the ids are computed inside the frame, in
      // the same window as the page. This works even when the row is not drawn, which lets tests
      // try to activate an absent one.
      beta_id = ImGui::GetID("##beta_updates");
      notes_id = ImGui::GetID("##release_notes");
      button_id = ImGui::GetID("##update_action");
      UpdatesPage(*f.app, f.shell, state, rect);
      after();
    });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void Activate(ImGuiID id) {
    // A focus request needs some frames to take effect. Activation is then held for one frame
    // only, so that it counts as one press, and two more frames let the page react. An id that is
    // not on the page cannot take the focus, so the press does not reach it.
    ui::RequestFocus(id, true);
    Frames(3);
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
    Frame();
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 0.0f;
    Frames(2);
  }
  void Click(ImVec2 p) {
    // Hover, press and release are given a frame each, since Dear ImGui compares the button with
    // the frame before.
    f.harness.MouseAt(p);
    Frame();
    f.harness.MouseButton(true);
    Frame();
    f.harness.MouseButton(false);
    Frame();
  }
  testing::ShellFixture f;
  UpdatesPageState state;
  UpdateProgress progress;
  int checks = 0;
  std::vector<std::string> started;
  ImGuiID beta_id = 0, notes_id = 0, button_id = 0;
  ImRect rect{300, 72, 1200, 708};
};

TEST(UpdatesPage, TheButtonChecksOrInstallsAndIsTheFirstFocus) {
  UpdatesFixture u;
  u.Frames(2);
  EXPECT_EQ(u.f.shell.page_first_focus, u.button_id);
  // No check result exists yet, so the same button checks here and installs after the result below
  // is put in.
  u.Activate(u.button_id);
  EXPECT_EQ(u.checks, 1);
  EXPECT_TRUE(u.started.empty());
  UpdateCheck check;
  check.ok = true;
  check.releases = {MakeRelease("v0.2.0"), MakeRelease("v0.1.0")};
  // Put straight into the application object, as if a check had ended. v0.2.0 is newer than the
  // running version, so the page has an offer.
  u.f.app->last_update_check = check;
  u.Activate(u.button_id);
  EXPECT_EQ(u.started, std::vector<std::string>{"v0.2.0"});
  // While the download runs the button is off and not in the rows.
  u.progress.stage = UpdateStage::Downloading;
  u.Frames(2);
  EXPECT_NE(u.f.shell.page_first_focus, u.button_id);
  u.Activate(u.button_id);
  // Still 1 from the earlier install: activating the disabled button neither starts a second
  // download nor falls back to a check.
  EXPECT_EQ(u.started.size(), 1u);
  EXPECT_EQ(u.checks, 1);
}

// The footer says Enter checks or updates: so it does while no focus ring
// shows, and not while the release notes are open over the page.
TEST(UpdatesPage, EnterWithoutARingChecksOrInstalls) {
  UpdatesFixture u;
  u.Frames(2);
  // With a ring showing, Enter would belong to the focused row, so the rest of the test would
  // prove nothing about the page's own shortcut.
  ASSERT_FALSE(ui::compat::NavCursorVisible());
  u.f.Tap(ui::compat::kKeyEnter);
  u.Frames(2);
  EXPECT_EQ(u.checks, 1);
  UpdateCheck check;
  check.ok = true;
  check.releases = {MakeRelease("v0.2.0"), MakeRelease("v0.1.0")};
  u.f.app->last_update_check = check;
  // Draws the page once with the offer before the key arrives, so Enter meets a page that already
  // offers the update.
  u.Frame();
  u.f.Tap(ui::compat::kKeyEnter);
  u.Frames(2);
  EXPECT_EQ(u.started, std::vector<std::string>{"v0.2.0"});
  u.f.shell.info.open = true;
  u.f.Tap(ui::compat::kKeyEnter);
  u.Frames(2);
  // The count stays at 1, since the open window takes the key away from the page below.
  EXPECT_EQ(u.started.size(), 1u);
}

TEST(UpdatesPage, BetaSwitchOffersAPreReleaseAtOnceAndIsSaved) {
  UpdatesFixture u;
  UpdateCheck check;
  check.ok = true;
  check.releases = {MakeRelease("v0.3.0-beta", true), MakeRelease("v0.1.0")};
  u.f.app->last_update_check = check;
  u.Frames(2);
  // With beta off the pre-release is passed over and v0.1.0 is not newer, so the card says up to
  // date (5).
  EXPECT_EQ(BuildUpdateCard(UpdatesPageInputsFrom(*u.f.app, u.state), English()).state, 5);
  // With the old file gone, the options file can exist afterwards only if flipping the switch
  // saved it.
  std::filesystem::remove(u.f.app->options.path);
  u.Activate(u.beta_id);
  EXPECT_TRUE(u.f.app->options.launcher_beta_updates);
  EXPECT_TRUE(std::filesystem::exists(u.f.app->options.path));
  // The same check result is judged again with beta on and now gives an offer (3). The zero checks
  // below show that no new request was needed.
  EXPECT_EQ(BuildUpdateCard(UpdatesPageInputsFrom(*u.f.app, u.state), English()).state, 3);
  EXPECT_EQ(u.checks, 0);
}

TEST(UpdatesPage, AMousePressFlipsASwitchOnlyOnOrNearIt) {
  UpdatesFixture u;
  u.Frame();
  ui::RequestFocus(u.beta_id, true);
  u.Frames(3);
  const ImRect row = ui::LastRing().rect;  // the row's ring, 1 px inside it
  ASSERT_GT(row.GetWidth(), 800);
  // The ring was needed only to find the row's place; from here on the mouse is in use.
  ui::compat::SetNavCursorVisible(false);
  const float mid = row.GetCenter().y;
  // The ring lies 1 px inside the row, so adding 1 gives the row's right edge. The switch ends 20
  // px before that and is 52 px wide, which puts its centre 26 px from its left edge.
  const float sw_left = row.Max.x + 1 - 20 - 52;
  // The area that reacts reaches past the switch, by at least 6 px and by less than 14 px on its
  // left. The label is outside it.
  struct Case {
    const char* name;
    float x;
    bool flips;
  } cases[] = {{"on the label", row.Min.x + 100, false},
               {"on the switch", sw_left + 26, true},
               {"6 px left of it", sw_left - 6, true},
               {"14 px left of it", sw_left - 14, false}};
  for (const Case& c : cases) {
    // Read again for each case, because flips carry over: the second case turns the option on and
    // the third turns it off again.
    const bool before = u.f.app->options.launcher_beta_updates;
    u.Click(ImVec2(c.x, mid));
    EXPECT_EQ(u.f.app->options.launcher_beta_updates != before, c.flips) << c.name;
  }
}

TEST(UpdatesPage, ReleaseNotesOpenTheHistoryAndTheLinkAsksToOpenThePage) {
  UpdatesFixture u;
  u.Frame();
  u.Activate(u.notes_id);
  EXPECT_TRUE(u.f.shell.info.open);
  EXPECT_TRUE(u.f.shell.info.wide);
  EXPECT_EQ(u.f.shell.info.label, English()[text::kUpdatesHeading]);
  EXPECT_EQ(u.f.shell.info.heading, English()[text::kReleaseNotes]);
  // Closes the window by resetting it, so that the next check sees it opened by the R key and not
  // left over from the button.
  u.f.shell.info = {};
  u.Frame();
  u.f.Tap(ui::compat::kKeyR);
  u.Frames(2);
  EXPECT_TRUE(u.f.shell.info.open);
  // The history: a message, then the link to the releases page.
  float h = 0;
  // Measures only; nothing is drawn. The height is needed to find the link, which comes last in
  // the history.
  u.f.harness.Frame([&] { h = ReleaseHistory(*u.f.app, u.f.shell, u.state, ImVec2(40, 40), 500, false); });
  ASSERT_GT(h, 38);
  // The mouse frames below draw the history alone through the shell's callback, without the page,
  // at the same place and width as it was measured.
  auto history = [&] { u.f.shell.release_history(ImVec2(40, 40), 500); };
  // The link's line takes the last 24 px of the height, and 8 px into it is well on the text.
  u.f.harness.MouseAt(ImVec2(50, 40 + h - 24 + 8));
  u.f.harness.Frame(history);
  u.f.harness.MouseButton(true);
  u.f.harness.Frame(history);
  u.f.harness.MouseButton(false);
  u.f.harness.Frame(history);
  // The click must stop at a question to the player before the page is opened.
  EXPECT_TRUE(u.f.shell.confirm.open);
  // Without a feed there is no link.
  u.f.app->update_url.clear();
  float without = 0;
  u.f.harness.Frame([&] { without = ReleaseHistory(*u.f.app, u.f.shell, u.state, ImVec2(40, 40), 500, false); });
  // Only the link and the space before it may go: 38 px in all. The message stays.
  EXPECT_FLOAT_EQ(h - without, 38);
}

TEST(UpdatesPage, BackAndLeftGoToTheSettingsEntry) {
  UpdatesFixture u;
  // A made-up id standing for the Updates entry of the settings list; no widget on this page has
  // it.
  u.state.settings_updates_entry = 0x1234;
  u.Frame();
  ui::RequestFocus(u.notes_id, true);
  u.Frames(3);
  // Back and the left arrow share one target, so changing settings_updates_entry moves both.
  EXPECT_EQ(u.f.shell.page_back_target, 0x1234u);
  u.f.Tap(80);  // left arrow
  u.Frames(1);
  // The target is not drawn here, so the test looks at the waiting focus request instead of the
  // focused item.
  EXPECT_EQ(ui::PendingFocusId(), 0x1234u);
}

TEST(UpdatesPage, SwitchRowsOnlyWithAFeed) {
  UpdatesFixture u;
  u.f.app->update_url.clear();
  u.Frames(2);
  // Without a feed there is no action button and no beta row, so the focus starts at the release
  // notes.
  EXPECT_EQ(u.f.shell.page_first_focus, u.notes_id);
  // The id is still computed although the row is absent, so this press must change nothing.
  u.Activate(u.beta_id);
  EXPECT_FALSE(u.f.app->options.launcher_beta_updates);
}

}  // namespace
}  // namespace launcher
