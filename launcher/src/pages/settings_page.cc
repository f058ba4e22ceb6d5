// The Settings page frame: sidebar, rows, footer, reset and saving.
#include "launcher/pages/settings_page.h"

#include <algorithm>
#include <cmath>

#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/settings_game_rows.h"
#include "launcher/pages/updates_page.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// By sub-page: the four Mods sub-pages, then the seven of Settings.
constexpr int32_t kTitleIds[11] = {text::kHighway, text::kStage,    text::kSound,   text::kTools,
                                   text::kDisplay, text::kGraphics, text::kEffects, text::kAudio,
                                   text::kGame,    text::kOnline,   text::kUpdates};
constexpr int32_t kDescriptionIds[11] = {
    text::kHighwayDescription, text::kStageDescription,    text::kSoundDescription,   text::kToolsDescription,
    text::kDisplayDescription, text::kGraphicsDescription, text::kEffectsDescription, text::kAudioDescription,
    text::kGameDescription,    text::kOnlineDescription,   text::kUpdatesDescription};

bool PopupOpen(const PageShell& shell) {
  return shell.info.open || shell.confirm.open || shell.text_sheet.open ||
         ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

float S(float v) { return ui::Scaled(v); }

bool ArrowButton(const char* name, ImVec2 pos, bool left, bool active) {
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const uint32_t st = ui::Interact(name, ImRect(pos, ImVec2(pos.x + S(28), pos.y + S(28))), true);
  ImGui::PopItemFlag();
  const bool hovered = (st & ui::kHovered) != 0;
  if (hovered)
    ui::FillRect(ImRect(pos, ImVec2(pos.x + S(28), pos.y + S(28))), ui::WithAlpha(ui::colour::kWhite, 0.08f), S(14));
  const ui::Colour colour = active ? ui::colour::kAccent : (hovered ? ui::colour::kTextPrimary : ui::colour::kTextSecondary);
  ui::DrawIcon(left ? ui::icon::kChevronLeft : ui::icon::kChevronRight, ImVec2(pos.x + S(2), pos.y + S(2)), S(24),
               colour, active ? 2.4f : 1.9f, false);
  return (st & ui::kPressed) != 0;
}

}  // namespace

int32_t SettingsSubPage(int32_t page) {
  if (page >= 3 && page <= 6) return page - 3;
  if (page >= 8 && page <= 14) return page - 4;
  return -1;
}

std::vector<int32_t> SettingsSidebarPages() { return {8, 9, 10, 11, 12, 14}; }

int32_t SubPageTitleId(int32_t sub_page) { return kTitleIds[std::clamp(sub_page, 0, 10)]; }
int32_t SubPageDescriptionId(int32_t sub_page) { return kDescriptionIds[std::clamp(sub_page, 0, 10)]; }

bool SubPageHasReset(int32_t sub_page) {
  return sub_page == 1 || sub_page == 2 || sub_page == 3 || sub_page == 6 || sub_page == 8;
}

void ResetSubPage(int32_t sub_page, Options& options) {
  switch (sub_page) {
    case 1: ResetStage(options); break;
    case 2: ResetSound(options); break;
    case 3: ResetTools(options); break;
    case 6: ResetEffects(options); break;
    case 8: ResetGame(options); break;
    default: break;
  }
}

void BuildSubPageRows(int32_t sub_page, SettingsRowList& list, Options& options, const TextTable& texts) {
  RowContext c{list, options, texts};
  switch (sub_page) {
    case 1: AddGroupRows(c, 8, false); break;
    case 2: AddGroupRows(c, 5, false); break;
    case 3: AddToolsRows(c); break;
    case 6: AddGroupRows(c, 1, false); break;
    case 8: AddGameSettingsRows(c); break;
    default: break;
  }
}

void SettingsPage(App& app, PageShell& shell, SettingsPageState& state, const ImRect& content) {
  const int32_t sub = SettingsSubPage(app.page);
  if (sub < 4) return;  // the Mods pages are drawn elsewhere
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = content.Min.x, top = content.Min.y, right = content.Max.x, bottom = content.Max.y;
  const float rows_left = left + S(300), rows_right = right - S(56), band_top = bottom - S(60);
  state.changed = false;

  SettingsRowList list;
  BuildSubPageRows(sub, list, app.options, app.texts);
  auto& rows = list.rows;

  // Title, sidebar note and description.
  {
    ui::TextStyle title{5, 44, 0.015f};
    const ImVec2 w = ui::MeasureText(title, app.Text(text::kSettings));
    if (w.x > S(216)) title.size *= S(216) / w.x;
    ui::DrawText(title, ImVec2(left + S(56), top + S(12)), ui::colour::kTextPrimary, app.Text(text::kSettings));
    const ui::TextStyle note{0, 15, 0};
    const float h = ui::DrawWrappedText(note, ImVec2(left + S(56), 0), S(236), 1.5f, 0,
                                        app.Text(text::kInstrumentsInControlsTab), false);
    ui::DrawWrappedText(note, ImVec2(left + S(56), bottom - S(65) - h), S(236), 1.5f, ui::colour::kTextTertiary,
                        app.Text(text::kInstrumentsInControlsTab), true);
    ui::DrawText({0, 17, 0}, ImVec2(rows_left, top + S(28)), ui::colour::kTextTertiary,
                 app.Text(SubPageDescriptionId(sub)));
  }

  // Sidebar.
  std::vector<std::pair<ImGuiID, ImGuiID>> nav;
  const std::vector<int32_t> entries = SettingsSidebarPages();
  for (size_t i = 0; i < entries.size(); ++i) {
    const int32_t p = entries[i];
    const ImRect r(ImVec2(left + S(40), top + S(112 + 46.0f * i)), ImVec2(left + S(240), top + S(158 + 46.0f * i)));
    ImGui::PushID(p);
    const ImGuiID id = ImGui::GetID("##category");
    const uint32_t st = ui::Interact("##category", r, true);
    ImGui::PopID();
    nav.emplace_back(id, id);
    const bool current = p == app.page;
    const ui::TextStyle style{4, 26, 0};
    const char* label = app.Text(SubPageTitleId(SettingsSubPage(p)));
    const float lh = ui::LineHeight(style);
    const ui::Colour c = current ? ui::colour::kTextPrimary
                                 : ((st & ui::kHovered) ? ui::colour::kTextSecondary : ui::colour::kTextSubtle);
    ui::DrawText(style, ImVec2(r.Min.x + S(18), (r.Min.y + r.Max.y - lh) / 2), c, label);
    if (current) {
      dl->AddCircleFilled(ImVec2(r.Min.x - S(4), (r.Min.y + r.Max.y) / 2), S(4), ui::colour::kAccent, 16);
      state.sidebar_item = id;
    }
    if (p == 14) app.updates_page.settings_updates_entry = id;
    const bool focused = (st & ui::kFocused) != 0;
    if (focused) {
      const float lw = ui::MeasureText(style, label).x;
      ui::MarkFocused(ImRect(ImVec2(r.Min.x + S(10), r.Min.y + S(6)), ImVec2(r.Min.x + S(26) + lw, r.Min.y + S(40))), S(8));
    }
    if (!current && ((st & ui::kPressed) || (focused && ui::NavigationActive()))) app.GoToPage(p, false);
    if (focused && state.focused_row_widget != 0 &&
        (ui::NavMoveDirection() == ImGuiDir_Right || ((st & ui::kPressed) && ui::NavigationActive()))) {
      ui::RequestFocus(state.focused_row_widget, true);
      if (ui::NavMoveDirection() == ImGuiDir_Right) ui::CancelNavMove();
    }
  }
  shell.NavigateRows(nav);

  if (sub == 10) {
    UpdatesPage(app, shell, app.updates_page, ImRect(rows_left, top + S(68), rows_right, band_top - S(8)));
  } else {
    // Focus tracking.
    int32_t& focused = state.focused_row[static_cast<size_t>(sub)];
    focused = ClampFocusedRow(focused, rows.size());
    state.focused_row_key = rows.empty() ? std::string() : rows[static_cast<size_t>(focused)].id;
    const bool continues = ImGui::GetFrameCount() == state.last_frame + 1 && sub == state.last_sub_page;
    if (!continues) {
      state.row_rects.clear();
      state.hover_candidate = -1;
    }
    state.last_frame = ImGui::GetFrameCount();
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) state.mouse_mode = true;
    if (ui::NavMoveDirection() != ImGuiDir_None || ui::ActivationPending() || ui::FocusRequestPending())
      state.mouse_mode = false;

    ui::BeginScrollArea("##settings_rows", ImRect(rows_left, top + S(68), rows_right + S(16), band_top - S(8)));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x, W = x + (rows_right - rows_left);
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    if (state.mouse_mode) {
      const ImVec2 m = io.MousePos;
      int32_t hit = -1;
      const size_t n = std::min(state.row_rects.size(), rows.size());
      if (ImGui::IsWindowHovered())
        for (size_t k = 0; k < n; ++k)
          if (state.row_rects[k].Contains(m)) { hit = static_cast<int32_t>(k); break; }
      if (hit < 0) state.hover_candidate = -1;
      else if (hit != focused) {
        if (hit == state.hover_candidate && ImGui::GetTime() - state.hover_since >= 0.08) {
          focused = hit;
          state.hover_candidate = -1;
        } else if (hit != state.hover_candidate) {
          state.hover_candidate = hit;
          state.hover_since = ImGui::GetTime();
        }
      }
    } else {
      state.hover_candidate = -1;
      ImGuiID follow = ui::PendingFocusId();
      if (follow == 0 && GImGui->NavWindow == area) follow = GImGui->NavId;
      for (size_t k = 0; k < rows.size() && follow != 0; ++k) {
        ImGui::PushID(rows[k].id.c_str());
        const ImGuiID rid = ImGui::GetID("##row");
        ImGui::PopID();
        if (rid == follow) focused = static_cast<int32_t>(k);
      }
    }
    state.row_rects.resize(rows.size());

    std::vector<std::pair<ImGuiID, ImGuiID>> row_nav;
    float y = origin.y;
    for (size_t k = 0; k < rows.size(); ++k) {
      SettingsRow& row = rows[k];
      const bool is_focused = static_cast<int32_t>(k) == focused;
      if (!row.heading.empty()) {
        const float ht = y + S(k == 0 ? 12 : 23);
        ui::DrawText({4, 18, 0}, ImVec2(x + S(20), ht), ui::colour::kTextTertiary, row.heading);
        const float line = std::round(ht + S(30));
        ui::FillRect(ImRect(x + S(20), line, W - S(20), line + std::floor(ui::Scale() + 0.5f)),
                     ui::WithAlpha(ui::colour::kWhite, 0.14f), 0);
        y = line + S(2);
      }
      ImGui::PushID(row.id.c_str());
      const float e = is_focused ? 1.0f : 0.0f;
      const ImRect rect(row.indented ? x + S(38) : x, y + S(4) * e, W, y + S(4) * e + S(48) + S(38) * e);
      const float text_left = row.indented ? x + S(46) : rect.Min.x + S(20);
      state.row_rects[k] = rect;
      const ImGuiID rid = ImGui::GetID("##row");
      const uint32_t st = ui::Interact("##row", rect, true);
      row_nav.emplace_back(rid, rid);
      if (is_focused) {
        state.focused_row_widget = rid;
        shell.page_first_focus = rid;
      }
      // Input.
      const bool activated = ui::TakeActivation(rid);
      const int result = ui::PendingActivationResult(rid);
      auto step = [&](int d) {
        if (StepRow(row, d)) {
          focused = static_cast<int32_t>(k);
          state.changed = true;
        }
      };
      const float cy = (rect.Min.y + rect.Max.y) / 2;
      const ImVec2 sw(W - S(20) - S(52), cy - S(15));
      const ImRect hit(ImVec2(sw.x - S(8), sw.y - S(8)), ImVec2(sw.x + S(60), sw.y + S(38)));
      if (result != 0) step(result);
      else if ((st & ui::kFocused) && GImGui->NavWindow == area && !activated &&
               ui::NavMoveDirection() != ImGuiDir_None) {
        if (ui::NavMoveDirection() == ImGuiDir_Left) {
          ui::RequestFocus(state.sidebar_item, true);
          ui::CancelNavMove();
        } else if (ui::NavMoveDirection() == ImGuiDir_Right) {
          ui::CancelNavMove();
        }
      }
      if (st & ui::kPressed) {
        if (row.on_press) row.on_press();
        else if (ui::NavigationActive()) {
          if (row.Steppable() && row.toggle) step(1);
          else if (row.Steppable()) ui::SetActivation(activated ? 0 : rid);
        } else if (row.Steppable() && row.toggle && hit.Contains(io.MousePos)) {
          step(1);
        }
        focused = static_cast<int32_t>(k);
      }
      // Drawing.
      if (is_focused && (st & ui::kFocused)) ui::FocusRing(rect, S(14));
      else if (e > 0)
        ui::FillRect(rect, ui::WithAlpha(ui::colour::kWhite, 0.06f * e), S(14));
      if (e < 1 && (st & ui::kHovered) && !is_focused)
        ui::FillRect(rect, ui::WithAlpha(ui::colour::kWhite, 0.03f), S(8));
      float value_left = W;
      const ui::Colour value_colour = row.locked ? ui::colour::kTextMuted : ui::colour::kTextPrimary;
      if (row.toggle) {
        const bool on = row.locked ? row.value_text == app.Text(text::kOn) : row.SelectedIndex() == 0;
        ui::DrawSwitch(sw, on, !row.locked, false, (st & ui::kHovered) && hit.Contains(io.MousePos));
        value_left = sw.x;
        if (row.locked) {
          value_left = sw.x - S(10) - S(18);
          ui::DrawIcon(ui::icon::kPadlock, ImVec2(value_left, cy - S(9)), S(18), ui::colour::kTextMuted, 1.8f, false);
        }
      } else if (is_focused && row.Steppable()) {
        const ui::TextStyle vs{2, 20, 0};
        const std::string v = ui::EllipsizeText(vs, row.ValueText(), std::max((W - rect.Min.x - S(40)) * 0.45f, S(150)));
        const float tw = ui::MeasureText(vs, v).x;
        const float next_left = W - S(20) - S(28);
        const float area_right = next_left - S(4);
        const float area_w = std::max(tw, S(150));
        const float prev_left = area_right - area_w - S(4) - S(28);
        const bool dots = row.choices.size() <= 12;
        const float lh = ui::LineHeight(vs);
        const float block = lh + (dots ? S(11) : 0);
        const float ty = cy - block / 2;
        ui::DrawText(vs, ImVec2(area_right - area_w / 2 - tw / 2, ty), ui::colour::kTextPrimary, v);
        if (dots) {
          const float n = static_cast<float>(row.choices.size());
          const float total = n * S(6) + (n - 1) * S(5);
          float dx = area_right - area_w / 2 - total / 2 + S(3);
          for (size_t d = 0; d < row.choices.size(); ++d, dx += S(11))
            dl->AddCircleFilled(ImVec2(dx, ty + lh + S(5) + S(3)), S(3),
                                static_cast<int32_t>(d) == row.SelectedIndex() ? ui::colour::kTextPrimary
                                                                                : ui::WithAlpha(ui::colour::kTextMuted, 0.6f),
                                12);
        }
        if (ArrowButton("##prev", ImVec2(prev_left, cy - S(14)), true, activated)) step(-1);
        if (ArrowButton("##next", ImVec2(next_left, cy - S(14)), false, activated)) step(1);
        value_left = prev_left;
      } else {
        const ui::TextStyle vs{2, is_focused ? 20.0f : 18.0f, 0};
        const std::string v = ui::EllipsizeText(vs, row.ValueText(), std::max((W - rect.Min.x - S(40)) * 0.5f, S(150)));
        const ImVec2 size = ui::MeasureText(vs, v);
        value_left = W - S(20) - size.x;
        ui::DrawText(vs, ImVec2(value_left, cy - size.y / 2), value_colour, v);
        if (row.locked) {
          value_left -= S(8) + S(18);
          ui::DrawIcon(ui::icon::kPadlock, ImVec2(value_left, cy - S(9)), S(18), ui::colour::kTextMuted, 1.8f, false);
        }
      }
      const ui::TextStyle ls = e < 0.5f ? ui::TextStyle{1, 18, 0} : ui::TextStyle{2, 19, 0};
      const float label_w = std::max(value_left - S(24) - text_left, S(60));
      const std::string label = ui::EllipsizeText(ls, row.label, label_w);
      const ui::TextStyle ss{0, 15, 0};
      const float label_top = e > 0 ? cy - (ui::LineHeight(ls) + S(3) + ui::LineHeight(ss)) / 2 : cy - ui::LineHeight(ls) / 2;
      ui::Colour lc = row.locked ? (e < 0.5f ? ui::colour::kTextMuted : ui::colour::kTextTertiary)
                                 : (e < 0.5f ? ui::colour::kTextSecondary : ui::colour::kTextPrimary);
      ui::DrawText(ls, ImVec2(text_left, label_top), lc, label);
      if (e > 0) {
        const std::string& s = row.choice_notes.empty()
                                   ? row.summary
                                   : row.choice_notes[std::min<size_t>(static_cast<size_t>(row.SelectedIndex()), row.choice_notes.size() - 1)];
        ui::DrawText(ss, ImVec2(text_left, label_top + ui::LineHeight(ls) + S(3)), ui::colour::kTextTertiary,
                     ui::EllipsizeText(ss, s, label_w));
      }
      if (row.indented) {
        const float lx = std::floor(x + S(27) + 0.5f);
        ui::FillRect(ImRect(lx, y, lx + std::floor(ui::Scale() + 0.5f), rect.Max.y + S(4) * e),
                     ui::WithAlpha(ui::colour::kWhite, 0.16f), 0);
      }
      y = rect.Max.y + S(4) * e;
      ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(W - x, std::max(y - origin.y, 1.0f)));
    shell.NavigateRows(row_nav);
    if (GImGui->NavWindow == area) shell.page_back_target = state.sidebar_item;
    ui::EndScrollArea();
    state.last_sub_page = sub;
  }

  // Footer.
  ui::FillRect(ImRect(rows_left, band_top, rows_right, band_top + 1), ui::colour::kHairline, 0);
  ui::DrawIcon(ui::icon::kCheck, ImVec2(rows_left, band_top + S(26) - S(9)), S(18), ui::colour::kTextMuted, 1.9f,
               false);
  const ui::TextStyle fs{0, 15, 0};
  ui::ButtonStyle bs;
  bs.variant = ui::kSecondary;
  bs.text = {2, 14, 0};
  bs.height = 34;
  bs.padding = 16;
  bs.rounding = 10;
  const bool has_reset = sub != 10 && SubPageHasReset(sub);
  const std::string reset_label =
      ResetLabel(app.Text(text::kResetSubPage), app.Text(SubPageTitleId(sub)), app.language);
  const float bw = has_reset ? ui::ButtonWidth(bs, reset_label) : 0;
  const float note_left = rows_left + S(28);
  std::string note = app.Text(text::kChangesSaveAutomatically);
  if (has_reset) note = ui::EllipsizeText(fs, note, rows_right - bw - S(24) - note_left);
  ui::DrawText(fs, ImVec2(note_left, band_top + S(26) - ui::LineHeight(fs) / 2), ui::colour::kTextTertiary, note);
  if (has_reset) {
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const bool pressed = ui::Button("##reset", ImVec2(rows_right - bw, band_top + S(26) - S(17)), bs, reset_label, true);
    ImGui::PopItemFlag();
    if (pressed || (!PopupOpen(shell) && ui::ShortcutPressed(ui::kActionX))) {
      ResetSubPage(sub, app.options);
      state.changed = true;
    }
  }

  // "More info".
  if (sub != 10 && !rows.empty() && !PopupOpen(shell) && ui::ShortcutPressed(ui::kActionY)) {
    const SettingsRow& row = rows[static_cast<size_t>(ClampFocusedRow(state.focused_row[static_cast<size_t>(sub)], rows.size()))];
    shell.ShowInfoSheet(app.Text(text::kMoreInfo), row.label, InfoBody(row), row.info_lines);
  }

  if (state.changed) {
    const int32_t wanted = UiLanguage(app.options.launcher_language);
    if (wanted != app.language) app.SetLanguage(wanted);
    app.SaveOptionsNow();
    ++state.save_count;
  }
}

void RegisterSettingsPages(PageShell& shell, App& app, SettingsPageState& state) {
  for (int32_t p = 8; p <= 14; ++p)
    shell.SetPage(p, [&shell, &app, &state](const ImRect& r) { SettingsPage(app, shell, state, r); });
}

}  // namespace launcher
