// The Updates sub-page: the card model, the progress block and the drawing,
// and the release history inside the info sheet.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app.h"
#ifdef FSV_HAVE_LAUNCHER_UPDATES
#include "launcher/http_client.h"
#include "os/http.h"
#endif
#include "launcher/names.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/play_page.h"
#include "launcher/pages/updates_page.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const ui::TextStyle kPageTitle{5, 30, 0.015f};
const ui::TextStyle kSmall{0, 14, 0};
const ui::TextStyle kCardTitle{2, 17, 0};
const ui::TextStyle kRowLabel{1, 18, 0};
const ui::TextStyle kSeeAll{2, 16, 0};
const ui::TextStyle kButtonLabel{5, 24, 0.02f};
const ui::TextStyle kHistoryHeading{2, 14, 0};
const ui::TextStyle kHistoryMessage{0, 15, 0};

// A UI text filled with up to two texts. The table is ours, but a text
// whose placeholders are not all "%s" (a translation gone wrong) is shown
// as it is rather than handed to printf with the wrong arguments.
std::string Fill(const char* text, size_t max_bytes, const std::string& a = {}, const std::string& b = {}) {
  const std::vector<std::string> ph = Placeholders(text);
  size_t strings = 0;
  bool ok = true;
  for (const std::string& p : ph) {
    if (p == "%s")
      ++strings;
    else if (p != "%%")
      ok = false;
  }
  if (!ok || strings > 2) return FormatText("%s", max_bytes, text);
  // A text with one "%s" or none still gets both arguments; printf ignores the ones its format
  // does not use.
  return FormatText(text, max_bytes, a.c_str(), b.c_str());
}

// Counts in units of 1024 * 1024 bytes with one decimal, so 1572864 bytes become "1.5".
std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1048576.0);
  return buf;
}

// A press made by keyboard or gamepad.
bool PressedByNavigation() { return ui::NavigationActive(); }

bool PopupOpen(const PageShell& shell) { return shell.ModalOpen(); }

}  // namespace

#ifdef FSV_HAVE_LAUNCHER_UPDATES

// Turns the client's error text back into a translated one by comparing it with the text of each
// known code. Whole strings are compared, so a message that has anything added to it comes back
// unchanged.
std::string NetworkErrorText(const std::string& message, const TextTable& t) {
  static constexpr std::pair<uint32_t, int> kKnown[] = {
      {os::http::kErrorTimeout, text::kNetworkTimeout},
      {os::http::kErrorInternal, text::kNetworkInternal},
      {os::http::kErrorInvalidUrl, text::kNetworkInvalidUrl},
      {os::http::kErrorUnrecognizedScheme, text::kNetworkUnrecognizedScheme},
      {os::http::kErrorNameNotResolved, text::kNetworkNameNotResolved},
      {os::http::kErrorCannotConnect, text::kNetworkCannotConnect},
      {os::http::kErrorConnectionError, text::kNetworkConnectionError},
      {os::http::kErrorInvalidServerResponse, text::kNetworkInvalidResponse},
      {os::http::kErrorRedirectFailed, text::kNetworkRedirectFailed},
      {os::http::kErrorSecureFailure, text::kNetworkSecureFailure},
  };
  // The transport's message of a code is the error text the client made of it.
  for (const auto& [code, id] : kKnown)
    if (message == WinHttpErrorText(code)) return t[static_cast<size_t>(id)];
  return message;
}

// Done counts as busy, so the card's button stays disabled after the files are in place. Failed
// does not, which leaves the button free for another try.
bool InstallBusy(UpdateStage stage) {
  return stage == UpdateStage::Downloading || stage == UpdateStage::Verifying || stage == UpdateStage::Installing ||
         stage == UpdateStage::Done;
}

// The branches are in order of priority, and the first that holds decides the card: no feed, check
// running, update on offer, failed check, successful check, no check yet. An offer thus still
// shows after a later check has failed, as long as in.offered is set.
UpdateCard BuildUpdateCard(const UpdatesPageInputs& in, const TextTable& t) {
  UpdateCard c;
  // Fills the parts common to the states, with title and text straight from the table. Branches
  // whose texts have placeholders must overwrite them after this call, or the raw "%s" would be
  // shown.
  auto set = [&](int state, int icon, ui::Colour icon_colour, int title, int text, ui::Colour text_colour,
                 int button) {
    c.state = state;
    c.icon = icon;
    c.icon_colour = icon_colour;
    c.title_id = title;
    c.title = t[title];
    c.text_id = text;
    c.text = t[text];
    c.text_colour = text_colour;
    c.button_id = button;
  };
  // Tested first because without a feed there is nothing to check; the button id of 0 goes with
  // c.button being false below.
  if (!in.feed_set) {
    set(1, ui::icon::kRefresh, ui::colour::kTextTertiary, text::kUpdatesHeading, text::kThisVersionDoesNotCheck,
        ui::colour::kTextTertiary, 0);
  } else if (in.checking) {
    set(2, ui::icon::kRefresh, ui::colour::kAccent, text::kCheckingForUpdates, text::kAskingReleaseServer,
        ui::colour::kTextTertiary,
        in.offered ? text::kUpdate
        : in.last  ? text::kCheckAgain
                   : text::kCheckForUpdates);
    c.spinner = true;
  } else if (in.offered) {
    set(3, ui::icon::kRefresh, ui::colour::kAccent, text::kNewVersionAvailable, text::kReleasePublished,
        ui::colour::kTextTertiary, text::kUpdate);
    // The ids keep naming the table entries; just the shown strings are replaced by the filled
    // ones.
    c.title = Fill(t[text::kNewVersionAvailable], 127, VersionFromTag(in.offered->tag));
    c.text = Fill(t[text::kReleasePublished], 159, ReleaseDateText(in.offered->published_at, in.language),
                  Megabytes(in.offered->archive_size));
    c.button_offer = true;
  } else if (in.last && !in.last->ok) {
    set(4, ui::icon::kAlert, ui::colour::kDanger, text::kCouldNotCheck,
        in.last->rate_limited ? text::kCheckLimitReached : text::kCheckFailedWithReason, ui::colour::kDanger,
        text::kCheckAgain);
    // The rate limit text is complete as set above; the other one needs the reason put into its
    // placeholder.
    if (!in.last->rate_limited)
      c.text = Fill(t[text::kCheckFailedWithReason], kDefaultTextBytes, NetworkErrorText(in.last->error, t));
  } else if (in.last) {
    set(5, ui::icon::kCheck, ui::colour::kSuccess, text::kAllUpToDate, text::kLatestVersionInstalled,
        ui::colour::kTextTertiary, text::kCheckAgain);
  } else {
    set(6, ui::icon::kRefresh, ui::colour::kTextTertiary, text::kUpdatesHeading, text::kChecksEveryStart,
        ui::colour::kTextTertiary, text::kCheckForUpdates);
  }
  c.button = in.feed_set;
  if (c.button) c.button_label = t[c.button_id];
  // The button keeps its place and label while a check or an install runs, but cannot be pressed.
  // This is also what prevents a second install from being started over the first.
  c.button_enabled = c.button && !in.checking && !InstallBusy(in.progress.stage);
  return c;
}

// Maps the install stage to the block under the card. Stages without a case leave through the
// default return, before shown is set, so they add nothing to the card.
ProgressBlock BuildProgressBlock(const UpdateProgress& p, const TextTable& t) {
  ProgressBlock b;
  switch (p.stage) {
    case UpdateStage::Downloading:
      b.text_id = text::kDownloadingUpdate;
      b.text = Fill(t[text::kDownloadingUpdate], kDefaultTextBytes, Megabytes(p.done_bytes), Megabytes(p.total_bytes));
      // A total of 0 gives a full bar instead of a division by zero. Otherwise 30 of 40 MB gives
      // 0.75, and the cap holds the bar at 1 if more bytes arrive than announced.
      b.fraction = p.total_bytes == 0 ? 1.0f
                                      : static_cast<float>(std::min(1.0, double(p.done_bytes) / double(p.total_bytes)));
      break;
    case UpdateStage::Verifying:
      b.text_id = text::kVerifyingDownload;
      b.text = t[text::kVerifyingDownload];
      break;
    case UpdateStage::Installing:
    // Done shares the installing text, so the block does not vanish when the last step ends.
    case UpdateStage::Done:
      b.text_id = text::kInstallingUpdate;
      b.text = t[text::kInstallingUpdate];
      break;
    case UpdateStage::Failed: {
      b.failed = true;
      b.text_id = text::kUpdateFailed;
      std::string reason;
      switch (p.reason) {
        case UpdateFailure::NoChecksum: reason = t[text::kReleaseHasNoChecksum]; break;
        case UpdateFailure::ChecksumMismatch: reason = t[text::kDownloadChecksumMismatch]; break;
        case UpdateFailure::FileInUse: reason = Fill(t[text::kFileInUse], 384, p.file); break;
        // The message is passed as an argument and not as the format, so a percent sign in it is
        // printed as it is. The 384 byte limit matches that of the file name case.
        default: reason = FormatText("%s", 384, NetworkErrorText(p.message, t).c_str()); break;
      }
      b.text = Fill(t[text::kUpdateFailed], kDefaultTextBytes, reason);
      break;
    }
    default:
      return b;
  }
  b.shown = true;
  return b;
}

// Gathers what the card depends on into one snapshot. in.last points into the app's stored check
// result, so the snapshot is for use within the frame and must not be kept past a change of that
// result.
UpdatesPageInputs UpdatesPageInputsFrom(App& app, UpdatesPageState& state) {
  UpdatesPageInputs in;
  in.feed_set = !app.update_url.empty();
  in.checking = UpdateCheckRunning(app.update_check_task);
  in.last = app.last_update_check ? &*app.last_update_check : nullptr;
  in.offered = app.AvailableUpdate();
  // A progress callback set in the state takes the place of the updater's own progress.
  in.progress = state.progress ? state.progress() : state.update.Progress();
  in.language = app.language;
  return in;
}

namespace {

// What one row reports back to the page. For a switch row activated and flip can differ, since a
// mouse press beside the switch activates the row without flipping it.
struct RowResult {
  ImGuiID id = 0;
  bool activated = false;  // pressed by mouse or keyboard/gamepad
  bool flip = false;       // a switch row's flip
};

// Draws one full-width row and reads its input. It never writes the option behind the switch: the
// caller gets flip and changes the value itself. A null switch_value makes a plain row, with
// right_text at its right edge if given.
RowResult Row(std::string_view id, float left, float right, float y, const char* label, const bool* switch_value,
              const char* right_text) {
  const float s = ui::Scale();
  const ImRect row(left, y, right, y + 52 * s);
  RowResult out;
  // The end pointer is passed because a string_view need not end in a zero byte.
  out.id = ImGui::GetID(id.data(), id.data() + id.size());
  const uint32_t res = ui::InteractById(out.id, row, true);
  const bool focused = (res & ui::kFocused) != 0;
  const bool hovered = (res & ui::kHovered) != 0;
  out.activated = (res & ui::kPressed) != 0;
  // The focus ring takes the place of both the hover fill and the hairline under the row.
  if (focused) {
    ui::FocusRing(row, 12);
  } else {
    if (hovered) ui::FillRect(row, ui::colour::kFaintFill, 8);
    ui::FillRect(ImRect(left + 20 * s, row.Max.y - s, right, row.Max.y), ui::colour::kHairline, 0);
  }
  const ui::Colour lc = focused ? ui::colour::kTextPrimary : ui::colour::kTextSecondary;
  const float mid = row.GetCenter().y;
  if (switch_value) {
    // The switch takes 52 by 30 units, 20 from the right edge and centred on the row. The mouse
    // area is 8 units larger on each side, hence 52 + 8 = 60 and 30 + 8 = 38.
    const ImVec2 sp(right - 20 * s - 52 * s, mid - 15 * s);
    const ImRect around(sp.x - 8 * s, sp.y - 8 * s, sp.x + 60 * s, sp.y + 38 * s);
    const bool on_switch = around.Contains(ImGui::GetIO().MousePos);
    // Keyboard and gamepad have no pointer to aim with, so their press flips from anywhere on the
    // row.
    if (out.activated) out.flip = PressedByNavigation() || on_switch;
    // Comparing with flip shows the new position in the frame of the press, although the option
    // itself changes after this call: a stored true with a flip draws as off.
    ui::DrawSwitch(sp, *switch_value != out.flip, true, false, hovered && on_switch);
    // The 112 units kept from the label are 20 on its left, the 52 of the switch, 20 on the
    // switch's right and a gap of 20.
    ui::DrawText(kRowLabel, ImVec2(left + 20 * s, row.Min.y), lc,
                 ui::EllipsizeText(kRowLabel, label, row.GetWidth() - 112 * s), row.GetHeight());
  } else {
    ui::DrawText(kRowLabel, ImVec2(left + 20 * s, row.Min.y), lc, label, row.GetHeight());
    if (right_text) {
      const float w = ui::MeasureText(kSeeAll, right_text).x;
      ui::DrawText(kSeeAll, ImVec2(right - 20 * s - w, row.Min.y), ui::colour::kTextPrimary, right_text,
                   row.GetHeight());
    }
  }
  return out;
}

// Must agree with the drawing at the end of StatusCard, as the card's background is sized from it.
// Running stages need a 12 gap, one text line, 8 more and the 6 high bar; a failure needs the gap
// and its wrapped text.
float ProgressBlockHeight(const ProgressBlock& b, float card_width) {
  const float s = ui::Scale();
  if (!b.shown) return 0;
  if (b.failed)
    return ui::DrawWrappedText(kSmall, ImVec2(0, 0), card_width - 40 * s, 1.4f, ui::colour::kDanger, b.text, false) +
           12 * s;
  return ui::LineHeight(kSmall) + (8 + 6 + 12) * s;
}

// The status card at `y`; returns its height.
// `enter`: Enter for the card's button, which the footer names for it also
// while no focus ring shows.
float StatusCard(App& app, UpdatesPageState& state, const UpdatesPageInputs& in, float left, float right, float y,
                 bool enter, ImGuiID& button_id) {
  const float s = ui::Scale();
  const UpdateCard c = BuildUpdateCard(in, app.texts);
  const ProgressBlock p = BuildProgressBlock(in.progress, app.texts);
  const float pad = 20 * s;
  float button_w = 0;
  // With no button the width stays 0. Otherwise it adds up the left padding, glyph, gap, label and
  // right padding, and the text column gets what is left.
  if (c.button)
    button_w = 18 * s + ui::ButtonGlyphWidth(0, 24) + 12 * s + ui::MeasureText(kButtonLabel, c.button_label).x + 24 * s;
  const float icon_x = left + pad;
  const float text_x = icon_x + 22 * s + 14 * s;
  const float button_left = right - pad - button_w;
  const float text_right = c.button ? button_left - 20 * s : right - 40 * s;
  // A long button label on a narrow card could leave no room or a negative width; the wrapping
  // then still gets a width of 1.
  const float text_w = std::max(1.0f, text_right - text_x);
  // Measuring pass: nothing is drawn, but the height is needed before the background can be. It
  // must use the same style, width and line spacing as the drawing call below, or text and card
  // would not fit.
  const float wrapped = ui::DrawWrappedText(kSmall, ImVec2(0, 0), text_w, 1.4f, c.text_colour, c.text, false);
  const float block = ui::LineHeight(kCardTitle) + 4 * s + wrapped;
  // At least as high as the button, 60 units. A lower text block is centred in it: a block of 40
  // starts 10 units down.
  const float content = std::max(c.button ? 60 * s : 0.0f, block);
  const float progress_h = ProgressBlockHeight(p, right - left);
  const ImRect card(left, y, right, y + pad + content + progress_h + pad);
  ui::FillRect(card, ui::colour::kSurface, 14);
  ui::StrokeRect(card, ui::colour::kHairline, 14, 1);

  const float content_top = y + pad;
  const float block_top = content_top + (content - block) / 2;
  const float title_mid = block_top + ui::LineHeight(kCardTitle) / 2;
  if (c.spinner) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Five radians a second make a full turn in about 1.26 seconds. The arc spans 4.7 radians,
    // roughly three quarters of a circle, and the gap makes the turning visible.
    const float a0 = 5.0f * static_cast<float>(ImGui::GetTime());
    dl->PathArcTo(ImVec2(icon_x + 11 * s, title_mid), 9 * s, a0, a0 + 4.7f, 32);
    dl->PathStroke(ui::colour::kAccent, 0, 2.2f * s);
  } else {
    ui::DrawIcon(c.icon, ImVec2(icon_x, title_mid - 11 * s), 22, c.icon_colour, 2, false);
  }
  ui::DrawText(kCardTitle, ImVec2(text_x, block_top), ui::colour::kTextPrimary,
               ui::EllipsizeText(kCardTitle, c.title, text_w));
  ui::DrawWrappedText(kSmall, ImVec2(text_x, block_top + ui::LineHeight(kCardTitle) + 4 * s), text_w, 1.4f,
                      c.text_colour, c.text, true);

  if (c.button) {
    const ImRect b(button_left, content_top + (content - 60 * s) / 2, right - pad,
                   content_top + (content - 60 * s) / 2 + 60 * s);
    // Handed back to the page, which puts it first in the focus order if the button is enabled.
    button_id = ImGui::GetID("##update_action");
    const uint32_t res = ui::InteractById(button_id, b, c.button_enabled);
    const bool hovered = (res & ui::kHovered) != 0;
    const float lw = ui::MeasureText(kButtonLabel, c.button_label).x;
    if (!c.button_enabled) {
      ui::FillRect(b, ui::colour::kRaised, 12);
      ui::DrawText(kButtonLabel, ImVec2(b.GetCenter().x - lw / 2, b.Min.y), ui::colour::kTextMuted, c.button_label,
                   b.GetHeight());
    } else {
      const bool offer = c.button_offer;
      if (offer) {
        ui::FillRect(b, hovered ? ui::Lighten(ui::colour::kAccent) : ui::colour::kAccent, 12);
      } else {
        ui::FillRect(b, hovered ? ui::colour::kFocusFill : ui::colour::kDarkButtonFill, 12);
        ui::StrokeRect(b, ui::colour::kButtonOutline, 12, 1);
      }
      const float gx = b.Min.x + 18 * s;
      ui::DrawButtonGlyph(0, ImVec2(gx, b.GetCenter().y - 12 * s), 24, offer);
      ui::DrawText(kButtonLabel, ImVec2(gx + ui::ButtonGlyphWidth(0, 24) + 12 * s, b.Min.y),
                   offer ? ui::colour::kOnAccent : ui::colour::kTextPrimary, c.button_label, b.GetHeight());
    }
    if (res & ui::kFocused) ui::FocusRing(b, 12);
    // The enabled test is repeated here because enter comes from the caller and does not pass
    // through InteractById.
    if (((res & ui::kPressed) || enter) && c.button_enabled) {
      // Starting the install goes before checking. An offer can be present during a running check
      // too, but then the button is disabled and this point is not reached. The callbacks in the
      // state, when set, replace the real install and the real check.
      if (in.offered) {
        if (state.start_update)
          state.start_update(*in.offered);
        else
          state.update.Start(*in.offered, app.folder);
      } else if (state.check_now) {
        state.check_now();
      } else {
        app.CheckForUpdatesNow();
      }
    }
  } else {
    // Tells the page that the card has no control to focus.
    button_id = 0;
  }

  if (p.shown) {
    const float top = content_top + content + 12 * s;
    if (p.failed) {
      ui::DrawWrappedText(kSmall, ImVec2(left + pad, top), right - left - 40 * s, 1.4f, ui::colour::kDanger, p.text,
                          true);
    } else {
      ui::DrawText(kSmall, ImVec2(left + pad, top), ui::colour::kTextTertiary,
                   ui::EllipsizeText(kSmall, p.text, right - left - 40 * s));
      // The offsets of 12, 8 and 6 units here are the ones ProgressBlockHeight adds up.
      const float by = top + ui::LineHeight(kSmall) + 8 * s;
      ui::ProgressBar(ImRect(left + pad, by, right - pad, by + 6 * s), p.fraction, ui::colour::kRaised,
                      ui::colour::kAccent);
    }
  }
  // The height ends at the card's border; the gap to the next row is added by the caller.
  return card.GetHeight();
}

}  // namespace

#endif  // FSV_HAVE_LAUNCHER_UPDATES

// The sheet opens with an empty body. Its entries come from ReleaseHistory, through the callback
// that RegisterUpdatesPages installs.
void OpenReleaseHistory(App& app, PageShell& shell) {
  shell.ShowInfoSheet(app.Text(text::kUpdatesHeading), app.Text(text::kReleaseNotes), "", {});
  shell.info.wide = true;
}

// Lays the page out from top to bottom with y as the running position, so a part that is left out
// closes up by itself. Controls are collected in ids as they are drawn, and focus and navigation
// are set up from that list at the end.
void UpdatesPage(App& app, PageShell& shell, UpdatesPageState& state, const ImRect& r) {
  const float s = ui::Scale();
  const float left = r.Min.x, right = r.Max.x, width = right - left;
  float y = r.Min.y + 12 * s;
  // Title line.
  const float title_h = ui::LineHeight(kPageTitle);
  ui::DrawIcon(ui::icon::kRefresh, ImVec2(left, y + title_h / 2 - 11 * s), 22, ui::colour::kTextTertiary, 1.9f, false);
  ui::DrawText(kPageTitle, ImVec2(left + 38 * s, y), ui::colour::kTextPrimary,
               ui::EllipsizeText(kPageTitle, Fill(app.Text(text::kVersion), 63, kGameVersion), width - 38 * s));
  y += title_h + 4 * s;
  // Version line.
  const std::string last = LastCheckText(app.options.launcher_last_update_check, app.language, app.texts);
  ui::DrawText(kSmall, ImVec2(left, y), ui::colour::kTextTertiary,
               ui::EllipsizeText(
                   kSmall, Fill(app.Text(text::kLauncherVersionAndLastCheck), 191, kLauncherVersion, last), width));
  y += ui::LineHeight(kSmall) + 22 * s;

  // The order of this list is the order in which keyboard and gamepad move through the page.
  std::vector<ImGuiID> ids;
  const bool feed_set = !app.update_url.empty();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  ImGuiID button_id = 0;
  // Taken once per frame, so the card drawn and the focus test below judge the same state even if
  // the press just handled has started something.
  const UpdatesPageInputs in = UpdatesPageInputsFrom(app, state);
  // With a popup open, Enter belongs to the popup and must not press the card's button behind it.
  y += StatusCard(app, state, in, left, right, y, !PopupOpen(shell) && ui::DefaultEnterPressed(), button_id) + 12 * s;
  // A disabled button is left out, so the first focus falls on the next row instead.
  if (button_id != 0 && BuildUpdateCard(in, app.texts).button_enabled) ids.push_back(button_id);
#endif
  bool changed = false;
  if (feed_set) {
    const RowResult a = Row("##check_on_start", left, right, y, app.Text(text::kCheckWhenLauncherOpens),
                            &app.options.launcher_check_updates, nullptr);
    y += 52 * s;
    const RowResult b = Row("##beta_updates", left, right, y, app.Text(text::kGetBetaVersions),
                            &app.options.launcher_beta_updates, nullptr);
    y += 52 * s;
    // Both rows are drawn by now. Row has already shown the new position, so the stored value
    // catches up with the picture here.
    if (a.flip) app.options.launcher_check_updates = !app.options.launcher_check_updates;
    if (b.flip) app.options.launcher_beta_updates = !app.options.launcher_beta_updates;
    changed = a.flip || b.flip;
    ids.push_back(a.id);
    ids.push_back(b.id);
    ui::NameEnterAction(a.id, app.Text(text::kChange));
    ui::NameEnterAction(b.id, app.Text(text::kChange));
  }
  const RowResult notes =
      Row("##release_notes", left, right, y, app.Text(text::kReleaseNotes), nullptr, app.Text(text::kSeeAll));
  // This row is added on every path, so ids is never empty and the front() calls below always have
  // an element.
  ids.push_back(notes.id);
  ui::NameEnterAction(notes.id, app.Text(text::kOpen));
  if (notes.activated || (!PopupOpen(shell) && ui::ShortcutPressed(ui::kActionY))) OpenReleaseHistory(app, shell);
  // One save covers both switches, and frames without a flip do not save.
  if (changed) app.SaveOptionsNow();

  // Keyboard and gamepad: rows in drawing order; left or Back goes to the
  // Settings page's Updates entry.
  shell.page_first_focus = ids.front();
  state.first_control = ids.front();
  // Each line of the page holds a single control, so the second place of each pair is 0.
  std::vector<std::pair<ImGuiID, ImGuiID>> rows;
  for (ImGuiID id : ids) rows.push_back({id, 0});
  shell.NavigateRows(rows);
  const ImGuiID focused = GImGui->NavId;
  // The test is needed because the focus may be on something outside this page's controls; the
  // back target and the left key are then not touched.
  const bool ours = std::find(ids.begin(), ids.end(), focused) != ids.end() && focused != 0;
  if (ours && state.settings_updates_entry != 0) {
    shell.page_back_target = state.settings_updates_entry;
    // Focus is sent to the entry explicitly and the pending move is cancelled, so the same key
    // press does not also move the focus by ImGui's own search.
    if (ui::NavMoveDirection() == ImGuiDir_Left) {
      ui::RequestFocus(state.settings_updates_entry, true);
      ui::CancelNavMove();
    }
  }
}

// Measures and, if draw is set, draws the history, returning its height. Both modes must advance y
// by the same amounts, so the steps stand outside the draw tests.
float ReleaseHistory(App& app, PageShell& shell, UpdatesPageState& state, ImVec2 pos, float width, bool draw) {
  const float s = ui::Scale();
  float y = pos.y;
  const bool feed_set = !app.update_url.empty();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  const std::vector<HistoryEntry> entries = HistoryReleases(app.last_update_check, app.options.launcher_beta_updates);
  if (entries.empty()) {
    // The message depends on whether a feed is set and whether a check is running, so an empty
    // list can be told apart from one still being fetched.
    const int id = HistoryMessageId(feed_set, UpdateCheckRunning(app.update_check_task));
    y += ui::DrawWrappedText(kHistoryMessage, ImVec2(pos.x, y), width, 1.5f, ui::colour::kTextTertiary, app.Text(id),
                             draw);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // The gap goes between entries, so the first starts right at the top.
    if (i > 0) y += 18 * s;
    if (draw)
      ui::DrawText(kHistoryHeading, ImVec2(pos.x, y), ui::colour::kTextTertiary,
                   ui::EllipsizeText(kHistoryHeading, HistoryHeading(entries[i], app.texts, app.language), width));
    y += ui::LineHeight(kHistoryHeading) + 12 * s;
    y += RenderReleaseNotes(entries[i].release->body, ImVec2(pos.x, y), width, draw);
  }
#else
  y += ui::DrawWrappedText(kHistoryMessage, ImVec2(pos.x, y), width, 1.5f, ui::colour::kTextTertiary,
                           app.Text(feed_set ? 237 : 226), draw);
#endif
  if (feed_set) {
    y += 14 * s;
    // draw is tested first, so a measuring pass does not submit the link and cannot receive a
    // click on it.
    if (draw && ui::LinkButton("##history", ImVec2(pos.x, y), app.Text(text::kSeeFullHistory), 15)) {
      // A page set in the state wins over the one derived from the feed address. If both are empty
      // the click does nothing.
      const std::string page = state.releases_page.empty() ? ReleasesPageFor(app.update_url) : state.releases_page;
      if (!page.empty()) shell.AskOpenUrl(page.c_str());
    }
    // The link's line is counted in the measuring pass too, at a fixed height of 24 units.
    y += 24 * s;
  }
  return y - pos.y;
}

// The callback holds references, not copies: app and state must live as long as the shell can call
// it, and the shell must not be moved after this.
void RegisterUpdatesPages(PageShell& shell, App& app, UpdatesPageState& state) {
  shell.release_history = [&shell, &app, &state](ImVec2 pos, float width) {
    return ReleaseHistory(app, shell, state, pos, width, true);
  };
}

}  // namespace launcher
