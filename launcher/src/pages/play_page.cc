/*
 * Builds and draws the launcher's start page: a notice, the title, the play and quit buttons, an
 * update card and a strip of badges. Each frame PlayPageInputsFrom gathers values from the app and
 * the shell, an optional hook on the shell adds to them, and BuildPlayPage turns them into texts
 * and targets without drawing. PlayPage then lays the model out and handles input in the same
 * pass. Presses leave as a play request on the app or as calls on the shell. Target 19 is special
 * throughout: a badge with it cannot be pressed, and a notice link with it opens the logs folder.
 */
#include "launcher/pages/play_page.h"

#include <cmath>
#include <cstdio>

#include "launcher/app.h"
#include "launcher/names.h"
#include "launcher/options.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

constexpr const char* kSizeSeparator = " \xC3\x97 ";  // " × "
constexpr const char* kDot = " \xC2\xB7 ";             // " · "

void OpenLogsFolder(const App& app, PageShell& shell) {
  shell.OpenFolderOrShowPath(app.folder / "logs", app.Text(text::kOpenLogsFolder));
}

}  // namespace

std::string ExitCodeText(uint32_t code) {
  char buf[16];
  // Codes below 65536 are shown in decimal and larger ones in hex: 3 gives "3" and 0xC0000005
  // gives "0xC0000005". The longest result is ten characters, which fits the buffer.
  if (code < 0x10000)
    std::snprintf(buf, sizeof(buf), "%u", code);
  else
    std::snprintf(buf, sizeof(buf), "0x%08X", code);
  return buf;
}

std::string VersionFromTag(const std::string& tag) {
  // "v1.2" becomes "1.2". A lone "v" is kept, as removing it would leave no text.
  if (tag.size() >= 2 && (tag[0] == 'v' || tag[0] == 'V')) return tag.substr(1);
  return tag;
}

// Works from its arguments and the text table alone, so what the page shows can be checked without
// a window.
PlayPageModel BuildPlayPage(const PlayPageInputs& in, const TextTable& t) {
  PlayPageModel m;
  // One notice at most, in this order: a failed game exit hides a general notice, which in turn
  // hides the message about a finished update.
  if (in.last_exit_code != 0) {
    m.notice = {true, true,
                FormatText(t[text::kGameExitedWithCode], kDefaultTextBytes, ExitCodeText(in.last_exit_code).c_str()),
                t[text::kOpenLogsFolder], 19};
  } else if (!in.notice.empty()) {
    // The empty link makes Notice stop after the text, so the target is not used here.
    m.notice = {true, in.notice_error, in.notice, "", 19};
  } else if (!in.updated_from.empty()) {
    m.notice = {true, false, FormatText(t[text::kUpdatedToVersion], kDefaultTextBytes, kGameVersion),
                t[text::kSeeWhatsNew], 14};
  }
  // This badge is present even without a session, so the strip is not empty; its text is replaced
  // below when a session is known.
  PlayBadge last{ui::icon::kClock, ui::colour::kTextMuted, t[text::kNotPlayedWithProfile], 19};
  if (in.last_session)
    last.text = FormatText(t[text::kLastSession], kDefaultTextBytes, in.last_session->first.c_str(),
                           in.last_session->second.c_str());
  m.badges.push_back(last);
  // Both conditions matter: without a finished read or with a total of zero the badge would show a
  // meaningless count.
  if (in.achievements_read && in.achievements_total > 0)
    m.badges.push_back(
        {ui::icon::kTrophy, ui::colour::kTextMuted,
         FormatText(t[text::kAchievementsCount], kDefaultTextBytes, in.achievements_unlocked, in.achievements_total),
         2});
  std::string output = std::to_string(in.output_width) + kSizeSeparator + std::to_string(in.output_height);
  // The stored setting is looked up to find the number to show, with 1000 standing for no limit. A
  // width of 1920, a height of 1080 and a rate shown as 60 give "1920 × 1080 · 60 FPS"; a stored
  // rate that is not among the choices leaves the size alone.
  for (const auto& [stored, shown] : FrameRateChoices()) {
    if (stored != in.frame_rate) continue;
    output += kDot;
    output += stored == 1000 ? std::string(t[text::kUnlimitedFrameRate]) : std::to_string(shown) + " FPS";
    break;
  }
  m.badges.push_back({ui::icon::kSliders, ui::colour::kTextMuted, output, 8});
  // The card needs the address as well as the tag, since the tag supplies its text.
  if (!in.update_url.empty() && !in.update_tag.empty()) {
    m.update_card = true;
    m.update_text = FormatText(t[text::kUpdateToVersion], kDefaultTextBytes, VersionFromTag(in.update_tag).c_str());
  }
  return m;
}

// The last session and the achievement fields are not set here; PlayPage offers the result to
// shell.fill_play_inputs, which can supply them.
PlayPageInputs PlayPageInputsFrom(const App& app, const PageShell& shell) {
  PlayPageInputs in;
  in.last_exit_code = app.last_exit_code;
  in.notice = app.notice;
  in.notice_error = app.notice_error;
  in.updated_from = app.updated_from;
  in.update_url = app.update_url;
  in.update_tag = shell.AvailableUpdateTag();
  const Size out = app.options.OutputSize();
  in.output_width = out.first;
  in.output_height = out.second;
  in.frame_rate = app.options.fsvelvetine_frame_rate;
  return in;
}

void Notice(App& app, PageShell& shell, const ImRect& r, bool error, const std::string& text, const std::string& link,
            int32_t target) {
  const float s = ui::Scale();
  const ui::Colour accent = error ? ui::colour::kDanger : ui::colour::kSuccess;
  const ui::Colour fill = error ? ui::colour::kErrorSurface : ui::colour::kSuccessSurface;
  ui::FillRect(r, fill, 10);
  ui::StrokeRect(r, ui::WithAlpha(accent, 0.55f), 10, 1);
  ui::DrawIcon(error ? ui::icon::kAlert : ui::icon::kCheck,
               ImVec2(r.Min.x + 16 * s, r.Min.y + (r.GetHeight() - 20 * s) / 2), 20, accent, 2, false);
  const ui::TextStyle style{1, 14, 0};
  ui::DrawText(style, ImVec2(r.Min.x + 48 * s, r.Min.y), ui::colour::kTextPrimary, text, r.GetHeight());
  if (link.empty()) return;
  const ui::TextStyle link_style{2, 14, 0};
  const float lw = ui::MeasureText(link_style, link).x;
  // The link sits at the right edge, unless the text is so long that they would overlap; then it
  // moves to 24 units after the text. At scale 1 in a box 620 wide, a link of 100 starts at 484,
  // but a text of 450 pushes it to 522.
  const float left = std::max(r.Max.x - 16 * s - 20 * s - lw, r.Min.x + 48 * s + ui::MeasureText(style, text).x + 24 * s);
  const float top = r.Min.y + (r.GetHeight() - ui::LineHeight(link_style)) / 2;
  if (ui::LinkButton("notice", ImVec2(left, top), link, 14)) {
    if (target == 19)
      OpenLogsFolder(app, shell);
    else
      shell.GoToPage(target, false);
  }
}

void PlayPage(App& app, PageShell& shell, const ImRect& r) {
  const float s = ui::Scale();
  PlayPageInputs in = PlayPageInputsFrom(app, shell);
  // Runs before the model is built, so what the hook sets takes part in choosing badges and
  // notice.
  if (shell.fill_play_inputs) shell.fill_play_inputs(in);
  const PlayPageModel m = BuildPlayPage(in, app.texts);
  const float x = r.Min.x + 56 * s;
  // The base line of the page. The title, subtitle and play button are placed upwards from it, and
  // the badges and the update card hang below it, so moving it moves them together.
  const float b = r.Max.y - 72 * s;

  if (m.notice.shown)
    Notice(app, shell, ImRect(x, r.Min.y + 28 * s, x + 620 * s, r.Min.y + 80 * s), m.notice.error, m.notice.text,
           m.notice.link, m.notice.target);

  const ui::TextStyle title{6, 96, 0.01f};
  ui::DrawText(title, ImVec2(x - 4 * s, b - 260 * s), ui::colour::kTextPrimary, ui::Uppercase("Velvetine"), 96 * s);
  const ui::TextStyle subtitle{0, 18, 0};
  const std::string sub = std::string("Fretstar") + kDot + app.Text(text::kRecompilationTagline);
  ui::DrawText(subtitle, ImVec2(x, b - 156 * s), ui::colour::kTextSecondary, sub);

  // Play.
  const ui::TextStyle play_style{5, 28, 0.02f};
  const float glyph_w = ui::ButtonGlyphWidth(0, 28);
  const float label_w = ui::MeasureText(play_style, app.Text(text::kPlay)).x;
  // Padding of 20, the glyph, a gap of 14, the label and padding of 30. The label is drawn at the
  // same offsets, so these numbers change together.
  const float pw = 20 * s + glyph_w + 14 * s + label_w + 30 * s;
  const ImRect play(x + 2 * s, b - 112 * s, x + 2 * s + pw, b - 112 * s + 64 * s);
  const uint32_t pr = ui::Interact("##play", play, true);
  ui::FillRect(play, (pr & ui::kHovered) ? ui::Lighten(ui::colour::kAccent) : ui::colour::kAccent, 14);
  ui::DrawButtonGlyph(0, ImVec2(play.Min.x + 20 * s, play.Min.y + (play.GetHeight() - 28 * s) / 2), 28, true);
  ui::DrawText(play_style, ImVec2(play.Min.x + 20 * s + glyph_w + 14 * s, play.Min.y), ui::colour::kOnAccent,
               app.Text(text::kPlay), 64 * s);
  ImGui::SetItemDefaultFocus();
  // Must use the same id string, under the same id stack, as the Interact call above, or the
  // stored focus would point at no item.
  shell.page_first_focus = ImGui::GetID("##play");
  if (pr & ui::kFocused) ui::MarkFocused(play, 14);
  if (pr & ui::kPressed) app.play_request = kRequestPlay;

  // Quit.
  ui::ButtonStyle quit;
  quit.variant = ui::kSecondary;
  quit.text = {2, 16, 0};
  quit.height = 48;
  quit.padding = 24;
  quit.rounding = 12;
  quit.icon = 0;
  quit.icon_size = 18;
  quit.icon_stroke = 2;
  quit.gap = 8;
  // Half of the button's height of 48 is taken off, which centres it on the play button.
  if (ui::Button("##quit", ImVec2(play.Max.x + 18 * s, play.GetCenter().y - 24 * s), quit, app.Text(text::kQuit)))
    shell.AskQuit();

  // Update card.
  if (m.update_card) {
    const ui::TextStyle card_style{2, 15, 0};
    // Padding 16, icon 18, gap 10, text, gap 10, arrow 16, padding 16. The text offset of 44 below
    // is the first three added up, and the arrow's 32 from the right is the last two.
    const float w = (16 + 18 + 10 + 10 + 16 + 16) * s + ui::MeasureText(card_style, m.update_text).x;
    const ImRect card(r.Max.x - 56 * s - w, b, r.Max.x - 56 * s, b + 44 * s);
    const uint32_t cr = ui::Interact("##update", card, true);
    const bool hovered = (cr & ui::kHovered) != 0;
    ui::FillRect(card, ui::WithAlpha(ui::colour::kAccent, hovered ? 0.16f : 0.08f), 12);
    ui::StrokeRect(card, ui::WithAlpha(ui::colour::kAccent, hovered ? 0.9f : 0.6f), 12, 1);
    const float mid = card.GetCenter().y;
    ui::DrawIcon(ui::icon::kRefresh, ImVec2(card.Min.x + 16 * s, mid - 9 * s), 18, ui::colour::kAccent, 2, false);
    ui::DrawText(card_style, ImVec2(card.Min.x + 44 * s, card.Min.y), ui::colour::kTextPrimary, m.update_text,
                 card.GetHeight());
    ui::DrawIcon(ui::icon::kArrowRight, ImVec2(card.Max.x - 32 * s, mid - 8 * s), 16, ui::colour::kTextSecondary, 2,
                 false);
    if (cr & ui::kFocused) {
      ui::MarkFocused(card, 12);
      ui::NameEnterAction(app.Text(text::kOpen));
    }
    // The shortcut works without the card having focus, so it has to be held back while a popup is
    // open; a press on the card itself needs no such test.
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    if ((cr & ui::kPressed) || (ui::ShortcutPressed(ui::kActionY) && !popup)) shell.GoToPage(14, true);
  }

  // Badges.
  const ui::TextStyle badge_style{1, 15, 0};
  // Four units of padding at each end; the first badge accordingly starts at x + 4.
  float bar_w = 8 * s;
  // Widths are measured in a pass of their own because the strip's background must be drawn before
  // the badges that lie on it. At scale 1 a text of 100 makes a badge of 158.
  std::vector<float> widths;
  for (const PlayBadge& badge : m.badges) {
    widths.push_back((16 + 18 + 8 + 16) * s + ui::MeasureText(badge_style, badge.text).x);
    bar_w += widths.back();
  }
  const ImRect bar(x, b, x + bar_w, b + 44 * s);
  ui::FillRect(bar, ui::colour::kStripFill, 12);
  ui::StrokeRect(bar, ui::colour::kHairline, 12, 1);
  float bx = x + 4 * s;
  for (size_t i = 0; i < m.badges.size(); ++i) {
    const PlayBadge& badge = m.badges[i];
    const ImRect br(bx, b, bx + widths[i], b + 44 * s);
    uint32_t res = 0;
    if (badge.target != 19) {
      // The badges share the id "##part"; the index keeps them apart for ImGui.
      ImGui::PushID(static_cast<int>(i));
      res = ui::Interact("##part", br, true);
      ImGui::PopID();
      if (res & ui::kPressed) shell.GoToPage(badge.target, ui::NavigationActive());
    }
    // A divider before each badge but the first. Its width is rounded to whole pixels, 1 at scale
    // 1.25 and 2 at scale 1.5, to stay sharp.
    if (i > 0)
      ImGui::GetWindowDrawList()->AddRectFilled(
          ImVec2(br.Min.x, b + 13 * s), ImVec2(br.Min.x + std::floor(s + 0.5f), b + 31 * s), ui::colour::kHairline);
    const float mid = br.GetCenter().y;
    ui::DrawIcon(badge.icon, ImVec2(br.Min.x + 16 * s, mid - 9 * s), 18, badge.colour, 1.75f, false);
    ui::DrawText(badge_style, ImVec2(br.Min.x + 42 * s, b),
                 (res & ui::kHovered) ? ui::colour::kTextPrimary : ui::colour::kTextSecondary, badge.text, 44 * s);
    if (res & ui::kFocused) {
      // Drawn 4 units inside the badge, so that the focus mark stays within the strip and off the
      // dividers.
      ui::MarkFocused(ImRect(br.Min.x + 4 * s, br.Min.y + 4 * s, br.Max.x - 4 * s, br.Max.y - 4 * s), 8);
      ui::NameEnterAction(app.Text(text::kOpen));
    }
    bx += widths[i];
  }
}

}  // namespace launcher
