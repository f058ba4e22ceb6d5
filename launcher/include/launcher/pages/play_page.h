// The Play page (page 0): the title, the Play and Quit buttons, the notice
// strip, the status badges and the update card. What the page shows is
// worked out from its inputs as a plain model first, then drawn.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/strings.h"
#include "launcher/ui/text.h"

namespace launcher {

class App;
class PageShell;

struct PlayPageInputs {
  uint32_t last_exit_code = 0;
  std::string notice;
  bool notice_error = false;
  std::string updated_from;
  std::string update_url;
  std::string update_tag;  // the offered release's tag; empty: none
  bool achievements_read = false;
  int32_t achievements_total = 0;
  int32_t achievements_unlocked = 0;
  // This game's entry of the active profile, when it has a last-played time:
  // the day's text and the play time's text.
  std::optional<std::pair<std::string, std::string>> last_session;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t frame_rate = 60;
};

struct PlayNotice {
  bool shown = false;
  bool error = false;
  std::string text;
  std::string link;     // empty: no link
  int32_t target = 19;  // 19: the logs folder; else a page
};

struct PlayBadge {
  int icon = 0;
  ui::Colour colour = 0;
  std::string text;
  int32_t target = 19;  // 19: not a link
};

struct PlayPageModel {
  PlayNotice notice;
  std::vector<PlayBadge> badges;
  bool update_card = false;
  std::string update_text;
};

// "%u" below 0x10000, else "0x%08X".
std::string ExitCodeText(uint32_t code);
// A release tag without a leading "v"/"V" (kept when it is the whole tag).
std::string VersionFromTag(const std::string& tag);
PlayPageModel BuildPlayPage(const PlayPageInputs& in, const TextTable& texts);
PlayPageInputs PlayPageInputsFrom(const App& app, const PageShell& shell);

void PlayPage(App& app, PageShell& shell, const ImRect& r);
void Notice(App& app, PageShell& shell, const ImRect& r, bool error, const std::string& text, const std::string& link,
            int32_t target);

}  // namespace launcher
