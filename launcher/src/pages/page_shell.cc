#include "launcher/pages/page_shell.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>

#include "launcher/app.h"
#include "launcher/pages/play_page.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"

#ifndef FSV_DONATION_PAGE
#define FSV_DONATION_PAGE "https://ko-fi.com/fsvelvetine"
#endif

namespace launcher {
namespace {

constexpr int32_t kTabSlots[6] = {0, 1, 2, 3, 7, 8};

float R(float v) { return std::floor(v + 0.5f); }

}  // namespace

int32_t TabGroup(int32_t page) {
  if (page >= 3 && page <= 6) return 3;
  if (page >= 8 && page <= 14) return 8;
  if (page == 0 || page == 1 || page == 2 || page == 7) return page;
  return kNoGroup;
}

int32_t FadeGroup(int32_t page) {
  if (page >= 3 && page <= 6) return 3;
  if (page >= 8 && page <= 14) return 8;
  return page;
}

int32_t StepTabTarget(int32_t page, int d) {
  const int32_t group = TabGroup(page);
  int b = 6;
  for (int i = 0; i < 6; ++i)
    if (kTabSlots[i] == group) b = i;
  int slot = b < 6 ? (d + b + 6) % 6 : (d + (d > 0 ? -1 : 0) + 6) % 6;
  if (slot == 1) slot = (d + 7) % 6;
  return kTabSlots[slot];
}

int32_t ParentPageOf(int32_t page, int32_t editor_return_page) {
  if (page == 16) return 15;
  if (page == 17) return 16;
  if (page == 18) return editor_return_page;
  return 0;
}

FamilyChoice FamilyForGamepadType(int type) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_PS3: return {ui::kFamilyPlayStation, "Select"};
    case SDL_CONTROLLER_TYPE_PS4: return {ui::kFamilyPlayStation, "Share"};
    case SDL_CONTROLLER_TYPE_PS5: return {ui::kFamilyPlayStation, "Create"};
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
#if SDL_VERSION_ATLEAST(2, 24, 0)
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
#endif
      return {ui::kFamilyNintendo, "\xE2\x88\x92"};
    case SDL_CONTROLLER_TYPE_XBOXONE: return {ui::kFamilyXbox, "View"};
    default: return {ui::kFamilyXbox, "Back"};
  }
}

PageShell::PageShell(App& a) : app(a), donation_page(FSV_DONATION_PAGE) {}

void PageShell::SetPage(int32_t page, PageFn fn) { pages_[page] = std::move(fn); }

bool PageShell::UpdateAvailable() const { return !AvailableUpdateTag().empty(); }

std::string PageShell::AvailableUpdateTag() const {
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  if (const Release* r = app.AvailableUpdate()) return r->tag.empty() ? "?" : r->tag;
#endif
  return {};
}

bool PageShell::HasCurrentProfile() const {
  if (has_current_profile) return has_current_profile();
#ifdef FSV_HAVE_PROFILE_STORE
  return app.profiles.Current() != nullptr;
#else
  return false;
#endif
}

void PageShell::ApplyFamily(int sdl_type) {
  const FamilyChoice c = FamilyForGamepadType(sdl_type);
  family = c.family;
  view_label = c.view_label;
}

void PageShell::UpdateFamily() {
  if (!family_fixed) {
    int first = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_IsGameController(i)) {
        first = i;
        break;
      }
    if (first < 0) {
      family = ui::kFamilyKeyboard;
    } else {
      ApplyFamily(SDL_GameControllerTypeForIndex(first));
    }
  }
  ui::SetControllerFamily(family, view_label);
}

void PageShell::Frame(float width, float height) {
  ui::compat::NewFrame();
  DrawPages(width, height);
  if (!app.playing) {
    ui::DrawPageFade(content, ui::colour::kBackground);
    ui::AdvanceFocusRing();
  }
}

bool PageShell::AnyPopupOpen() const {
  return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

bool PageShell::ModalOpen() const {
  if (confirm.open || info.open || text_sheet.open || AnyPopupOpen()) return true;
  // What other pages open over theirs (the profiles window, the highway's
  // menu and gallery), also in the frame before its popup is begun.
  HintState st;
  if (fill_hint_state) fill_hint_state(st);
  return st.profiles_window_mode != 0 || st.highway_folder_menu_open || st.highway_gallery_open;
}

bool PageShell::ShowRing() const { return gamepad_input || keyboard_input || SDL_NumJoysticks() > 0; }

void PageShell::DrawPages(float width, float height) {
  const int32_t page_at_start = app.page;
  // The first arrow pressed while no ring shows shows it where the focus is
  // (on the control Enter acts on) instead of moving it away unseen; while a
  // value is being changed the arrows are the value's.
  if (ui::NavMoveDirection() != ImGuiDir_None && !ui::compat::NavCursorVisible() && GImGui->NavId != 0 &&
      GImGui->ActiveId == 0 && !ui::ActivationPending()) {
    ui::CancelNavMove();
    ui::compat::SetNavCursorVisible(true);
  }
  if (app.focus_into_page) {
    focus_next_frame = true;
    app.focus_into_page = false;
  }
  if (focus_next_frame) {
    focus_into_page = true;
    focus_next_frame = false;
  }
  UpdateFamily();

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
  ImGui::PopStyleVar(3);

  const bool pipelines = pipelines_running && pipelines_running();
  if (pipelines || app.install_pending) {
    PageFn& fn = pipelines ? pipelines_page : install_page;
    const ImRect all(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + height));
    content = all;
    // The scan ages focus requests: one a step made for a control it no
    // longer shows does not wait for it forever.
    ui::BeginFocusScan();
    if (fn) {
      fn(all);
    } else {
      DrawBackdrop(width, height, 0.35f);
      DrawHeaderFooter(width, height);
    }
    ui::EndFrame();
    ImGui::End();
    DrawConfirm(width, height);
    return;
  }
  if (!first_normal_frame_done) {
    first_normal_frame_done = true;
#ifdef FSV_HAVE_PROFILE_STORE
    if (!app.profiles_loaded_once) app.ReloadProfiles();
#endif
  }

  if (app.page == 0)
    DrawBackdrop(width, height, 0);
  else
    DrawFaintBackdrop(width, height);
  const float s = ui::Scale();
  content = ImRect(vp->Pos.x, vp->Pos.y + R(72 * s), vp->Pos.x + width, vp->Pos.y + height - R(52 * s));

  const int32_t group = FadeGroup(app.page);
  if (group != fade_group) {
    if (fade_group != -1) ui::StartPageFade();
    fade_group = group;
  }

  page_first_focus = 0;
  page_back_target = 0;
  ui::BeginFocusScan();
  if (app.page == 0) {
    PlayPage(app, *this, content);
  } else if (auto it = pages_.find(app.page); it != pages_.end() && it->second) {
    it->second(content);
  }
  app.StopMicrophoneMeter();
  const ImGuiID first = ui::EndFrame();
  if (page_first_focus == 0) page_first_focus = first;

  DrawHeaderFooter(width, height);

  // Between header and page: a move that found nothing crosses over. Only
  // while the focus is on the page or the header: in what is open over them
  // (a dialog, a form, a gallery) a move stays inside, and the items of those
  // are not even scored yet at this point of the frame.
  ImGuiContext& g = *GImGui;
  if (g.NavMoveScoringItems && ui::NavMoveFoundNothing() && !ModalOpen() && g.NavWindow &&
      g.NavWindow->RootWindow == ImGui::GetCurrentWindow()) {
    bool in_header = false;
    for (ImGuiID id : header_ids) in_header |= id == g.NavId;
    ImGuiID target = 0;
    if (g.NavMoveDir == ImGuiDir_Up && !in_header) target = header_lit;
    if (g.NavMoveDir == ImGuiDir_Down && in_header) target = page_first_focus;
    if (target != 0) {
      ui::RequestFocus(target, true);
      ui::CancelNavMove();
    }
  }

  Shortcuts(page_at_start);
  popup_open_last_frame = AnyPopupOpen();

  if (focus_into_page && app.page == page_at_start) {
    if (page_first_focus != 0) {
      const bool show = ShowRing();
      ui::RequestFocus(page_first_focus, show);
      ui::compat::SetNavCursorVisible(show);
      focus_into_page = false;
      focus_attempts = 0;
    } else if (++focus_attempts > 30) {
      focus_into_page = false;
      focus_attempts = 0;
    }
  }
  KeepFocusOnThePage(page_at_start);
  ImGui::End();

  if (after_page) after_page(width, height);
  DrawDialogs(width, height);
  if (app.playing) DrawStartingOverlay(width, height);
}

// What closes leaves the focus where Enter acts: when a dialog, a form or a
// page's popup has stopped covering the page and the focus is not on one
// of the page's controls (Dear ImGui hands it back to the window the popup
// was opened from, or to a control the page no longer draws), the control
// of the page that had it before gets it back; when the focused control
// is gone (a deleted profile's page left, a job's step ended), the page's
// own first focus takes it.
void PageShell::KeepFocusOnThePage(int32_t page_at_start) {
  const ImGuiContext& g = *GImGui;
  const bool covered = ModalOpen();
  const bool uncovered = covered_last_frame && !covered;
  covered_last_frame = covered;
  const bool on_page = g.NavWindow && g.NavWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow &&
                       ui::DrawnThisFrame(g.NavId);
  if (covered || app.playing || app.page != page_at_start) return;
  if (on_page) {
    page_focus = g.NavId;
    // Closed by a key while no ring showed yet (the first-run form at the
    // start): the ring shows where the focus came back to.
    if (uncovered && ShowRing()) ui::compat::SetNavCursorVisible(true);
    return;
  }
  if (focus_into_page || focus_next_frame || ui::FocusRequestPending() || g.ActiveId != 0) return;
  const ImGuiID target = uncovered && ui::DrawnThisFrame(page_focus) ? page_focus : page_first_focus;
  if (target == 0) return;
  const bool show = ShowRing();
  ui::RequestFocus(target, show);
  if (show) ui::compat::SetNavCursorVisible(true);
}

void PageShell::Shortcuts(int32_t page_at_start) {
  if (wait_for_release && !ui::AnyGamepadButtonHeld()) wait_for_release = false;
  if (ModalOpen() || popup_open_last_frame || wait_for_release) return;
  if (capture_in_progress && capture_in_progress()) return;
  if (app.page != page_at_start) return;
  const bool prev = ui::ShortcutPressed(ui::kActionPrevious);
  const bool next = ui::ShortcutPressed(ui::kActionNext);
  if (app.page == 16 && (prev || next)) {
    profile_section = profile_section == 0 ? 1 : 0;
    focus_next_frame = true;
  } else if (prev) {
    StepTab(-1);
  } else if (next) {
    StepTab(+1);
  } else if (ui::compat::GamepadKeyPressed(ui::compat::GamepadKey::kStart)) {
    app.play_request = kRequestPlay;
  } else if (ui::ShortcutPressed(ui::kActionView) && HasCurrentProfile()) {
    GoToPage(15, true);
  } else if (app.page == 0 && !ui::compat::NavCursorVisible() &&
             (ui::compat::KeyPressed(ui::compat::kKeyEnter) || ui::compat::KeyPressed(ui::compat::kKeyKeypadEnter))) {
    app.play_request = kRequestPlay;
  } else if (ui::ShortcutPressed(ui::kActionBack)) {
    Back();
  }
}

void PageShell::Back() {
  if (ui::ActivationPending()) {
    ui::SetActivation(0);
    return;
  }
  if (page_back_target != 0 && page_back_target != GImGui->NavId) {
    ui::RequestFocus(page_back_target, true);
    ui::compat::SetNavCursorVisible(true);
    return;
  }
  if (app.page == 0) {
    AskQuit();
    return;
  }
  if (app.page == 17) profile_section = 1;
  GoToPage(ParentPage(), true);
}

void PageShell::GoToPage(int32_t page, bool focus) {
  ui::SetActivation(0);
  app.page = page;
  if (focus) focus_into_page = true;
}

void PageShell::StepTab(int d) { GoToPage(StepTabTarget(app.page, d), true); }

int32_t PageShell::ParentPage() const { return ParentPageOf(app.page, editor_return_page); }

bool PageShell::IsTabActive(int32_t tab_page) const { return TabGroup(app.page) == tab_page; }

bool PageShell::NavigateRows(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows) {
  const ImGuiDir dir = ui::NavMoveDirection();
  if (rows.empty() || (dir != ImGuiDir_Up && dir != ImGuiDir_Down)) return false;
  const ImGuiID focused = GImGui->NavId;
  size_t row = rows.size();
  int column = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first == focused && focused != 0) {
      row = i;
      column = 0;
      break;
    }
    if (rows[i].second == focused && focused != 0) {
      row = i;
      column = 1;
      break;
    }
  }
  if (row == rows.size()) return false;
  auto pick = [&](size_t i) { return column == 0 ? rows[i].first : rows[i].second; };
  if (dir == ImGuiDir_Up) {
    if (row == 0) {
      if (header_lit != 0) ui::RequestFocus(header_lit, true);
    } else {
      ui::RequestFocus(pick(row - 1), true);
    }
  } else if (row + 1 < rows.size()) {
    ui::RequestFocus(pick(row + 1), true);
  }
  ui::CancelNavMove();
  return true;
}

bool PageShell::HandleEvent(const SDL_Event& e) {
  ui::compat::FeedEvent(e);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      gamepad_input = false;
      keyboard_input = e.type == SDL_KEYDOWN;
      family = ui::kFamilyKeyboard;
      family_fixed = true;
      return false;
    case SDL_MOUSEMOTION:
      gamepad_input = false;
      return false;
    case SDL_CONTROLLERAXISMOTION: {
      const uint32_t key = static_cast<uint32_t>(e.caxis.which) * 256u + e.caxis.axis;
      const bool pressed = std::abs(static_cast<int>(e.caxis.value)) > kAxisPressThreshold;
      auto it = axes.find(key);
      const bool new_press = it != axes.end() && !it->second && pressed;
      axes[key] = pressed;
      if (new_press) {
        gamepad_input = true;
        keyboard_input = false;
        if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(e.caxis.which))
          ApplyFamily(SDL_GameControllerGetType(pad));
        family_fixed = true;
      }
      return false;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
      gamepad_input = true;
      keyboard_input = false;
      if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(e.cbutton.which))
        ApplyFamily(SDL_GameControllerGetType(pad));
      family_fixed = true;
      return false;
    }
    case SDL_DROPFILE: {
      // Consumed in every case; SDL hands the path to us to free.
      const std::string path = e.drop.file ? e.drop.file : "";
      if (e.drop.file) SDL_free(e.drop.file);
      if (path.empty()) return true;
      if (app.install_pending) {
        if (install_wants_image && install_wants_image() && drop_on_install) drop_on_install(path);
      } else if (app.page == 1 && drop_on_dlc) {
        drop_on_dlc(path);
      } else if (app.page == 3 && drop_on_highway) {
        drop_on_highway(path);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace launcher
