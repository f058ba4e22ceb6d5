// The frame every launcher page sits in, and moving between pages: the
// per-frame page dispatcher (which page draws, tabs, shoulder buttons, Back,
// focus brought into a new page, the controller family of the button hints,
// event routing), the three modal dialogs (confirm, info sheet, text sheet),
// and the shared furniture (header with tabs, footer with status and hints,
// backdrop, starting overlay, pill buttons). It works on the one application
// object; pages that other parts of the launcher draw are registered as
// functions and show nothing until they are. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/ui/text.h"

union SDL_Event;

namespace launcher {

class App;
struct PlayPageInputs;

namespace ui {

// The pill buttons of the dialogs and several pages.
struct PillStyle {
  int kind = 0;     // 0 primary, 1 secondary, 2 danger
  char glyph = 0;   // 'A', 'B', 'X', 'Y' or 0
  TextStyle text{2, 16, 0};
  float height = 48;
  float padding = 22;
  float rounding = 12;
  float glyph_size = 22;
  float gap = 10;
};
float PillButtonWidth(const PillStyle& style, std::string_view label);
uint32_t PillButton(std::string_view id, ImVec2 pos, const PillStyle& style, std::string_view label,
                    bool enabled = true);

}  // namespace ui

// The page table's groups and moves, as pure functions.
inline constexpr int32_t kNoGroup = 19;
int32_t TabGroup(int32_t page);
int32_t FadeGroup(int32_t page);
// The page StepTab goes to from `page` in direction d (+1 or -1).
int32_t StepTabTarget(int32_t page, int d);
int32_t ParentPageOf(int32_t page, int32_t editor_return_page);

// The controller family and View-button label for an SDL gamepad type.
struct FamilyChoice {
  int family;
  const char* view_label;
};
FamilyChoice FamilyForGamepadType(int sdl_controller_type);
// A gamepad axis counts as pressed beyond this deflection.
inline constexpr int kAxisPressThreshold = 16000;

// One footer hint: a button kind (0 A, 1 B, 2 X, 3 Y, 4 LB, 5 RB, 6 View,
// 7 LB and RB, 8 d-pad left/right) and its label.
struct Hint {
  int kind;
  const char* label;
  bool operator==(const Hint& o) const;
};

// What the footer hints depend on besides the page (the state of pages and
// windows that other parts of the launcher own; the defaults are "closed").
struct HintState {
  bool info_sheet_open = false;
  bool highway_folder_menu_open = false;
  bool highway_gallery_open = false;
  bool text_sheet_open = false;
  bool confirm_open = false;
  const char* confirm_action = "";
  int profiles_window_mode = 0;  // 0 hidden, 1 create, 2 choose
  bool profile_must_be_created = false;
  bool install_pending = false;
  int install_step = 0;
  int install_image_state = 0;  // step 1: 0 none/testing, 1 wrong image, 2 right image
  int install_extraction = 0;   // step 2: 0 otherwise, 1 running, 2 finished
  int32_t page = 0;
  bool update_url_set = false;
  bool update_available = false;
  bool update_result_present = false;
  int dlc_region = 0;
  bool dlc_all_on = false;
  int achievements_detail = 0;  // 0 none, 1 hidden secret, 2 revealed secret
  bool value_being_changed = false;
  bool editing_existing_profile = false;
  // Profiles: the chosen card is the current profile (Enter opens its page
  // and X edits it; another profile's card is taken on Enter).
  bool chosen_profile_current = false;
  int profile_section = 0;
  std::string focused_row;
  // What the focused control says Enter does to it (it replaces the A hint);
  // null when it named nothing.
  const char* enter_action = nullptr;
};
std::vector<Hint> FooterHintsFor(const HintState& state, const char* const* texts);

// Starts rasterising the backdrop's art on a worker for a first frame of
// width x height pixels, while the window is being made.
void StartBackdropAhead(int width, int height);

class PageShell {
 public:
  explicit PageShell(App& app);

  // Pages drawn elsewhere: called with the content rectangle.
  using PageFn = std::function<void(const ImRect&)>;
  void SetPage(int32_t page, PageFn fn);
  PageFn install_page;                    // while the install is pending
  PageFn pipelines_page;                  // while a preparation runs
  std::function<bool()> pipelines_running;
  std::function<bool()> has_current_profile;
  std::function<void(const ImRect&)> draw_avatar;  // the header's avatar picture
  std::function<void()> on_avatar_pressed;         // shows the current profile
  std::function<bool()> capture_in_progress;       // key/button assignment, calibration 1 or 2
  std::function<void(HintState&)> fill_hint_state;  // other pages' parts of the hints' state
  std::function<void(PlayPageInputs&)> fill_play_inputs;  // profile and achievements data
  std::function<void(float, float)> after_page;  // windows drawn over the page, under the dialogs
  std::function<void(const std::string&)> drop_on_install;  // a file dropped on the install's step 1
  std::function<void(const std::string&)> drop_on_dlc;      // a folder dropped on the DLC page
  std::function<void(const std::string&)> drop_on_highway;  // a folder dropped on Mods: Highway
  std::function<bool()> install_wants_image;                // the install page shows its step 1
  std::function<float(ImVec2, float)> release_history;      // a wide info sheet's history: height drawn

  // One UI frame, between NewFrame and Render.
  void Frame(float width, float height);
  void DrawPages(float width, float height);
  bool HandleEvent(const SDL_Event& event);

  void GoToPage(int32_t page, bool focus);
  void StepTab(int d);
  int32_t ParentPage() const;
  bool IsTabActive(int32_t tab_page) const;
  bool NavigateRows(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows);

  // Dialogs.
  void AskConfirm(std::string title, std::string body, std::string action_label, std::function<void()> action);
  void AskOpenUrl(const char* address);
  void OpenDonationPage();
  void AskQuit();
  void ShowInfoSheet(std::string label, std::string heading, std::string intro, std::vector<std::string> lines);
  // Opens a folder with the desktop's file manager; when that cannot be
  // done, the info sheet says so and shows the folder's path (`label` above
  // its heading).
  void OpenFolderOrShowPath(const std::filesystem::path& folder, std::string label);
  void ShowTextSheet(std::string label, std::string heading, std::string description, std::string text,
                     std::string placeholder, uint64_t max_length, std::function<std::string(const std::string&)> validator);
  // The three dialogs in their order (info sheet, text sheet, confirm), each
  // begun inside the one under it, so that Dear ImGui stacks their popups
  // (a popup opened beside another one would replace it).
  void DrawDialogs(float width, float height);
  void DrawConfirm(float width, float height);
  // `above`: the dialogs drawn over this one, called inside it.
  void DrawInfoSheet(float width, float height, const std::function<void()>& above = {});
  void DrawTextSheet(float width, float height, const std::function<void()>& above = {});
  // Whether anything covers the page: a dialog, the profiles window, a popup
  // of a page. While it does, the page's shortcuts are off and the focus
  // stays in what covers it.
  bool ModalOpen() const;
  // Whether a focus given now shows its ring: the last input came from the
  // keyboard or a gamepad, or a gamepad is connected.
  bool ShowRing() const;

  // Furniture.
  void DrawHeaderFooter(float width, float height);
  void DrawHeader(const ImRect& rect);
  void DrawInstallSteps(const ImRect& rect, float left_limit);
  std::vector<Hint> FooterHints() const;
  void DrawStatusBar(const ImRect& rect, const std::vector<Hint>& hints);
  // The status bar with this moment's hints over the footer's band, drawn by
  // what lies over the page after its controls.
  void DrawFooterOver(float width, float height);
  void DrawBackdrop(float width, float height, float darkness);
  void DrawFaintBackdrop(float width, float height);
  void DrawStartingOverlay(float width, float height);

  // Whether a release newer than the running version is on offer.
  bool UpdateAvailable() const;
  bool HasCurrentProfile() const;
  std::string AvailableUpdateTag() const;

  struct Confirm {
    bool open = false, shown_before = false;
    std::string title, body, action_label;
    std::function<void()> action;
  };
  struct InfoSheet {
    bool open = false, shown_before = false;
    std::string label, heading, intro;
    std::vector<std::string> lines;
    bool wide = false;
  };
  struct TextSheet {
    bool open = false, shown_before = false;
    std::string label, heading, description, placeholder, text, error;
    bool refocus = false;
    uint64_t max_length = 64;
    std::function<std::string(const std::string&)> validator;
  };

  App& app;
  Confirm confirm;
  InfoSheet info;
  TextSheet text_sheet;
  ImRect content;
  int32_t fade_group = -1;
  bool focus_into_page = false;
  bool focus_next_frame = false;
  int focus_attempts = 0;
  ImGuiID page_first_focus = 0;
  ImGuiID page_back_target = 0;
  ImGuiID header_lit = 0;
  std::vector<ImGuiID> header_ids;
  int family = 3;
  const char* view_label = "View";
  bool family_fixed = false;
  bool gamepad_input = false;
  bool keyboard_input = false;  // the last input was a key (not the mouse)
  std::map<uint32_t, bool> axes;
  bool wait_for_release = false;
  bool popup_open_last_frame = false;
  // Whether something covered the page in the last frame, and the control
  // of the page that had the focus last while nothing did: it gets the
  // focus back after.
  bool covered_last_frame = false;
  ImGuiID page_focus = 0;
  int profile_section = 0;
  int32_t editor_return_page = 0;
  int install_step = 0;
  bool first_normal_frame_done = false;
  std::string donation_page;

 private:
  void DrawStatusBarContent(const ImRect& r, const std::vector<Hint>& hints, float s);
  void ApplyFamily(int sdl_type);
  void UpdateFamily();
  void Shortcuts(int32_t page_at_start);
  void KeepFocusOnThePage(int32_t page_at_start);
  void Back();
  bool AnyPopupOpen() const;
  std::map<int32_t, PageFn> pages_;
};

}  // namespace launcher
