// The Achievements page (page 2): header with counts, gamerscore bar and
// filter tabs, a grid of cards (unlocked first) and a detail strip for the
// selected achievement. Secret achievements stay hidden while locked until
// the player reveals them. The page reads no file and starts no task: it
// draws the list the application object holds. What it shows is worked out
// as plain models first (tested as tables), then drawn. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/strings.h"
#include "launcher/ui/text.h"

#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/achievements.h"
#endif

namespace launcher {

class App;
class PageShell;
struct HintState;

namespace ui {
// An achievement's icon: the texture with rounded corners (45 % opaque while
// locked), else a placeholder with "?" (hidden) or "G" (no texture).
void DrawAchievementIcon(void* texture, const ImRect& rect, bool unlocked, bool hidden);
}  // namespace ui

// A filter tab's label from a text with a count placeholder: the first
// "(%d)" removed (texts longer than three bytes only), trailing blanks cut.
std::string LabelWithoutCount(std::string_view text);

// What the page keeps while the launcher runs (nothing is saved). The App
// owns one of these.
struct AchievementsPageState {
  int32_t achievement_filter = 0;  // 0 all, 1 unlocked, 2 locked
  uint64_t selected_achievement = 0;
  std::set<uint32_t> revealed_achievements;
  int32_t achievement_hint = 0;  // this frame: 0 none, 1 focused card hidden, 2 revealed
};

// The status bar's hint for the page: copies the hint into the hint state.
void FillAchievementsHints(const AchievementsPageState& state, HintState& hints);

#ifdef FSV_HAVE_LAUNCHER_CONTENT

// What the page draws from: the list (null: none read), the icon textures
// by index (made on first use) and the UI language. The App fills it each
// frame (AchievementsViewFrom); tests fill it by hand.
struct AchievementsView {
  const AchievementList* list = nullptr;
  std::function<void*(size_t)> icon;
  int32_t language = kLanguageEnglish;
  bool loading = false;  // no list yet, and its read is under way
};
AchievementsView AchievementsViewFrom(App& app);

// How one achievement is shown.
struct AchievementLook {
  bool unlocked = false;
  bool visible = false;   // flag 8: shown while locked
  bool revealed = false;  // secret, locked, revealed by the player
  bool hidden = false;    // secret, locked, not revealed
};
AchievementLook AchievementLookOf(const Achievement& a, const std::set<uint32_t>& revealed);

// Indices into the list's achievements that the filter shows, unlocked first,
// each group in list order.
std::vector<size_t> ShownAchievements(const AchievementList& list, int32_t filter);
// The selection check: the selection stays when shown, else the first shown, else 0.
uint64_t CheckSelection(uint64_t selected, const std::vector<size_t>& shown);

struct AchievementsHeader {
  int32_t unlocked = 0, total = 0;
  uint32_t unlocked_gamerscore = 0, gamerscore = 0;
  float fraction = 0;
  int32_t percent = 0;
  std::string tab_labels[3];
  std::string tab_counts[3];  // empty: no count
};
AchievementsHeader BuildAchievementsHeader(const AchievementList& list, const TextTable& texts);

// The texts of a card.
struct CardTexts {
  std::string name;
  std::string points;  // "<gamerscore> G"
  bool padlock = false;
  std::string chip;  // empty: no chip
};
CardTexts BuildCardTexts(const Achievement& a, const AchievementLook& look, const TextTable& texts);

// The texts of the detail strip.
struct DetailTexts {
  std::string name, status, description, points;
};
DetailTexts BuildDetailTexts(const Achievement& a, const AchievementLook& look, const TextTable& texts,
                             int32_t language);

// Draws the page into the content rectangle. `shell` (may be null) receives
// the focus item and tells whether a popup is open.
void AchievementsPage(AchievementsPageState& state, const AchievementsView& view, const TextTable& texts,
                      PageShell* shell, const ImRect& r);

#endif

// Registers the page as page 2 of the shell, drawing from the App's list.
void RegisterAchievementsPage(PageShell& shell, App& app, AchievementsPageState& state);

}  // namespace launcher
