// Avatars and ring colours: the five built-in drawings and the photo
// placeholder, drawing an avatar in its ring, the two pickers, the photo
// textures of profiles and the photo file dialog's hand-over.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/pages/profile_pages.h"
#include "launcher/window_renderer.h"
#include "os/dialogs.h"
#include "profile_draw.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {
using profile_draw::Dl;

// The drawings share a 100 by 100 square, the size passed to DrawSvgAvatar, and start with a
// rectangle filling it so that no corner is left empty. Later shapes cover earlier ones, so their
// order matters. This one also serves for unknown names.
constexpr const char* kFox =
    "<rect x='0' y='0' width='100' height='100' fill='#2E3B4E'/>"
    "<polygon points='20,40 32,10 46,32' fill='#F08A3C'/><polygon points='54,32 68,10 80,40' fill='#F08A3C'/>"
    "<polygon points='27,34 32,20 39,31' fill='#5A2A12'/><polygon points='61,31 68,20 73,34' fill='#5A2A12'/>"
    "<path d='M18 40 Q50 22 82 40 L66 74 Q50 86 34 74 Z' fill='#F08A3C'/>"
    "<path d='M34 58 Q50 50 66 58 L57 76 Q50 82 43 76 Z' fill='#F4EDE4'/>"
    "<circle cx='38' cy='49' r='4.5' fill='#1A1A1A'/><circle cx='62' cy='49' r='4.5' fill='#1A1A1A'/>"
    "<circle cx='50' cy='70' r='4' fill='#1A1A1A'/>";
// The pupils sit one unit inward and down from the centres of the eye discs, 38,51 against 37,50
// on the left, so both eyes look slightly towards the beak.
constexpr const char* kOwl =
    "<rect x='0' y='0' width='100' height='100' fill='#3B2F5C'/>"
    "<polygon points='22,34 28,12 42,28' fill='#8E7BD6'/><polygon points='58,28 72,12 78,34' fill='#8E7BD6'/>"
    "<ellipse cx='50' cy='60' rx='31' ry='33' fill='#8E7BD6'/><ellipse cx='50' cy='74' rx='17' ry='15' fill='#B8AAEB'/>"
    "<circle cx='37' cy='50' r='13' fill='#F4EDE4'/><circle cx='63' cy='50' r='13' fill='#F4EDE4'/>"
    "<circle cx='38' cy='51' r='6' fill='#1A1A1A'/><circle cx='62' cy='51' r='6' fill='#1A1A1A'/>"
    "<polygon points='45,60 55,60 50,70' fill='#F2C14E'/>";
constexpr const char* kRobot =
    "<rect x='0' y='0' width='100' height='100' fill='#1F4A47'/>"
    "<rect x='48' y='14' width='4' height='16' fill='#9FE3D6'/><circle cx='50' cy='13' r='6' fill='#F2894B'/>"
    "<rect x='16' y='46' width='8' height='18' rx='3' fill='#6FBFB2'/>"
    "<rect x='76' y='46' width='8' height='18' rx='3' fill='#6FBFB2'/>"
    "<rect x='22' y='30' width='56' height='48' rx='10' fill='#9FE3D6'/>"
    "<rect x='32' y='44' width='13' height='12' rx='3' fill='#13302E'/>"
    "<rect x='55' y='44' width='13' height='12' rx='3' fill='#13302E'/>"
    "<rect x='36' y='64' width='28' height='6' rx='3' fill='#13302E'/>";
constexpr const char* kCat =
    "<rect x='0' y='0' width='100' height='100' fill='#4A2A3A'/>"
    "<polygon points='24,44 28,14 46,32' fill='#F28AB2'/><polygon points='54,32 72,14 76,44' fill='#F28AB2'/>"
    "<polygon points='29,36 31,22 40,31' fill='#B8507A'/><polygon points='60,31 69,22 71,36' fill='#B8507A'/>"
    "<circle cx='50' cy='58' r='29' fill='#F28AB2'/>"
    "<ellipse cx='40' cy='55' rx='4.5' ry='7' fill='#1A1A1A'/><ellipse cx='60' cy='55' rx='4.5' ry='7' fill='#1A1A1A'/>"
    "<polygon points='46,65 54,65 50,70' fill='#7A2B4A'/>"
    "<g fill='none' stroke='#F4EDE4' stroke-width='2' stroke-linecap='round'>"
    "<path d='M30 66 L16 63'/><path d='M30 71 L17 73'/><path d='M70 66 L84 63'/><path d='M70 71 L83 73'/></g>";
constexpr const char* kSkull =
    "<rect x='0' y='0' width='100' height='100' fill='#2A2A2E'/>"
    "<circle cx='50' cy='46' r='27' fill='#EDE6D6'/><rect x='37' y='60' width='26' height='20' rx='5' fill='#EDE6D6'/>"
    "<circle cx='39' cy='47' r='8' fill='#2A2A2E'/><circle cx='61' cy='47' r='8' fill='#2A2A2E'/>"
    "<polygon points='46,58 54,58 50,64' fill='#2A2A2E'/>"
    "<g fill='none' stroke='#2A2A2E' stroke-width='2.5'>"
    "<path d='M44 70 V80'/><path d='M50 70 V80'/><path d='M56 70 V80'/></g>";
// Shown for a profile set to "photo" whose picture has no texture. The shoulders run down to y
// 100, so the figure meets the lower edge without a gap.
constexpr const char* kPhotoPlaceholder =
    "<rect x='0' y='0' width='100' height='100' fill='#3A4150'/>"
    "<circle cx='50' cy='40' r='17' fill='#9AA3B2'/>"
    "<path d='M16 100 Q18 64 50 64 Q82 64 84 100 Z' fill='#9AA3B2'/>";

// Guards g_dialog, which tests may replace while another thread opens a dialog.
std::mutex g_dialog_mutex;
// Empty unless a test has set it; ChooseAvatarPhoto then uses the system dialog.
PhotoDialogFn g_dialog;

// The form whose photo could not be read, and the avatar chosen when that was
// said: the message is about that choice, so it goes once the player chooses
// another avatar. UI thread only.
struct PhotoFailure {
  // Only compared as an address, never read through; the state's destructor clears it, so a later
  // state at the same address is not mistaken for this one.
  const void* form = nullptr;
  int avatar = 0;
};
PhotoFailure g_photo_failure;

// The default dialog: the system's file chooser for pictures; its answer
// arrives through OnPhotoChosen on the dialog's own thread.
void SystemPhotoDialog(void* context) {
  os::ShowOpenFileDialog(&OnPhotoChosen, context, nullptr,
                         {{"JPG, PNG", "jpg;jpeg;png;bmp;gif;webp;heic"}}, nullptr, false);
}

}  // namespace

// "fox" has no line of its own: it and any name not listed here get the fox, so a profile with an
// unknown avatar still shows a drawing.
std::string_view AvatarDrawing(std::string_view name) {
  if (name == "owl") return kOwl;
  if (name == "robot") return kRobot;
  if (name == "cat") return kCat;
  if (name == "skull") return kSkull;
  if (name == "photo") return kPhotoPlaceholder;
  return kFox;
}

namespace ui {

// `pos` is in pixels while `size` is multiplied by the scale here: size 40 at scale 1.5 gives a
// disc 60 pixels across. The ring is a full disc in the profile's colour, with the picture drawn
// over it and inset on all sides; swapping the two would hide the picture.
void DrawAvatar(ImVec2 pos, float size, std::string_view avatar, void* photo_texture, int32_t color) {
  const float s = Scale();
  const float d = size * s;
  const ImVec2 centre(Round(pos.x + d / 2), Round(pos.y + d / 2));
  Dl()->AddCircleFilled(centre, d / 2, ColourFromRgb(RingColourRgb(color)), 64);
  const float i = AvatarInset(size) * s;
  const ImRect pic(pos.x + i, pos.y + i, pos.x + d - i, pos.y + d - i);
  if (avatar == "photo") {
    if (photo_texture)
      DrawPicture(photo_texture, pic, true);
    else
      DrawSvgAvatar(kPhotoPlaceholder, 100, pic, true);
    return;
  }
  DrawSvgAvatar(AvatarDrawing(avatar), 100, pic, true);
}

namespace {
// The larger disc in the background colour leaves a rim of two units around the accent disc, which
// sets the badge apart from the picture beneath it.
void SelectedBadge(const ImRect& tile) {
  const float s = Scale();
  const ImVec2 c(tile.Max.x - 7 * s, tile.Max.y - 9 * s);
  Dl()->AddCircleFilled(c, 13 * s, ui::colour::kBackground, 24);
  Dl()->AddCircleFilled(c, 11 * s, ui::colour::kAccent, 24);
  DrawIcon(icon::kCheck, ImVec2(c.x - 7 * s, c.y - 7 * s), 14, ui::colour::kOnAccent, 2.6f, false);
}

// Walks along the circumference in steps of a dash and a gap, dividing lengths by the radius to
// get angles. With radius 35 at scale 1 the circumference is about 219.9 and a step is 7, so 32
// dashes are drawn; the last starts at 217 and is cut at 219.9 so that it does not run over the
// first.
void DashedCircle(ImVec2 c, float radius, Colour colour) {
  const float s = Scale();
  const float line = std::max(1.0f, Round(s));
  const float dash = 4 * s, gap = 3 * s;
  const float circumference = 2 * IM_PI * radius;
  for (float at = 0; at < circumference; at += dash + gap) {
    const float a0 = at / radius, a1 = std::min(at + dash, circumference) / radius;
    Dl()->PathArcTo(c, radius, a0, a1, 6);
    Dl()->PathStroke(colour, 0, line);
  }
}
}  // namespace

// Draws five built-in avatars and a photo tile in a row, returning the index pressed in this
// frame, 5 for the photo, or -1. The picker changes no selection itself; the caller acts on the
// result. `tile` and `gap` are unscaled: with 70 and 10 at scale 1, tile 2 starts 160 pixels right
// of `pos`.
int AvatarPicker(std::string_view id, ImVec2 pos, float tile, float gap, int selected, void* photo_texture,
                 std::string_view photo_label, std::string_view select_label) {
  const float s = Scale();
  int pressed = -1;
  std::vector<std::string_view> drawings;
  for (int i = 0; i < 5; ++i) drawings.push_back(AvatarDrawing(AvatarName(i)));
  PrepareSvgAvatars(drawings, 100, ImRect(pos, ImVec2(pos.x + tile * s, pos.y + tile * s)));
  // The caller's id, together with the index pushed per tile, keeps the equally named "##avatar"
  // items apart, also when two pickers share a window.
  ImGui::PushID(id.data(), id.data() + id.size());
  for (int i = 0; i < 6; ++i) {
    const ImVec2 p0(pos.x + i * (tile + gap) * s, pos.y);
    const ImRect r(p0, ImVec2(p0.x + tile * s, p0.y + tile * s));
    const ImVec2 c((r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
    ImGui::PushID(i);
    const uint32_t res = Interact("##avatar", r, true);
    ImGui::PopID();
    const bool hovered = res & kHovered, focused = res & kFocused;
    // The photo tile counts as selected for any negative index, not for 5, which is only its
    // return value when pressed.
    const bool is_selected = i < 5 ? selected == i : selected < 0;
    if (i < 5) {
      DrawSvgAvatar(AvatarDrawing(AvatarName(i)), 100, r, true);
    } else if (photo_texture) {
      DrawPicture(photo_texture, r, true);
    } else {
      DashedCircle(c, tile * s / 2, hovered ? ui::colour::kTextMuted : ui::colour::kBorder);
      // The label in one line, or two broken between words; smaller where a
      // word or the two lines would not fit inside the circle.
      TextStyle label_style{2, tile >= 70 ? 12.0f : 11.0f, 0};
      // Fourteen units less than the diameter, because a line above or below the middle has less
      // width than the circle's full span: a tile of 70 leaves 56.
      const float wrap = (tile - 14) * s;
      std::vector<std::string_view> words;
      for (size_t at = 0; at < photo_label.size();) {
        // Without a further space, find returns npos and min turns it into the label's length,
        // which ends the loop. Runs of spaces give no empty words.
        const size_t end = std::min(photo_label.find(' ', at), photo_label.size());
        if (end > at) words.push_back(photo_label.substr(at, end - at));
        at = end + 1;
      }
      std::string first, second;
      // Tries the label at falling sizes, half a unit at a time, down to 8: from 12 that is at
      // most nine rounds. A size is accepted if the label fits on one line, or if it splits into
      // two lines that both fit. At 8 the result is taken as it is, so the loop ends even for a
      // word too long for the circle.
      for (;; label_style.size -= 0.5f) {
        const bool smallest = label_style.size <= 8.0f;
        float longest = 0;
        for (std::string_view w : words) longest = std::max(longest, MeasureText(label_style, w).x);
        first.assign(photo_label);
        second.clear();
        if (MeasureText(label_style, first).x <= wrap) break;
        // The most words that fit on the first line; the rest on the second.
        size_t split = 0;
        // k stops before the word count, so at least one word is left for the second line. Wider
        // prefixes come later, so the last k that fits wins.
        for (size_t k = 1; k < words.size(); ++k) {
          // The words are views into photo_label, so subtracting its start gives the byte length
          // up to the end of word k - 1, with the original spacing kept.
          const size_t len = static_cast<size_t>(words[k - 1].data() + words[k - 1].size() - photo_label.data());
          if (MeasureText(label_style, photo_label.substr(0, len)).x <= wrap) split = k;
        }
        if (split > 0) {
          const size_t len = static_cast<size_t>(words[split - 1].data() + words[split - 1].size() - photo_label.data());
          first.assign(photo_label.substr(0, len));
          second.assign(photo_label.substr(static_cast<size_t>(words[split].data() - photo_label.data())));
          // Two fitting lines are not enough: if some word is wider than the circle allows, a
          // smaller size is tried first.
          if ((longest <= wrap && MeasureText(label_style, second).x <= wrap) || smallest) break;
        } else if (smallest) {
          break;
        }
      }
      const float line = LineHeight(label_style);
      const float text_h = second.empty() ? line : line * 2;
      // Camera icon of 18, a gap of 2 and the one or two text lines, centred as one block; the
      // text therefore starts 20 units below the block's top.
      const float block = 18 * s + 2 * s + text_h;
      const float top = c.y - block / 2;
      DrawIcon(icon::kCamera, ImVec2(c.x - 9 * s, top), 18, ui::colour::kTextTertiary, 1.8f, false);
      const float ty = top + 20 * s;
      for (const std::string* l : {&first, &second}) {
        if (l->empty()) continue;
        const float w = MeasureText(label_style, *l).x;
        DrawText(label_style, ImVec2(c.x - w / 2, ty + (l == &second ? line : 0)), ui::colour::kTextTertiary, *l);
      }
    }
    // Left out for focused and selected tiles, which have marks of their own.
    if (hovered && !focused && !is_selected)
      Dl()->AddCircle(c, tile * s / 2 + 3 * s, ui::colour::kAvatarRing, 48, 2 * s);
    if (is_selected) SelectedBadge(r);
    if (focused) {
      FocusRing(r, tile / 2);
      // A photo that is loaded but not selected is offered for selection like a drawing. Without
      // one, or with the photo already selected, the prompt uses the photo label instead.
      NameEnterAction(i < 5 || (photo_texture && selected >= 0) ? select_label : photo_label);
    }
    if (res & kPressed) pressed = i;
  }
  ImGui::PopID();
  return pressed;
}

// Works like AvatarPicker for the six ring colours: the index pressed in this frame is returned,
// or -1, and the caller must store it. A `selected` value outside 0 to 5 simply shows no check
// mark.
int ColorPicker(std::string_view id, ImVec2 pos, float swatch, float gap, int selected,
                std::string_view select_label) {
  const float s = Scale();
  int pressed = -1;
  ImGui::PushID(id.data(), id.data() + id.size());
  for (int i = 0; i < 6; ++i) {
    const ImVec2 p0(pos.x + i * (swatch + gap) * s, pos.y);
    const ImRect r(p0, ImVec2(p0.x + swatch * s, p0.y + swatch * s));
    const ImVec2 c((r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
    ImGui::PushID(i);
    const uint32_t res = Interact("##color", r, true);
    ImGui::PopID();
    const Colour fill = ColourFromRgb(RingColourRgb(i));
    Dl()->AddCircleFilled(c, swatch * s / 2, (res & kHovered) ? Lighten(fill) : fill, 40);
    if (selected == i)
      DrawIcon(icon::kCheck, ImVec2(c.x - 9 * s, c.y - 9 * s), 18, ui::colour::kBackground, 2.6f, false);
    if (res & kFocused) {
      FocusRing(r, swatch / 2);
      NameEnterAction(select_label);
    }
    if (res & kPressed) pressed = i;
  }
  ImGui::PopID();
  return pressed;
}

// `width` is used as given, without scaling, to align the counter with the field's right edge. The
// counter's smaller text is centred on the label's line, and an empty counter leaves just the
// label.
void FieldLabel(ImVec2 pos, float width, std::string_view label, std::string_view counter) {
  const TextStyle ls{2, 15, 0}, cs{0, 13, 0};
  DrawText(ls, pos, ui::colour::kTextSecondary, label);
  if (counter.empty()) return;
  const ImVec2 m = MeasureText(cs, counter);
  DrawText(cs, ImVec2(pos.x + width - m.x, pos.y + (LineHeight(ls) - LineHeight(cs)) / 2), ui::colour::kTextMuted,
           counter);
}

}  // namespace ui

// Runs on the dialog's thread, so it only stores the path under the lock; decoding and textures
// wait for the UI thread. It owns the reference in `context` and deletes it also when the player
// cancelled, which means each context may be passed here once only.
void OnPhotoChosen(void* context, const char* const* files, int filter) {
  (void)filter;
  auto* ref = static_cast<std::shared_ptr<PhotoPick>*>(context);
  if (!ref) return;
  if (files && files[0] && files[0][0] != '\0' && *ref) {
    std::lock_guard<std::mutex> lock((*ref)->mutex);
    (*ref)->pending = std::string(files[0]);
  }
  // Comes after the path is stored: PhotoDialogPending reads the dropped reference as the end of
  // the dialog and then looks for the path.
  delete ref;
}

// Hands out the path once; the next call returns nothing until another file is chosen.
std::optional<std::string> TakePendingPhoto(PhotoPick& pick) {
  std::lock_guard<std::mutex> lock(pick.mutex);
  std::optional<std::string> out = std::move(pick.pending);
  // A moved-from optional still counts as holding a value, so without the reset a second call
  // would return a leftover string.
  pick.pending.reset();
  return out;
}

void SetPhotoDialogForTests(PhotoDialogFn fn) {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  g_dialog = std::move(fn);
}

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)

ProfilePagesState::ProfilePagesState() : photo_pick(std::make_shared<PhotoPick>()) {}
// An open dialog may outlive this state: it holds its own reference to the PhotoPick, so its late
// answer still has somewhere to go.
ProfilePagesState::~ProfilePagesState() {
  if (g_photo_failure.form == this) g_photo_failure = PhotoFailure{};
  ReleaseTextures();
}

// Can be called repeatedly, since the pointers are nulled and the map is emptied. Avatar textures
// are loaded again on demand; the pixels of the form's and the editor's photos are not touched.
void ProfilePagesState::ReleaseTextures() {
  for (auto& [id, t] : avatar_textures)
    if (t) ReleaseTexture(t);
  avatar_textures.clear();
  if (form_photo_texture) ReleaseTexture(form_photo_texture);
  form_photo_texture = nullptr;
  if (editor_photo_texture) ReleaseTexture(editor_photo_texture);
  editor_photo_texture = nullptr;
}

// Loads a profile's picture on first use and caches it by id. The cache keeps ownership, so
// callers must not release the result, and it is gone after ForgetAvatarTexture or
// ReleaseTextures.
void* AvatarTexture(ProfilePagesState& st, const profile_store::Profile& profile) {
  if (profile.avatar != "photo") return nullptr;
  if (auto it = st.avatar_textures.find(profile.id); it != st.avatar_textures.end()) return it->second;
  void* texture = nullptr;
  if (auto image = DecodeSquareImage(profile.folder / "avatar.png", 256))
    texture = MakeTexture(image->pixels.data(), image->width, image->height);
  // A failed load is stored as null too, so a missing or broken file is not decoded again at each
  // call. The entry stays until ForgetAvatarTexture, which is why code that writes avatar.png
  // calls it.
  st.avatar_textures[profile.id] = texture;
  return texture;
}

void ForgetAvatarTexture(ProfilePagesState& st, const std::string& id) {
  auto it = st.avatar_textures.find(id);
  if (it == st.avatar_textures.end()) return;
  if (it->second) ReleaseTexture(it->second);
  st.avatar_textures.erase(it);
}

// Opens the dialog and returns without a path; TakePendingPhoto fetches that later.
void ChooseAvatarPhoto(ProfilePagesState& st) {
  PhotoDialogFn dialog;
  {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    // Copied so that the dialog is called without the lock held; a replacement that calls
    // SetPhotoDialogForTests would otherwise block on it.
    dialog = g_dialog;
  }
  // A reference of the dialog's own on the heap, deleted by OnPhotoChosen. A replacement dialog
  // must pass it on there, or PhotoDialogPending stays true.
  void* context = new std::shared_ptr<PhotoPick>(st.photo_pick);
  if (dialog)
    dialog(context);
  else
    SystemPhotoDialog(context);
}

// True while a dialog holds its reference, and after that while its path has not been taken. The
// count has to be checked first: once it is back to 1, the path has already been stored.
bool PhotoDialogPending(ProfilePagesState& st) {
  if (st.photo_pick.use_count() > 1) return true;
  std::lock_guard<std::mutex> lock(st.photo_pick->mutex);
  return st.photo_pick->pending.has_value();
}

// Replaces the form's photo and its texture together, so that they match; an image without pixels
// clears both.
void SetFormPhoto(ProfilePagesState& st, Image&& image) {
  if (st.form_photo_texture) ReleaseTexture(st.form_photo_texture);
  st.form_photo_texture = nullptr;
  st.form_photo = std::move(image);
  if (st.form_photo.pixels.empty()) {
    st.form_photo = Image{};
    return;
  }
  st.form_photo_texture = MakeTexture(st.form_photo.pixels.data(), st.form_photo.width, st.form_photo.height);
}

// Does for the creation form, mode 1, what EditorTakePhoto does for the editor; both read the same
// PhotoPick, and the mode decides which of them gets the path.
void TakeChosenPhoto(App& app, ProfilePagesState& st) {
  if (app.profiles_window_mode != 1) return;
  // If reading failed while avatar 2 was chosen, the message stays as long as form_avatar is 2 and
  // goes once it is 3.
  if (g_photo_failure.form == &st && st.form_avatar != g_photo_failure.avatar) {
    // Another avatar was chosen since: the photo's message no longer applies
    // (a message of another kind, such as a failed save, stays).
    if (st.form_error == app.Text(text::kImageCannotBeRead)) st.form_error.clear();
    g_photo_failure = PhotoFailure{};
  }
  std::optional<std::string> path = TakePendingPhoto(*st.photo_pick);
  if (!path) return;
  std::optional<Image> image = DecodeSquareImage(std::filesystem::u8path(*path), 256);
  if (!image) {
    st.form_error = app.Text(text::kImageCannotBeRead);
    g_photo_failure = PhotoFailure{&st, st.form_avatar};
    return;
  }
  g_photo_failure = PhotoFailure{};
  st.form_error.clear();
  SetFormPhoto(st, std::move(*image));
  // Selects the photo, which makes CreateProfileFromForm write the pixels to the new profile's
  // folder.
  st.form_avatar = -1;
}

#endif

}  // namespace launcher
