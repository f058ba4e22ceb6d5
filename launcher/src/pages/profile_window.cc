// The profiles window: a modal over the whole launcher window showing the
// new-profile form (mode 1) or the first-run choice of saves (mode 2).
#include <algorithm>
#include <cmath>

#include "fsv/utf.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_draw.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "profile_store/file_rules.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Fills first and strokes second, so the hairline stays visible on top of the surface.
void Card(const ImRect& card) {
  ui::FillRect(card, ui::colour::kSurface, 18);
  ui::StrokeRect(card, ui::colour::kHairline, 18, 1);
}

// Centres a card of w by h in an area of width by height that starts at origin, rounding the
// top-left corner so the edges land on whole pixels. With origin 0, an area of 1280 by 668 and a
// card of 600 by 500, the corner is at 340, 84.
ImRect CentredCard(float width, float height, float w, float h, ImVec2 origin) {
  const float x = ui::Round(origin.x + (width - w) / 2);
  const float y = ui::Round(origin.y + (height - h) / 2);
  return ImRect(x, y, x + w, y + h);
}

// Works in two passes: the card's height is added up first, because the card is centred and
// painted behind its content, then y walks down the same rows and draws them. Presses are gathered
// in do_create and close and acted on at the end, once the whole form is drawn.
void NewProfileForm(App& app, PageShell& shell, ProfilePagesState& st, float width, float height, bool opening) {
  (void)shell;
  const float s = ui::Scale();
  // In the first run a profile has to be made, so the close button, Cancel and the Back shortcut
  // are all left out and the title differs.
  const bool closable = !app.profile_form_first_run;
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  // Height of the status bar, rounded to a whole pixel: at scale 1.1, 57.2 becomes 57.
  // ProfilesWindow computes the same value for the bar and the scrim, so change them together or
  // the card is no longer centred in the area above the bar.
  const float strip = std::floor(52 * s + 0.5f);
  const ui::TextStyle title{4, 30, 0.015f}, body{0, 15, 0}, lab{2, 15, 0}, err{1, 13, 0};
  const float inner = 536 * s;
  // Text width beside the avatar: 92 is the 72 wide avatar plus a gap of 20, and 40 more keeps the
  // text clear of the close button. At scale 1 that leaves 404, or 444 in the first run.
  const float wrap = inner - 92 * s - (closable ? 40 * s : 0);
  const char* title_text = app.Text(closable ? text::kNewProfileTitle : text::kCreateYourProfile);
  // Measuring call: only the returned height is used. Style, wrap width and line spacing must
  // match the drawing call further down, or the text would not fit the space kept for it.
  const float body_h =
      ui::DrawWrappedText(body, ImVec2(0, 0), wrap, 1.5f, 0, app.Text(text::kProfileExplanation), false);
  // At least as tall as the avatar, so a short explanation does not shrink the row. The avatar and
  // the text are each centred in this height.
  const float header = std::max(72 * s, ui::LineHeight(title) + 4 * s + body_h);
  const float ll = ui::LineHeight(lab);
  // Sum of every row and gap that y passes through below, in the same order. A gap changed in one
  // place must be changed in the other, or the buttons drift away from the card's lower edge.
  float card_h = 32 * s + header + 28 * s + ll + 8 * s + 48 * s + 26 * s + ll + 12 * s + 64 * s + 26 * s + ll +
                 12 * s + 36 * s + 30 * s + 52 * s + 32 * s;
  if (!st.form_error.empty()) card_h += ui::LineHeight(err) + 12 * s;
  const ImRect card = CentredCard(width, height - strip, 600 * s, card_h, origin);
  Card(card);
  const ui::LayoutBox card_box(card, "new profile form", true);
  const float L = card.Min.x + 32 * s, Rr = L + inner;
  float y = card.Min.y + 32 * s;
  // A negative form_avatar stands for the uploaded photo, so only then is the photo's texture
  // handed over.
  ui::DrawAvatar(ImVec2(L, y + (header - 72 * s) / 2), 72, AvatarName(st.form_avatar),
                 st.form_avatar < 0 ? st.form_photo_texture : nullptr, st.form_color);
  const float text_h = ui::LineHeight(title) + 4 * s + body_h;
  const float ty = y + (header - text_h) / 2;
  ui::DrawText(title, ImVec2(L + 92 * s, ty), ui::colour::kTextPrimary, title_text);
  ui::DrawWrappedText(body, ImVec2(L + 92 * s, ty + ui::LineHeight(title) + 4 * s), wrap, 1.5f,
                      ui::colour::kTextTertiary, app.Text(text::kProfileExplanation), true);
  bool close = false;
  if (closable) {
    const ImRect cb(Rr - 32 * s, card.Min.y + 32 * s, Rr, card.Min.y + 64 * s);
    const uint32_t res = ui::Interact("##close", cb, true);
    if (res & ui::kHovered) ui::FillRect(cb, ui::colour::kSurfaceLight, 8 * s);
    ui::DrawIcon(ui::icon::kClose, ImVec2(cb.Min.x + 6 * s, cb.Min.y + 6 * s), 20, ui::colour::kTextTertiary, 2, false);
    if (res & ui::kFocused) {
      ui::FocusRing(cb, 8);
      ui::NameEnterAction(app.Text(text::kClose));
    }
    if ((res & ui::kPressed) || ui::ShortcutPressed(ui::kActionBack)) close = true;
  }
  y += header + 28 * s;
  char counter[48];
  // Counts code points, not bytes, so an accented letter of two bytes counts as one. The 15 shown
  // here repeats the limit given to the text field below.
  std::snprintf(counter, sizeof counter, "%zu / %zu", fsv::Utf8CodePoints(st.form_name), size_t{15});
  ui::FieldLabel(ImVec2(L, y), inner, app.Text(text::kProfileName), counter);
  y += ll + 8 * s;
  // Applies to the next widget, so it must stay directly before the text field. Asking on every
  // frame would pull the focus back whenever the player moved on.
  if (opening) ImGui::SetKeyboardFocusHere();
  ui::TextField("##profile_name", ImRect(L, y, Rr, y + 48 * s), st.form_name, 15, app.Text(text::kWhatShouldWeCallYou));
  y += 48 * s + 26 * s;
  ui::DrawText(lab, ImVec2(L, y), ui::colour::kTextSecondary, app.Text(text::kChooseAvatar));
  y += ll + 12 * s;
  const int tile = ui::AvatarPicker("##avatars", ImVec2(L, y), 64, 20, st.form_avatar, st.form_photo_texture,
                                    app.Text(text::kUploadPhoto), app.Text(text::kSelect));
  // Tiles 0 to 4 are the built-in avatars and 5 is the photo tile; a negative result changes
  // nothing.
  if (tile >= 0 && tile < 5) {
    st.form_avatar = tile;
  } else if (tile == 5) {
    // A loaded photo that is not in use is just selected again. The chooser opens when there is no
    // photo yet, or when the photo is already selected and pressed once more to replace it.
    if (st.form_photo_texture && st.form_avatar >= 0)
      st.form_avatar = -1;
    else
      ChooseAvatarPhoto(st);
  }
  y += 64 * s + 26 * s;
  ui::DrawText(lab, ImVec2(L, y), ui::colour::kTextSecondary, app.Text(text::kProfileColour));
  y += ll + 12 * s;
  const int sw = ui::ColorPicker("##colors", ImVec2(L, y), 36, 20, st.form_color, app.Text(text::kSelect));
  if (sw >= 0) st.form_color = sw;
  y += 36 * s;
  // The button row moves down by exactly what the error line added to card_h, which keeps the
  // bottom margin unchanged.
  float by = y + 30 * s;
  if (!st.form_error.empty()) {
    ui::DrawText(err, ImVec2(L, y + 16 * s), ui::colour::kDanger, ui::EllipsizeText(err, st.form_error, inner));
    by += ui::LineHeight(err) + 12 * s;
  }
  ui::PillStyle create;
  create.kind = 0;
  create.glyph = 'A';
  create.text = {5, 22, 0.02f};
  create.height = 52;
  create.padding = 24;
  create.rounding = 14;
  create.glyph_size = 26;
  create.gap = 12;
  // A name made only of blanks trims to nothing, which disables the button and also blocks Enter
  // below.
  const std::string trimmed = profile_store::Trim(st.form_name);
  const float cw = ui::PillButtonWidth(create, app.Text(text::kCreateThisProfile));
  const float cx = Rr - cw;
  const bool do_create =
      ((ui::PillButton("##create_profile", ImVec2(cx, by), create, app.Text(text::kCreateThisProfile),
                       !trimmed.empty()) &
        ui::kPressed) != 0) ||
      (!trimmed.empty() && ui::DefaultEnterPressed({ImGui::GetID("##profile_name")}));
  // The first run has no Cancel button, so this hint takes its place to the left of the create
  // button. It is dropped when a long translation would reach past the left margin L.
  if (trimmed.empty() && !closable) {
    const ui::TextStyle hs{0, 14, 0};
    const float hw = ui::MeasureText(hs, app.Text(text::kWriteNameToContinue)).x;
    if (cx - 14 * s - hw >= L)
      profile_draw::TextCentredOn(hs, cx - 14 * s - hw, by + 26 * s, ui::colour::kTextTertiary,
                                  app.Text(text::kWriteNameToContinue));
  }
  if (closable) {
    ui::ButtonStyle cancel;
    cancel.variant = ui::kSecondary;
    cancel.text = {2, 16, 0};
    cancel.height = 44;
    cancel.padding = 20;
    const float w = ui::ButtonWidth(cancel, app.Text(text::kCancel));
    if (ui::Button("##cancel_profile", ImVec2(cx - 14 * s - w, by + 4 * s), cancel, app.Text(text::kCancel))) {
      close = true;
      SetFormPhoto(st, Image{});
    }
  }
  // Creating wins if both happen in one frame. Closing only sets the mode to 0; ProfilesWindow
  // sees that right after this call and closes the popup in the same frame.
  if (do_create)
    CreateProfileFromForm(app, st);
  else if (close)
    app.profiles_window_mode = 0;
}

// Measures both texts, sizes the card from them, then draws. There is no way to dismiss it here:
// the mode is left to ChooseSaves, which gets 1 for the profile's saves and 0 for the
// installation's.
void SavesChoice(App& app, float width, float height, bool opening) {
  const float s = ui::Scale();
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const float strip = std::floor(52 * s + 0.5f);
  const ui::TextStyle title{4, 28, 0.015f}, body{0, 15, 0};
  const float tw = 504 * s;
  // Built once, so the measured and the drawn title are the same text. The temporary string lives
  // until the end of this statement, which covers the use of its c_str().
  const std::string title_text =
      FormatText(app.Text(text::kProfileHasSavesOfGame), 512, std::string(fsv::Utf8Prefix(kGameTitle, 255)).c_str());
  const float th = ui::DrawWrappedText(title, ImVec2(0, 0), tw, 1.15f, 0, title_text, false);
  const float bh = ui::DrawWrappedText(body, ImVec2(0, 0), tw, 1.5f, 0, app.Text(text::kWhichSavesToKeep), false);
  const float h = 28 * s + th + 12 * s + bh + 28 * s + 46 * s + 28 * s;
  const ImRect card = CentredCard(width, height - strip, 560 * s, h, origin);
  Card(card);
  const ui::LayoutBox card_box(card, "saves choice", true);
  const float L = card.Min.x + 28 * s, Rr = L + tw;
  float y = card.Min.y + 28 * s;
  ui::DrawWrappedText(title, ImVec2(L, y), tw, 1.15f, ui::colour::kTextPrimary, title_text, true);
  y += th + 12 * s;
  ui::DrawWrappedText(body, ImVec2(L, y), tw, 1.5f, ui::colour::kTextTertiary, app.Text(text::kWhichSavesToKeep), true);
  y += bh + 28 * s;
  ui::ButtonStyle keep;
  keep.variant = ui::kPrimary;
  keep.text = {3, 15, 0};
  keep.height = 46;
  keep.padding = 18;
  ui::ButtonStyle other = keep;
  other.variant = ui::kSecondary;
  other.text = {2, 14, 0};
  const float kw = ui::ButtonWidth(keep, app.Text(text::kTheProfilesSaves));
  const float ow = ui::ButtonWidth(other, app.Text(text::kThisInstallationsSaves));
  // Focus goes to the profile's saves on the opening frame only, so later moves to the other
  // button are not undone. The id must be taken at the same ID stack level as the button below.
  if (opening) ui::RequestFocus(ImGui::GetID("##keep_profile"), true);
  const bool keep_profile = ui::Button("##keep_profile", ImVec2(Rr - kw, y), keep, app.Text(text::kTheProfilesSaves));
  const bool keep_install = ui::Button("##keep_installation", ImVec2(Rr - kw - 10 * s - ow, y), other,
                                       app.Text(text::kThisInstallationsSaves));
  if (keep_profile)
    ChooseSaves(app, 1);
  else if (keep_install)
    ChooseSaves(app, 0);
}

}  // namespace

// Needs a call on each frame, also in mode 0: profiles_window_mode is what is wanted,
// profiles_window_opened is what was shown last, and the popup can only be closed from inside its
// own begin and end.
void ProfilesWindow(App& app, PageShell& shell, ProfilePagesState& st, float width, float height) {
  const bool opening = !app.profiles_window_opened;
  // A fresh open of the form starts from a fresh form (the default name in
  // the first run).
  if (app.profiles_window_mode == 1 && opening) ResetProfileForm(app, st);
  // Comes after the reset and before the early return, so it also runs while the window is closed.
  TakeChosenPhoto(app, st);
  // A window closed between frames is still closed through its popup.
  if (app.profiles_window_mode == 0 && opening) return;
  // Only on opening. A change between modes 1 and 2 while the window is up swaps the content
  // inside the same popup.
  if (opening) ImGui::OpenPopup("##profiles");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // Three style variables and one colour are pushed here and popped after the if below, so both of
  // its branches stay balanced. ImGui's own dimming is made transparent because the scrim is drawn
  // by hand.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, 0);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("##profiles", nullptr, flags)) {
    const float s = ui::Scale();
    const float strip = std::floor(52 * s + 0.5f);
    // Stops above the strip, which leaves the status bar undimmed.
    if (app.profiles_window_mode != 0)
      ui::FillRect(ImRect(vp->Pos.x, vp->Pos.y, vp->Pos.x + width, vp->Pos.y + height - strip), ui::colour::kScrim, 0);
    if (app.profiles_window_mode == 2)
      SavesChoice(app, width, height, opening);
    else if (app.profiles_window_mode == 1)
      NewProfileForm(app, shell, st, width, height, opening);
    if (app.profiles_window_mode != 0)
      shell.DrawStatusBar(ImRect(vp->Pos.x, vp->Pos.y + height - strip, vp->Pos.x + width, vp->Pos.y + height),
                        shell.FooterHints());
    // Set after the content was drawn, so the whole first frame saw opening as true. The mode is
    // then read again, because a button in the content may just have set it to 0.
    app.profiles_window_opened = true;
    if (app.profiles_window_mode == 0) {
      app.profiles_window_opened = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else if (app.profiles_window_mode == 0) {
    // The popup is already gone, so only the flag is left to clear; otherwise the next open would
    // not count as opening.
    app.profiles_window_opened = false;
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace launcher
#endif
