// The Settings page: the category list in the sidebar, the chosen
// sub-page's description, its rows (rebuilt from the options every frame),
// the footer with the autosave note and the reset button, and saving after
// a change. The Updates sub-page hands its area to the updates page.
// UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/strings.h"

namespace launcher {

class App;
class PageShell;

// The sub-page of a page index (3..6 Mods, 8..14 Settings); -1 for others.
int32_t SettingsSubPage(int32_t page);
// The sidebar's entries (page indexes) of the Settings pages.
std::vector<int32_t> SettingsSidebarPages();
// The same of the Mods pages: Stage and Sound only when they have rows.
std::vector<int32_t> ModsSidebarPages();
// Title and description text ids of a sub-page.
int32_t SubPageTitleId(int32_t sub_page);
int32_t SubPageDescriptionId(int32_t sub_page);
// Whether this launcher can reset the sub-page, and the reset itself.
bool SubPageHasReset(int32_t sub_page);
void ResetSubPage(int32_t sub_page, Options& options);
// Fills the rows of a sub-page from the options.
void BuildSubPageRows(int32_t sub_page, SettingsRowList& list, Options& options, const TextTable& texts,
                      int32_t language);

// What the Settings page keeps between frames. The App owns one.
struct SettingsPageState {
  ImGuiID sidebar_item = 0;
  ImGuiID focused_row_widget = 0;
  std::string focused_row_key;
  std::array<int32_t, 11> focused_row{};
  int32_t last_sub_page = -1;
  int last_frame = -1;
  int32_t hover_candidate = -1;
  double hover_since = 0;
  bool mouse_mode = false;
  std::vector<ImRect> row_rects;
  // Each row widget's animation value, 0 collapsed to 1 focused.
  std::map<ImGuiID, float> row_animation;
  // Each row's summary lines beyond the first, as the last frame wrapped
  // them: the focused row is that much taller.
  std::map<ImGuiID, int> summary_extra_lines;
  // While rows animate or a hovered row waits to take the focus, the main
  // loop keeps drawing until then (steady-clock nanoseconds).
  int64_t redraw_deadline_ns = 0;
  std::function<int64_t()> clock;  // tests script it; SteadyNowNs when empty
  bool changed = false;  // this frame
  int save_count = 0;    // frames that saved (tests read it)
};

// One frame of the page for the App's page index, in `content`.
void SettingsPage(App& app, PageShell& shell, SettingsPageState& state, const ImRect& content);
// Registers pages 3 to 6 (Mods) and 8 to 14 with the shell.
void RegisterSettingsPages(PageShell& shell, App& app, SettingsPageState& state);

}  // namespace launcher
