// Page 18: editing the current profile or creating a new one, with a live
// preview, the name and motto fields, the avatar and colour pickers and the
// save, cancel and delete buttons.
#include <algorithm>

#include "fsv/utf.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_draw.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "profile_store/file_rules.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Draws the profile form beside a preview built from the same editor state, so what is typed or
// picked shows in the left column. A non-empty editor_profile_id means an existing profile is
// being edited; an empty one means a new profile. The page first leaves or restarts when that
// state no longer fits the store, then takes up a chosen photo, draws the preview and the form,
// and collects button presses in flags. The flags are acted on after the drawing is done, because
// saving, cancelling or deleting can leave the page.
bool ProfileTextField(float x, float y, float width, const char* label, std::string& text, size_t limit,
                      const char* placeholder, const char* id) {
  const float s = ui::Scale();
  char counter[48];
  // Counts code points, not bytes, so an accented letter counts as one: a four-letter name with a
  // limit of 15 shows "4 / 15".
  std::snprintf(counter, sizeof counter, "%zu / %zu", fsv::Utf8CodePoints(text), limit);
  ui::FieldLabel(ImVec2(x, y), width, label, counter);
  const float fy = y + ui::LineHeight({2, 15, 0}) + 8 * s;
  return ui::TextField(id, ImRect(x, fy, x + width, fy + 48 * s), text, limit, placeholder);
}

// Treats cx as the middle of the text, starting half its measured width to the left. Callers
// shorten long text first, as nothing is cut here.
void Centred(const ui::TextStyle& st, float cx, float y, ui::Colour c, const std::string& t) {
  ui::DrawText(st, ImVec2(cx - ui::MeasureText(st, t).x / 2, y), c, t);
}

}  // namespace

void ProfileEditPage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  const bool editing = !st.editor_profile_id.empty();
  const profile_store::Profile* current = app.profiles.Find(app.profiles.current);
  // Decides the whole page: the title, the save label, the level source, the extra delete button
  // and the fallback photo all depend on it.
  if (editing) {
    if (!current || app.profiles.read_only) {
      // Without a current profile there is nothing to return to, so page 0 opens; a read-only
      // store still has a profile to show on page 15.
      shell.GoToPage(current ? 15 : 0, false);
      return;
    }
    // The current profile changed while the editor was open. The editor is started again for the
    // new one and this frame ends, so the old fields are not drawn over the wrong profile.
    if (current->id != st.editor_profile_id) {
      EditCurrentProfile(app, shell, st);
      return;
    }
  } else if (app.profiles.read_only) {
    shell.GoToPage(current ? 15 : 0, false);
    return;
  }
  // Must run before the texture is read on the next line, so that a newly chosen photo can appear
  // in this frame.
  EditorTakePhoto(app, st);
  void* photo = st.editor_photo_texture;
  // The saved picture stands in until another photo is chosen. A new profile has no saved picture,
  // so photo may stay null there.
  if (!photo && editing) photo = AvatarTexture(st, *current);
  // Taken before the text fields run, so a name typed in this frame affects the preview and the
  // save button in the next one. A name of blanks alone counts as empty.
  const std::string trimmed = profile_store::Trim(st.editor_name);

  const float s = ui::Scale();
  const float x0 = r.Min.x, y0 = r.Min.y, x1 = r.Max.x, y1 = r.Max.y;
  // Preview column.
  const float cx = x0 + 56 * s + 172 * s;
  // The line is at least one pixel wide, even where the scale would round it down to zero.
  ui::FillRect(ImRect(x0 + 432 * s, y0 + 28 * s, x0 + 432 * s + std::max(1.0f, ui::Round(s)), y1 - 20 * s),
               ui::colour::kHairline, 0);
  ui::DrawAvatar(ImVec2(cx - 88 * s, y0 + 48 * s), 176, AvatarName(st.editor_avatar), photo, st.editor_color);
  const ui::TextStyle ns{4, 38, 0.015f}, ms{0, 15, 0}, ls{2, 14, 0}, hs{0, 14, 0};
  float y = y0 + 48 * s + 176 * s + 26 * s;
  // An empty name shows the placeholder in a weaker colour, so it isn't taken for a real name.
  Centred(ns, cx, y, trimmed.empty() ? ui::colour::kTextTertiary : ui::colour::kTextPrimary,
          ui::EllipsizeText(ns, trimmed.empty() ? std::string(app.Text(text::kYourName)) : trimmed, 344 * s));
  y += ui::LineHeight(ns) + 2 * s;
  // An empty motto reads as "new profile" text while creating, but stays blank while editing,
  // since the player may have left it out on purpose.
  const std::string motto_line =
      (!st.editor_motto.empty() || editing) ? st.editor_motto : std::string(app.Text(text::kNewProfile));
  Centred(ms, cx, y, ui::colour::kTextTertiary, ui::EllipsizeText(ms, motto_line, 344 * s));
  y += ui::LineHeight(ms) + 18 * s;
  // A new profile shows level 1, the same level LevelOf gives for zero points.
  const int level = editing ? LevelOf(ComputeProfileTotals(app.profile_games).xp).level : 1;
  Centred(ls, cx, y, ui::colour::kTextSecondary, FormatText(app.Text(text::kLevel), 64, level));
  Centred(hs, cx, y1 - 48 * s - ui::LineHeight(hs), ui::colour::kTextMuted, app.Text(text::kLookInAllLaunchers));

  // Form column.
  const float U = x0 + 472 * s, S = (x1 - 56 * s) - U;
  ui::DrawText({5, 44, 0.015f}, ImVec2(U, y0 + 20 * s), ui::colour::kTextPrimary,
               app.Text(editing ? text::kEditProfile : text::kCreateProfile), 48.4f * s);
  const float fw = (S - 20 * s) / 2;
  // The form opens with the keyboard in the name field.
  shell.page_first_focus = ImGui::GetID("##edit_name");
  // The limit of 15 matches the length DefaultProfileName cuts its suggestion to, so a suggested
  // name fits the field.
  ProfileTextField(U, y0 + 104 * s, fw, app.Text(text::kProfileName), st.editor_name, 15,
                   app.Text(text::kWhatShouldWeCallYou), "##edit_name");
  ProfileTextField(U + fw + 20 * s, y0 + 104 * s, fw, app.Text(text::kMottoOptional), st.editor_motto, 40,
                   app.Text(text::kWriteAShortLine), "##edit_motto");
  const ui::TextStyle lab{2, 15, 0};
  ui::DrawText(lab, ImVec2(U, y0 + 202 * s), ui::colour::kTextSecondary, app.Text(text::kChooseAvatar));
  // The picker returns 0 to 4 for a drawn avatar and 5 for the photo tile; a negative result
  // leaves the choice alone.
  const int tile = ui::AvatarPicker("##edit_avatars", ImVec2(U, y0 + 202 * s + ui::LineHeight(lab) + 14 * s), 72, 28,
                                    st.editor_avatar, photo, app.Text(text::kUploadPhoto), app.Text(text::kSelect));
  if (tile >= 0 && tile < 5) {
    st.editor_avatar = tile;
    // The photo's message no longer applies; one of another kind (a failed
    // save) stays.
    if (st.editor_message == app.Text(text::kImageCannotBeRead)) {
      st.editor_message.clear();
      st.editor_message_is_error = false;
    }
  } else if (tile == 5) {
    // With a photo loaded but a drawing selected, the photo tile just switches back to that photo.
    // Pressing it when the photo is already selected, or when there is none, opens the chooser.
    if (photo && st.editor_avatar >= 0)
      st.editor_avatar = -1;
    else
      ChooseAvatarPhoto(st);
  }
  ui::DrawText(lab, ImVec2(U, y0 + 348 * s), ui::colour::kTextSecondary, app.Text(text::kRingColour));
  const int swatch = ui::ColorPicker("##edit_colors", ImVec2(U, y0 + 348 * s + ui::LineHeight(lab) + 14 * s), 36, 20,
                                     st.editor_color, app.Text(text::kSelect));
  if (swatch >= 0) st.editor_color = swatch;

  // Buttons.
  const float Y = y1 - 40 * s - 56 * s;
  ui::PillStyle save;
  save.kind = 0;
  save.glyph = 'A';
  save.text = {5, 24, 0.02f};
  save.height = 56;
  save.padding = 28;
  save.rounding = 14;
  save.glyph_size = 26;
  save.gap = 12;
  const char* save_label = app.Text(editing ? text::kSave : text::kCreateProfile);
  // The button comes first in the condition because it is also drawn by this call; with the Enter
  // test first, it would vanish on the frame Enter is pressed. Enter needs its own name test, as
  // it bypasses the button's disabled state.
  const bool do_save =
      ((ui::PillButton("##save_profile", ImVec2(U, Y), save, save_label, !trimmed.empty()) & ui::kPressed) != 0) ||
      (!trimmed.empty() && ui::DefaultEnterPressed({ImGui::GetID("##edit_name"), ImGui::GetID("##edit_motto")}));
  // The next free x position to the right of the save button. The hint below pushes it further, so
  // Cancel doesn't overlap either.
  float after = U + ui::PillButtonWidth(save, save_label) + 18 * s;
  if (trimmed.empty()) {
    profile_draw::TextCentredOn(hs, after, Y + 28 * s, ui::colour::kTextTertiary, app.Text(text::kWriteNameToContinue));
    after += ui::MeasureText(hs, app.Text(text::kWriteNameToContinue)).x + 18 * s;
  }
  ui::ButtonStyle secondary;
  secondary.variant = ui::kSecondary;
  secondary.text = {2, 16, 0};
  secondary.height = 44;
  secondary.padding = 20;
  secondary.rounding = 12;
  bool do_cancel = false, do_delete = false;
  const char* armed_note = nullptr;
  if (editing) {
    do_cancel = ui::Button("##cancel_profile", ImVec2(after, Y + 6 * s), secondary, app.Text(text::kCancel));
    // The last remaining profile can't be deleted; the button turns quiet and a reason is drawn
    // under it.
    const bool can_delete = app.profiles.profiles.size() >= 2;
    ui::ButtonStyle danger = secondary;
    danger.variant = can_delete ? ui::kDanger : ui::kQuiet;
    const char* del_label = app.Text(st.editor_delete_armed ? text::kPressAgainToDelete : text::kDeleteProfile);
    float dw = ui::ButtonWidth(danger, del_label);
    // The armed question is long in some languages: when it does not fit
    // beside Cancel, the button keeps its name and the question stands
    // above the buttons.
    const float cancel_right = after + ui::ButtonWidth(secondary, app.Text(text::kCancel));
    // Compares the right-aligned button's left edge with Cancel's right edge plus a gap of 18.
    // With U + S = 1144, dw = 300 and cancel_right = 840, the edge at 844 is short of 858, so the
    // shorter label is used.
    if (st.editor_delete_armed && U + S - dw < cancel_right + 18 * s) {
      del_label = app.Text(text::kDeleteProfile);
      dw = ui::ButtonWidth(danger, del_label);
      armed_note = app.Text(text::kPressAgainToDelete);
    }
    do_delete = ui::Button("##delete_profile", ImVec2(U + S - dw, Y + 6 * s), danger, del_label, can_delete);
    if (!can_delete) {
      const ui::TextStyle rs{0, 13, 0};
      const std::string reason = ui::EllipsizeText(rs, app.Text(text::kOnlyProfileCannotBeDeleted), S / 2);
      ui::DrawText(rs, ImVec2(U + S - ui::MeasureText(rs, reason).x, Y + 6 * s + 44 * s + 8 * s),
                   ui::colour::kTextMuted, reason);
    }
  } else {
    const float cw = ui::ButtonWidth(secondary, app.Text(text::kCancel));
    do_cancel = ui::Button("##cancel_profile", ImVec2(U + S - cw, Y + 6 * s), secondary, app.Text(text::kCancel));
  }
  const ui::TextStyle es{1, 13, 0};
  float message_width = S;
  if (armed_note) {
    const std::string note = ui::EllipsizeText(es, armed_note, S);
    const float nw = ui::MeasureText(es, note).x;
    ui::DrawText(es, ImVec2(U + S - nw, Y - 12 * s - ui::LineHeight(es)), ui::colour::kDanger, note);
    // The armed question sits at the right of the same line as the message, so the message gets
    // what is left. With S = 672 and a note 200 wide, it gets 454; the clamp keeps a long note
    // from making this negative.
    message_width = std::max(0.0f, S - nw - 18 * s);
  }
  if (!st.editor_message.empty()) {
    ui::DrawText(es, ImVec2(U, Y - 12 * s - ui::LineHeight(es)), ui::colour::kDanger,
                 ui::EllipsizeText(es, st.editor_message, message_width));
  }

  // One action at most runs per frame, with saving ahead of cancelling and cancelling ahead of
  // deleting. The photo shown in the preview is handed on to the save.
  if (do_save)
    EditorSave(app, shell, st, photo);
  else if (do_cancel)
    EditorCancel(shell, st);
  else if (do_delete)
    EditorDelete(app, shell, st);
}

}  // namespace launcher
#endif
