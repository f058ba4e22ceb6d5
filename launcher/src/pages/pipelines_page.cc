// The Play path's pipeline check and the full-window page shown while the
// preparation job runs.
// Built with the content library, whose locations, image check and
// extraction these pages use.
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/pages/pipelines_page.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>

#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const ui::TextStyle kTitleStyle{5, 60, 0.015f};
const ui::TextStyle kExplanationStyle{0, 17, 0};
const ui::TextStyle kCountStyle{2, 15, 0};
const ui::TextStyle kNoteStyle{0, 14, 0};

// A secondary pill of the standard size.
const ui::PillStyle kSkipPill{.kind = 1, .glyph = 'B'};

}  // namespace

// Returns true while play must wait. The first call that finds work starts the job and withdraws
// the play request; PipelinesPage raises the request again when the job ends, and the call after
// that returns false.
bool PreparePipelinesBeforePlay(App& app, PipelinesPageState& state, const std::string& game_arguments) {
  if (state.preparing_pipelines) return true;
  if (state.pipelines_just_prepared) {
    // Good for one pass only. Without it a skipped or failed job, which may leave the check still
    // asking for preparation, would be started again instead of letting the game run.
    state.pipelines_just_prepared = false;
    return false;
  }
  if (!app.options.native_x_renderer) return false;
  // A need_preparation function in the state, when set, replaces the real check.
  const bool need = state.need_preparation ? state.need_preparation(app.folder) : PipelinesNeedPreparation(app.folder);
  if (!need) return false;
  state.preparation.Start(app.folder, game_arguments);
  state.preparing_pipelines = true;
  app.play_request = kRequestNone;
  return true;
}

void PipelinesPage(App& app, PageShell& shell, PipelinesPageState& state, float width, float height) {
  // Compiled, skipped and failed are treated alike: the result is cleared and play is requested
  // again. Nothing is drawn in this frame.
  if (state.preparing_pipelines && state.preparation.Progress().phase != PipelinePreparation::Phase::Running) {
    state.preparing_pipelines = false;
    state.pipelines_just_prepared = true;
    state.preparation.ClearResult();
    app.play_request = kRequestPlay;
    return;
  }
  const PipelinePreparation::Snapshot snap = state.preparation.Progress();
  const float s = ui::Scale();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  shell.DrawBackdrop(width, height, 0);

  const float x = vp->Pos.x + 56 * s;
  const float w = std::min(width - 112 * s, 500 * s);
  const float title_wrap = std::max(520 * s, w);
  const char* title = app.Text(text::kPreparingShaders);
  const char* explanation = app.Text(text::kShadersCompiledOnce);
  // With false as the last argument the text is only measured. Both heights are needed before the
  // block can be centred; the calls with true below draw with the same style and wrap width.
  const float th =
      ui::DrawWrappedText(kTitleStyle, ImVec2(x, 0), title_wrap, 1.05f, ui::colour::kTextPrimary, title, false);
  const float eh =
      ui::DrawWrappedText(kExplanationStyle, ImVec2(x, 0), w, 1.55f, ui::colour::kTextSecondary, explanation, false);
  const float count_h = ui::LineHeight(kCountStyle);
  // The sum of the steps taken by y and yb below, plus 48 for the button row; a changed gap must
  // be changed in both places.
  const float block = th + 16 * s + eh + 30 * s + 8 * s + 10 * s + count_h + 40 * s + 48 * s;
  // Centred, but at least 40 units from the top. At scale 1 and height 720, a block of 400 starts
  // at 160, while one of 700 would start at 10 and is moved to 40.
  float y = ui::Round(vp->Pos.y + std::max((height - block) / 2, 40 * s));

  ui::DrawWrappedText(kTitleStyle, ImVec2(x, y), title_wrap, 1.05f, ui::colour::kTextPrimary, title, true);
  y += th + 16 * s;
  ui::DrawWrappedText(kExplanationStyle, ImVec2(x, y), w, 1.55f, ui::colour::kTextSecondary, explanation, true);
  y += eh + 30 * s;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Until the job has reported a total there is nothing to divide by, so a spinner stands in for
  // the bar.
  if (snap.total > 0) {
    ui::ProgressBar(ImRect(x, y, x + w, y + 8 * s),
                    static_cast<float>(static_cast<double>(snap.done) / static_cast<double>(snap.total)),
                    ui::colour::kRaised, ui::colour::kAccent);
    const std::string count =
        FormatText(app.Text(text::kShadersDoneOfTotal), 255, static_cast<int>(snap.done), static_cast<int>(snap.total));
    ui::DrawText(kCountStyle, ImVec2(x, y + 18 * s), ui::colour::kTextSecondary, count);
  } else {
    const ImVec2 c(x + 10 * s, y + 10 * s);
    dl->AddCircle(c, 10 * s, ui::colour::kRaised, 32, 2.5f * s);
    // Five radians a second, so the 1.9 radian arc goes round in about 1.26 seconds.
    const float t = 5.0f * static_cast<float>(ImGui::GetTime());
    dl->PathArcTo(c, 10 * s, t, t + 1.9f, 16);
    dl->PathStroke(ui::colour::kAccent, 0, 2.5f * s);
  }

  // Counted from the bar's height in both cases, so the button does not jump when the spinner
  // gives way to the bar.
  const float yb = y + 8 * s + 10 * s + count_h + 40 * s;
  const ui::PillStyle& skip = kSkipPill;
  const uint32_t r = ui::PillButton("##skip_compiling", ImVec2(x + 2 * s, yb), skip, app.Text(text::kSkip));
  // Applies to the item submitted last, so it must directly follow the button.
  ImGui::SetItemDefaultFocus();
  if ((r & ui::kPressed) || ui::ShortcutPressed(ui::kActionBack) ||
      ui::compat::KeyPressed(ui::compat::kKeyEscape))
    state.preparation.RequestSkip();
  // The note begins after the button, whose width follows the translated label, and keeps at least
  // 200 units to wrap in.
  const float nx = x + 2 * s + ui::PillButtonWidth(skip, app.Text(text::kSkip)) + 16 * s;
  ui::DrawWrappedText(kNoteStyle, ImVec2(nx, yb + 4 * s), std::max(x + w + 120 * s - nx, 200 * s), 1.4f,
                      ui::colour::kTextMuted, app.Text(text::kSkippingIsFine), true);
}

void RegisterPipelinesPage(PageShell& shell, App& app, PipelinesPageState& state) {
  // The shell keeps these callbacks, which hold plain pointers, so the app, the shell and the
  // state must outlive their use.
  PageShell* sh = &shell;
  App* a = &app;
  PipelinesPageState* st = &state;
  shell.pipelines_page = [sh, a, st](const ImRect& r) { PipelinesPage(*a, *sh, *st, r.GetWidth(), r.GetHeight()); };
  shell.pipelines_running = [st] { return st->preparing_pipelines; };
}

}  // namespace launcher

#endif  // FSV_HAVE_LAUNCHER_CONTENT
