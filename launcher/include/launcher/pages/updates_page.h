// The Settings: Updates sub-page and the release history shown in the info
// sheet: the running version and the last check, the status card with its
// one action (check or install) and the installation's progress, the two
// update switches, and the release notes renderer (a small fixed part of
// Markdown). What the card shows is worked out as a plain model first
// (tested as tables), then drawn. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/strings.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/text.h"
#include "strings/text_ids.h"

#ifdef FSV_HAVE_LAUNCHER_UPDATES
#include "launcher/release_feed.h"
#include "launcher/self_update.h"
#include "launcher/update_check.h"
#endif

namespace launcher {

class App;
class PageShell;

// Text without inline markup: images and tags dropped, links keep their
// text, "*", back-quotes and "__" removed.
std::string StripInlineMarkup(std::string_view text);

// One laid-out block of release notes.
struct NotesBlock {
  enum Kind { kParagraph, kItem, kQuote, kHeading } kind = kParagraph;
  int level = 0;    // list items: 0..3
  int heading = -1; // the heading counter when the block was laid out
  std::string text; // markup stripped; headings upper-cased
};
// The blocks a release body is laid out as, in order.
std::vector<NotesBlock> ParseReleaseNotes(std::string_view body);
// Lays out (and with `draw`, draws) a release body at `pos`, `width` wide;
// returns the height used.
float RenderReleaseNotes(std::string_view body, ImVec2 pos, float width, bool draw);

// A published_at value ("2024-03-05T10:00:00Z") as a date in the UI
// language; its first ten characters when it does not read.
std::string ReleaseDateText(const std::string& published_at, int32_t language);
// The time of the last successful check (Unix seconds; 0 never) as the
// version line shows it: the date and " HH:MM" local time, or text 22.
std::string LastCheckText(int64_t last_check, int32_t language, const TextTable& texts);
// The project's releases web page for a feed address on the code-hosting
// service's API ("https://api.host/repos/owner/repo/releases…" gives
// "https://host/owner/repo/releases"); empty for any other address.
std::string ReleasesPageFor(const std::string& feed);

#ifdef FSV_HAVE_LAUNCHER_UPDATES

// The releases the history shows, newest first; `newer` tells the heading.
struct HistoryEntry {
  const Release* release = nullptr;
  bool newer = false;
};
std::vector<HistoryEntry> HistoryReleases(const std::optional<UpdateCheck>& last, bool beta);
// The text id of the message shown when there is nothing to list.
int HistoryMessageId(bool feed_set, bool checking);
// A release's heading: text 238 or 236 with the tag, " · " and the date.
std::string HistoryHeading(const HistoryEntry& entry, const TextTable& texts, int32_t language);

// What the updates page reads each frame.
struct UpdatesPageInputs {
  bool feed_set = false;
  bool checking = false;
  const UpdateCheck* last = nullptr;
  const Release* offered = nullptr;
  UpdateProgress progress;
  int32_t language = kLanguageEnglish;
};

// The status card.
struct UpdateCard {
  int state = 6;  // 1 no feed .. 6 nothing checked (the table's rows)
  int icon = ui::icon::kRefresh;
  ui::Colour icon_colour = 0;
  bool spinner = false;
  int title_id = text::kUpdatesHeading, text_id = text::kChecksEveryStart;
  std::string title, text;
  ui::Colour text_colour = 0;
  bool button = false;
  int button_id = 0;
  std::string button_label;
  bool button_enabled = false;
  bool button_offer = false;  // the amber look: pressing installs
};
UpdateCard BuildUpdateCard(const UpdatesPageInputs& in, const TextTable& texts);

// The installation's progress block in the card.
struct ProgressBlock {
  bool shown = false;
  bool failed = false;
  int text_id = 0;
  std::string text;
  float fraction = 1;
};
ProgressBlock BuildProgressBlock(const UpdateProgress& p, const TextTable& texts);
// True while the installation runs or has finished (the button is disabled).
bool InstallBusy(UpdateStage stage);
// A network error of the check or the download in the language's words
// (the transport's few texts); any other message as it is.
std::string NetworkErrorText(const std::string& message, const TextTable& texts);

#endif

// What the updates pages keep. The App owns one; the Settings page sets
// the id of its Updates category entry each frame it draws its list.
struct UpdatesPageState {
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  Update update;  // the self-update installation
  // Seams (null: the real ones): start a check, start an installation,
  // read the installation's progress.
  std::function<void()> check_now;
  std::function<void(const Release&)> start_update;
  std::function<UpdateProgress()> progress;
#endif
  ImGuiID settings_updates_entry = 0;
  // The page's first control as last drawn (its action button when it has
  // one): where Right from the Settings page's Updates entry goes.
  ImGuiID first_control = 0;
  std::string releases_page;  // "See full history"; empty: from the feed address
};

#ifdef FSV_HAVE_LAUNCHER_UPDATES
UpdatesPageInputs UpdatesPageInputsFrom(App& app, UpdatesPageState& state);
#endif

// The Updates sub-page, drawn in the content rectangle (left, top, right).
void UpdatesPage(App& app, PageShell& shell, UpdatesPageState& state, const ImRect& r);
// The release history inside the info sheet; returns the height used.
float ReleaseHistory(App& app, PageShell& shell, UpdatesPageState& state, ImVec2 pos, float width, bool draw);
// Opens the info sheet on the release history.
void OpenReleaseHistory(App& app, PageShell& shell);

// Gives the shell the release history of its info sheet. The Settings page
// calls UpdatesPage itself while its Updates sub-page shows.
void RegisterUpdatesPages(PageShell& shell, App& app, UpdatesPageState& state);

}  // namespace launcher
