// The Profiles page (15: one card per profile and the create card) and the
// Profile page (16: the current profile's header and its two sections), and
// the registration of the profile pages with the page shell.
#include <algorithm>

#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_draw.h"
#include "strings/text_ids.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
namespace launcher {
namespace {
using profile_draw::Dl;

// A non-zero mode counts even before its popup has been opened. The null id with both flags asks
// ImGui for any popup at any level. The pages check this before acting on shortcuts, so a key
// meant for a popup does not also work the page under it.
bool ModalOpen(const App& app) {
  return app.profiles_window_mode != 0 ||
         ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Sizes are in unscaled units, as in EditPill.
ui::PillStyle BigPill() {
  ui::PillStyle p;
  p.kind = 0;
  p.glyph = 'A';
  p.text = {5, 22, 0.02f};
  p.height = 56;
  p.padding = 26;
  p.rounding = 14;
  p.glyph_size = 26;
  p.gap = 12;
  return p;
}

ui::PillStyle EditPill() {
  ui::PillStyle p;
  p.kind = 1;
  p.glyph = 'X';
  p.text = {2, 16, 0};
  p.height = 44;
  p.padding = 20;
  p.rounding = 12;
  p.glyph_size = 22;
  p.gap = 10;
  return p;
}

// Centres on cx by measuring first; y is the top of the text, not its middle.
void CentredText(const ui::TextStyle& st, float cx, float y, ui::Colour c, std::string_view t) {
  const float w = ui::MeasureText(st, t).x;
  ui::DrawText(st, ImVec2(cx - w / 2, y), c, t);
}

// Goes back to section 0, so the page opens on the summary even if the games tab was showing last
// time.
void OpenProfilePage(PageShell& shell) {
  shell.profile_section = 0;
  shell.GoToPage(16, ui::NavigationActive());
}

}  // namespace

// Draws one row of equal cards, then the buttons for the selected one. Using a profile or opening
// its page is only noted in press_use and press_open while drawing and carried out on the last
// lines, so the list being walked is not changed by those actions halfway through.
void ProfilesPage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  const profile_store::Profile* current = app.profiles.Current();
  if (!current) {
    shell.GoToPage(0, false);
    return;
  }
  const float s = ui::Scale();
  const bool ro = app.profiles.read_only;
  // The remembered id may be empty or belong to a profile that is gone; the selection then falls
  // back to the current profile.
  if (!app.profiles.Find(st.selected_profile)) st.selected_profile = current->id;
  const float cx = (r.Min.x + r.Max.x) / 2;

  const ui::TextStyle title{5, 44, 0.015f}, subtitle{0, 15, 0};
  const float tw = ui::MeasureText(title, app.Text(text::kWhosPlaying)).x;
  ui::DrawText(title, ImVec2(cx - tw / 2, r.Min.y + 24 * s), ui::colour::kTextPrimary, app.Text(text::kWhosPlaying),
               48.4f * s);
  CentredText(subtitle, cx, r.Min.y + 82 * s, ui::colour::kTextTertiary, app.Text(text::kChooseProfileToKeepProgress));

  // Readable profiles, damaged ones and the create card, which is missing in read-only mode. The
  // three blocks below place their cards by the same count, so a new kind of card has to be added
  // here too.
  const int n =
      static_cast<int>(app.profiles.profiles.size() + app.profiles.damaged.size()) + (ro ? 0 : 1);
  // Shares the width left after the side margins and the gaps, capped at 240. At scale 1 on a page
  // 1280 wide, 4 cards would get 282 each and are cut to 240, while 6 cards get 180.
  const float w = std::min((r.GetWidth() - 80 * s - 24 * s * (n - 1)) / n, 240 * s);
  const float h = 290 * s, gap = 24 * s;
  const float row_w = n * w + (n - 1) * gap;
  const float left = cx - row_w / 2, top = r.Min.y + 156 * s;
  // Avatar size in unscaled units, which is what DrawAvatar takes; the other uses multiply it by
  // s. A card 180 wide gives the full 120, one 129 wide gives 89.
  const float a = std::min(w / s - 40, 120.0f);

  std::string press_use;
  bool press_open = false;
  for (size_t i = 0; i < app.profiles.profiles.size(); ++i) {
    const profile_store::Profile& p = app.profiles.profiles[i];
    const bool is_current = p.id == app.profiles.current;
    const ImRect card(left + i * (w + gap), top, left + i * (w + gap) + w, top + h);
    // All cards share the label "##card", so the profile's id tells them apart. Unlike an index,
    // it stays with the profile if the order changes.
    ImGui::PushID(p.id.c_str());
    // With a read-only store the profile cannot be switched, so only the current card, which just
    // opens its page, still reacts.
    const uint32_t res = ui::Interact("##card", card, !ro || is_current);
    ImGui::PopID();
    // Moving the focus is enough to select a card, and the buttons under the row follow it.
    // Hovering only lightens the fill.
    if (res & ui::kFocused) st.selected_profile = p.id;
    if (res & ui::kPressed) {
      st.selected_profile = p.id;
      if (is_current)
        press_open = true;
      else
        press_use = p.id;
    }
    // Read after the press was handled, so a card just pressed is already filled as selected in
    // this frame.
    const bool selected = p.id == st.selected_profile;
    const ui::Colour fill = selected ? ui::colour::kSurfaceLight : ui::colour::kSurface;
    ui::FillRect(card, (!selected && (res & ui::kHovered)) ? ui::Lighten(fill) : fill, 18 * s);
    if (res & ui::kFocused) {
      ui::FocusRing(card, 18);
      // The current profile's card opens its page; another one is taken.
      ui::NameEnterAction(app.Text(is_current ? text::kSeeMyProfile : text::kUseProfile));
    }
    const float ccx = (card.Min.x + card.Max.x) / 2;
    const float ay = card.Min.y + 30 * s;
    ui::DrawAvatar(ImVec2(ccx - a * s / 2, ay), a, p.avatar, AvatarTexture(st, p), p.color);
    const ui::TextStyle name_style{4, 34, 0.015f}, info_style{0, 14, 0};
    const float ny = ay + a * s + 18 * s;
    CentredText(name_style, ccx, ny, ui::colour::kTextPrimary, ui::EllipsizeText(name_style, p.name, w - 24 * s));
    std::string info = FormatText(app.Text(text::kLevel), 64, LevelOf(ProfileXp(app, p)).level);
    info += " \xC2\xB7 ";
    info += is_current ? std::string(app.Text(text::kInUse))
                       : UpperFirst(RelativeDay(app.texts, app.language, p.last_used));
    const float iy = ny + ui::LineHeight(name_style) + 2 * s;
    CentredText(info_style, ccx, iy, ui::colour::kTextMuted, ui::EllipsizeText(info_style, info, w - 24 * s));
    const ui::TextStyle foot{2, 14, 0};
    const float fy = card.Max.y - 24 * s - ui::LineHeight(foot);
    if (is_current) {
      // The 16 is the dot, 8 wide, plus a gap of 8. Dot and label are centred together as one
      // group.
      const float gw = 16 * s + ui::MeasureText(foot, app.Text(text::kCurrentProfile)).x;
      const float gx = ccx - gw / 2;
      Dl()->AddCircleFilled(ImVec2(gx + 4 * s, fy + ui::LineHeight(foot) / 2), 4 * s, ui::colour::kAccent, 12);
      ui::DrawText(foot, ImVec2(gx + 16 * s, fy), ui::colour::kTextSecondary, app.Text(text::kCurrentProfile));
    } else {
      CentredText(foot, ccx, fy, ui::colour::kTextSecondary, app.Text(text::kSwitch));
    }
  }

  // A profile that cannot be read: shown, not usable; its folder and saves
  // stay as they are (the Play page's notice says where and why).
  for (size_t k = 0; k < app.profiles.damaged.size(); ++k) {
    const profile_store::DamagedProfile& d = app.profiles.damaged[k];
    // Slots go on after the readable profiles: with 3 of those, the first damaged one takes slot
    // 3. There is no Interact call for these cards, so they take neither focus nor presses.
    const size_t i = app.profiles.profiles.size() + k;
    const ImRect card(left + i * (w + gap), top, left + i * (w + gap) + w, top + h);
    ui::FillRect(card, ui::colour::kSurface, 18 * s);
    ui::StrokeRect(card, ui::colour::kWarningBorder, 18 * s, 1);
    const float ccx = (card.Min.x + card.Max.x) / 2;
    const float ay = card.Min.y + 30 * s;
    const ImVec2 c(ccx, ay + a * s / 2);
    Dl()->AddCircleFilled(c, a * s / 2, ui::colour::kRaised, 64);
    ui::DrawIcon(ui::icon::kAlert, ImVec2(c.x - 20 * s, c.y - 20 * s), 40, ui::colour::kWarning, 1.75f, false);
    const ui::TextStyle name_style{4, 34, 0.015f}, info_style{0, 14, 0}, foot{2, 14, 0};
    const float ny = ay + a * s + 18 * s;
    CentredText(name_style, ccx, ny, ui::colour::kTextSecondary,
                ui::EllipsizeText(name_style, app.Text(text::kDamagedProfile), w - 24 * s));
    const float iy = ny + ui::LineHeight(name_style) + 2 * s;
    // The id stands where other cards show level and last use, and tells several damaged profiles
    // apart.
    CentredText(info_style, ccx, iy, ui::colour::kTextMuted, ui::EllipsizeText(info_style, d.id, w - 24 * s));
    const float fy = card.Max.y - 24 * s - ui::LineHeight(foot);
    CentredText(foot, ccx, fy, ui::colour::kTextSecondary,
                ui::EllipsizeText(foot, app.Text(text::kDamagedProfileKept), w - 24 * s));
  }

  if (!ro) {
    // Takes the last slot, the one counted as the extra 1 in n.
    const size_t i = app.profiles.profiles.size() + app.profiles.damaged.size();
    const ImRect card(left + i * (w + gap), top, left + i * (w + gap) + w, top + h);
    const uint32_t res = ui::Interact("##create", card, true);
    if (res & ui::kHovered) {
      ui::FillRect(card, ui::colour::kFaintFill, 18 * s);
      ui::DrawOutline(card, ui::colour::kTextMuted, 18 * s, 6, 4);
    } else {
      ui::DrawOutline(card, ui::colour::kBorder, 18 * s, 6, 4);
    }
    if (res & ui::kFocused) {
      ui::FocusRing(card, 18);
      ui::NameEnterAction(app.Text(text::kCreateProfile));
    }
    const float ccx = (card.Min.x + card.Max.x) / 2;
    const float ay = card.Min.y + 30 * s;
    const ImVec2 c(ccx, ay + a * s / 2);
    Dl()->AddCircleFilled(c, a * s / 2, ui::colour::kRaised, 64);
    ui::DrawIcon(ui::icon::kPlus, ImVec2(c.x - 20 * s, c.y - 20 * s), 40, ui::colour::kTextTertiary, 1.75f, false);
    const ui::TextStyle name_style{4, 34, 0.015f}, info_style{0, 14, 0};
    const float ny = ay + a * s + 18 * s;
    CentredText(name_style, ccx, ny, ui::colour::kTextSecondary,
                ui::EllipsizeText(name_style, app.Text(text::kCreateProfile), w - 24 * s));
    const float iy = ny + ui::LineHeight(name_style) + 2 * s;
    // The glyph, a gap of 8 and the label are measured as one group, so the pair is centred under
    // the heading.
    const float glyph_w = ui::ButtonGlyphWidth(3, 20);
    const float gw = glyph_w + 8 * s + ui::MeasureText(info_style, app.Text(text::kNewPlayer)).x;
    const float gx = ccx - gw / 2;
    ui::DrawButtonGlyph(3, ImVec2(gx, iy + (ui::LineHeight(info_style) - 20 * s) / 2), 20, false);
    ui::DrawText(info_style, ImVec2(gx + glyph_w + 8 * s, iy), ui::colour::kTextMuted, app.Text(text::kNewPlayer));
    if (res & ui::kPressed) NewProfilePage(app, shell, st);
  }

  // The buttons under the cards stay out of keyboard and gamepad moves.
  if (const profile_store::Profile* sel = app.profiles.Find(st.selected_profile)) {
    const ImVec2 bp(left, top + h + 34 * s);
    // The footer's Enter is this button's, also while no ring shows.
    const bool enter = !ModalOpen(app) && ui::DefaultEnterPressed();
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    if (sel->id != app.profiles.current) {
      const std::string label = FormatText(app.Text(text::kUseNamedProfile), 127, sel->name.c_str());
      // The id is copied into press_use, which the last lines of the page act on.
      if ((ui::PillButton("##use", bp, BigPill(), label) & ui::kPressed) || enter) press_use = sel->id;
    } else {
      const ui::PillStyle big = BigPill();
      if ((ui::PillButton("##see", bp, big, app.Text(text::kSeeMyProfile)) & ui::kPressed) || enter) press_open = true;
      const float ex = bp.x + ui::PillButtonWidth(big, app.Text(text::kSeeMyProfile)) + 24 * s;
      // The offset of 6 centres the 44 high edit button on the 56 high one beside it: (56 - 44) /
      // 2.
      if (ui::PillButton("##edit", ImVec2(ex, bp.y + 6 * s), EditPill(), app.Text(text::kEditProfile), !ro) &
          ui::kPressed)
        EditCurrentProfile(app, shell, st);
      else if (!ro && !ModalOpen(app) && ui::ShortcutPressed(ui::kActionX))
        EditCurrentProfile(app, shell, st);
    }
    ImGui::PopItemFlag();
  }
  // The page number is checked because a call earlier in this frame may already have led to
  // another page.
  if (!ro && !ModalOpen(app) && app.page == 15 && ui::ShortcutPressed(ui::kActionY)) NewProfilePage(app, shell, st);

  // Footer.
  const ui::TextStyle foot{0, 14, 0};
  const float lh = ui::LineHeight(foot);
  // Icon of 16, gap of 8 and text, centred as one group; the text therefore starts 24 from the
  // left edge of the icon.
  const float fw = 16 * s + 8 * s + ui::MeasureText(foot, app.Text(text::kProfilesShared)).x;
  const float fx = cx - fw / 2, fy = r.Max.y - 32 * s - lh;
  ui::DrawIcon(ui::icon::kInfo, ImVec2(fx, fy + (lh - 16 * s) / 2), 16, ui::colour::kTextMuted, 1.8f, false);
  ui::DrawText(foot, ImVec2(fx + 24 * s, fy), ui::colour::kTextMuted, app.Text(text::kProfilesShared));

  // Switching profile wins over opening the page if both were noted in one frame.
  if (!press_use.empty())
    UseProfile(app, press_use);
  else if (press_open)
    OpenProfilePage(shell);
}

// The top row is laid out from the right: edit button, tabs, then the glyph left of them. What
// remains on the left limits the avatar's texts. Editing is only noted at first and started on the
// last line, after everything that reads p has been drawn.
void ProfilePage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  const profile_store::Profile* p = app.profiles.Current();
  if (!p) {
    shell.GoToPage(0, false);
    return;
  }
  const float s = ui::Scale();
  const bool ro = app.profiles.read_only;
  const float L = r.Min.x + 56 * s, R = r.Max.x - 56 * s, T = r.Min.y;

  const ui::PillStyle edit = EditPill();
  const float ew = ui::PillButtonWidth(edit, app.Text(text::kEditProfile));
  const ImVec2 ep(R - ew, T + 32 * s);
  const uint32_t er = ui::PillButton("##profile_edit", ep, edit, app.Text(text::kEditProfile), !ro);
  // Tells the shell which widget is the page's first focus. The id is taken at the same ID stack
  // level as the button above, so the two match.
  shell.page_first_focus = ImGui::GetID("##profile_edit");
  bool edit_now = (er & ui::kPressed) != 0;
  if (!edit_now && !ro && !ModalOpen(app) && ui::ShortcutPressed(ui::kActionX)) edit_now = true;

  // Section tabs, right to left from the edit button.
  const float line = T + 54 * s;
  const ui::TextStyle tab{2, 18, 0};
  float x = ep.x - 40 * s;
  const float gw = ui::ButtonGlyphWidth(5, 22);
  ui::DrawButtonGlyph(5, ImVec2(x - gw, line - 11 * s), 22, false);
  x -= gw + 14 * s;
  // Listed in reverse because x moves from right to left: the summary tab ends up left of the
  // games tab. The numbers are the values stored in profile_section.
  const int ids[2] = {1, 0};
  const int labels[2] = {text::kMyGamesTab, text::kSummaryTab};
  float left_glyph_end = 0;
  // Keeps the tabs out of keyboard and gamepad moves; they still react to the mouse.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  for (int k = 0; k < 2; ++k) {
    const float w = ui::MeasureText(tab, app.Text(labels[k])).x;
    const ImRect item(x - w, line - 20 * s, x, line + 20 * s);
    ImGui::PushID(ids[k]);
    const uint32_t res = ui::Interact("##section", item, true);
    ImGui::PopID();
    // Read before the press is handled, so the underline reaches a newly pressed tab one frame
    // later, while the section drawn below already changes in this frame.
    const bool active = shell.profile_section == ids[k];
    const ui::Colour c = active                 ? ui::colour::kTextPrimary
                         : (res & ui::kHovered) ? ui::colour::kTextSecondary
                                                : ui::colour::kTextTertiary;
    profile_draw::TextCentredOn(tab, item.Min.x, line, c, app.Text(labels[k]));
    if (active)
      ui::FillRect(ImRect(item.Min.x, item.Max.y - 3 * s, item.Max.x, item.Max.y), ui::colour::kAccent, 3 * s,
                   ImDrawFlags_RoundCornersTop);
    if (res & ui::kPressed) shell.profile_section = ids[k];
    x = item.Min.x - 30 * s;
    // The second pass draws the leftmost tab, and the other glyph goes just left of it.
    if (k == 1) left_glyph_end = item.Min.x - 14 * s;
  }
  ImGui::PopItemFlag();
  const float lgw = ui::ButtonGlyphWidth(4, 22);
  ui::DrawButtonGlyph(4, ImVec2(left_glyph_end - lgw, line - 11 * s), 22, false);
  const float text_limit = left_glyph_end - lgw - 24 * s;

  // Header.
  ui::DrawAvatar(ImVec2(L, T + 22 * s), 80, p->avatar, AvatarTexture(st, *p), p->color);
  // The limit keeps a narrow window from giving a negative width. At scale 1 with r starting at 0,
  // hx is 156, so a text_limit of 700 leaves 544.
  const float hx = L + 100 * s, width = std::max(0.0f, text_limit - hx);
  const ui::TextStyle name_style{5, 44, 0.015f}, motto_style{0, 15, 0}, level_style{2, 14, 0}, xp_style{0, 14, 0};
  ui::DrawText(name_style, ImVec2(hx, T + 14 * s), ui::colour::kTextPrimary,
               ui::EllipsizeText(name_style, p->name, width), 48.4f * s);
  if (!p->motto.empty())
    ui::DrawText(motto_style, ImVec2(hx, T + 64 * s), ui::colour::kTextTertiary,
                 ui::EllipsizeText(motto_style, p->motto, width));
  // lv.within is the progress inside the level on a scale of 100: a value of 35 fills 0.35 of the
  // bar and is written as "35 / 100 XP".
  const Level lv = LevelOf(ProfileXp(app, *p));
  const std::string level_text = FormatText(app.Text(text::kLevel), 64, lv.level);
  const float ly = T + 94 * s;
  ui::DrawText(level_style, ImVec2(hx, ly), ui::colour::kTextSecondary, level_text);
  const float bx = hx + ui::MeasureText(level_style, level_text).x + 12 * s;
  const float bcy = ly + ui::LineHeight(level_style) / 2;
  // A bar 160 wide and 6 high, centred on the level text's line. The XP text starts at 172, which
  // leaves a gap of 12.
  ui::ProgressBar(ImRect(bx, bcy - 3 * s, bx + 160 * s, bcy + 3 * s), lv.within / 100.0f, ui::colour::kRaised,
                  ui::colour::kAccent);
  ui::DrawText(xp_style, ImVec2(bx + 172 * s, ly), ui::colour::kTextMuted, std::to_string(lv.within) + " / 100 XP");
  // A count of play time that could not be read is said, not shown as none.
  for (const ProfileGame& g : app.profile_games) {
    // An empty string means the game's count was read without trouble. The loop stops at the first
    // game that has a message, because there is one line for it under the level.
    if (g.play_time_unreadable.empty()) continue;
    const ui::TextStyle warn{1, 13, 0};
    const std::string said =
        FormatText(app.Text(text::kEarlierPlayTimeUnreadable), kDefaultTextBytes, g.play_time_unreadable.c_str());
    ui::DrawText(warn, ImVec2(hx, ly + ui::LineHeight(level_style) + 4 * s), ui::colour::kDanger,
                 ui::EllipsizeText(warn, said, width));
    break;
  }

  // Any value other than 1 shows the summary.
  if (shell.profile_section == 1)
    MyGamesSection(app, shell, st, ImRect(L, T + 160 * s, R, r.Max.y - 20 * s));
  else
    SummarySection(app, shell, st, ImRect(L, T + 142 * s, R, r.Max.y - 28 * s));

  if (edit_now) EditCurrentProfile(app, shell, st);
}

// The callbacks are stored in the shell and hold plain pointers, so app, state and the shell
// itself must stay at the same address for as long as the shell may call them.
void RegisterProfilePages(PageShell& shell, App& app, ProfilePagesState& state) {
  PageShell* sh = &shell;
  App* a = &app;
  ProfilePagesState* st = &state;
  shell.SetPage(15, [a, sh, st](const ImRect& r) { ProfilesPage(*a, *sh, *st, r); });
  shell.SetPage(16, [a, sh, st](const ImRect& r) { ProfilePage(*a, *sh, *st, r); });
  shell.SetPage(17, [a, sh, st](const ImRect& r) { ProfileGamePage(*a, *sh, *st, r); });
  shell.SetPage(18, [a, sh, st](const ImRect& r) { ProfileEditPage(*a, *sh, *st, r); });
  // Without a current profile nothing is drawn. DrawAvatar takes unscaled units, so the width in
  // pixels is divided by the scale: 60 pixels at scale 1.5 become 40.
  shell.draw_avatar = [a, st](const ImRect& r) {
    if (const profile_store::Profile* p = a->profiles.Current())
      ui::DrawAvatar(r.Min, r.GetWidth() / ui::Scale(), p->avatar, AvatarTexture(*st, *p), p->color);
  };
  // Puts the selection back on the profile in use, so a card selected earlier does not stay
  // chosen.
  shell.on_avatar_pressed = [a, st] { st->selected_profile = a->profiles.current; };
  // The footer hints' profile parts; any earlier filler still runs first.
  auto previous = shell.fill_hint_state;
  shell.fill_hint_state = [previous, a, st](HintState& hints) {
    if (previous) previous(hints);
    hints.profiles_window_mode = a->profiles_window_mode;
    hints.profile_must_be_created = a->profiles_window_mode == 1 && a->profile_form_first_run;
    // An empty editor id means that no existing profile is being edited.
    hints.editing_existing_profile = !st->editor_profile_id.empty();
    // The test for an empty id matters when there is no current profile: two empty ids would
    // compare equal and be reported as a match.
    hints.chosen_profile_current = !st->selected_profile.empty() && st->selected_profile == a->profiles.current;
  };
}

}  // namespace launcher
#endif
