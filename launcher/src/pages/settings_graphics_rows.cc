// Settings: Graphics, the renderer, its graphics card, upscaling and its
// quality, the internal resolution, antialiasing, sharpness and anisotropic
// filtering; with Xenos, its graphics API and whole-number scale instead.
#include <algorithm>

#include "launcher/pages/settings_system_rows.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Builds the Graphics rows in one of two sets, chosen in AddGraphicsRows by native_x_renderer,
// with the renderer, graphics card and anisotropic rows shared by both. Callbacks write into
// Options and the rows are built anew from it, so changing the renderer or the upscaler changes
// which rows exist. In the native set the order matters: upscaling decides whether a quality row
// follows, and the quality then fixes the internal resolution. Building can itself change Options,
// as a stored quality or line count that the current output does not offer is replaced on the way.
std::string RenderScaleText(int k, const TextTable& t) {
  std::string s = SizeText(1280 * k, 720 * k);
  if (k == 1) return s + " " + t[text::kOriginalSize];
  // The escaped bytes are the multiplication sign in UTF-8: k = 2 gives the size text for 2560 by
  // 1440 followed by the factor 2 in brackets.
  return s + " (" + std::to_string(k) + "\xC3\x97)";
}

// Choice 0 is the native renderer and choice 1 is Xenos; notes, tags and tag_plain are parallel
// lists in that same order.
void AddRendererRow(RowContext& c) {
  const TextTable& t = c.texts;
  Options* op = &c.options;
  SettingsRow row;
  row.id = "renderer";
  row.label = t[text::kRendererHeading];
  row.details = std::string(t[c.options.vulkan_available ? 48 : 49]) + " " + t[text::kRendererXenosEmulates];
  row.choices = {"RizoreZAzazided", "Xenos"};
  row.choice_notes = {t[text::kRendererNativeNote], t[text::kRendererXenosNote]};
  row.choice_tags = {t[text::kRecommended], ""};
  row.tag_plain = {true, false};
  row.selected = c.options.native_x_renderer ? 0 : 1;
  // Without Vulkan the native renderer cannot be picked, so the row is locked and names Xenos
  // whatever the stored choice is.
  if (!c.options.vulkan_available) {
    row.locked = true;
    row.value_text = "Xenos";
  }
  row.on_choice = [op](int32_t i) { op->native_x_renderer = i == 0; };
  c.list.Add(std::move(row));
}

// The note is shown in a box below the row; an empty string means no box.
void AddGpuRow(RowContext& c, std::string note) {
  const TextTable& t = c.texts;
  const Options& o = c.options;
  Options* op = &c.options;
  SettingsRow row;
  row.id = "gpu";
  row.label = t[text::kGraphicsCard];
  row.summary = t[text::kGraphicsCardSummary];
  row.details = t[text::kGraphicsCardDetails];
  row.note = std::move(note);
  // Runs parallel to row.choices and holds the adapter id for each entry; the empty id stands for
  // the automatic choice. Whatever is added to one list must be added to the other, or a choice
  // would store the wrong card.
  std::vector<std::string> stored = {""};
  row.choices.emplace_back(t[text::kAutomaticGraphicsCard]);
  for (const AdapterInfo& a : o.adapters) {
    // Taken before the push, the size is the position this adapter is about to get: 1 for the
    // first one, after the automatic entry.
    if (a.id == o.gpu_adapter) row.selected = static_cast<int32_t>(row.choices.size());
    row.choices.push_back(a.name);
    stored.push_back(a.id);
  }
  // Still at 0 with an id stored means no listed adapter matched. The stored card gets an entry of
  // its own, so opening the page does not silently turn the setting into automatic.
  if (!o.gpu_adapter.empty() && row.selected == 0) {
    row.selected = static_cast<int32_t>(row.choices.size());
    // Until the list is in, the stored card is not known to be missing.
    row.choices.push_back(o.adapters_listed ? FormatText(t[text::kNotConnected], 159, o.gpu_adapter.c_str())
                                            : o.gpu_adapter);
    stored.push_back(o.gpu_adapter);
  }
  // The ids are copied into the callback because the local list ends with this function; the index
  // is checked against that copy.
  row.on_choice = [op, stored](int32_t i) {
    if (i >= 0 && static_cast<size_t>(i) < stored.size()) op->gpu_adapter = stored[static_cast<size_t>(i)];
  };
  c.list.Add(std::move(row));
}

void AddAnisotropicRow(RowContext& c) {
  const TextTable& t = c.texts;
  Options* op = &c.options;
  // Maps the position in the row to the stored number: the fourth choice, 8×, stores 4. The number
  // 1 is not offered, so the two cannot be used for each other.
  static constexpr int32_t kValues[5] = {0, 2, 3, 4, 5};
  SettingsRow row;
  row.id = "anisotropic";
  row.label = t[text::kAnisotropicFiltering];
  row.summary = row.details = t[text::kAnisotropicSummary];
  row.choices = {t[text::kOff], "2\xC3\x97", "4\xC3\x97", "8\xC3\x97", "16\xC3\x97"};
  for (int i = 0; i < 5; ++i)
    if (kValues[i] == c.options.anisotropic_override) row.selected = i;
  row.on_choice = [op](int32_t i) { op->anisotropic_override = kValues[std::clamp(i, 0, 4)]; };
  c.list.Add(std::move(row));
}

// Later rows read what earlier ones settled, so the upscaling, quality and internal resolution
// blocks have to stay in this order.
void AddNativeRows(RowContext& c, const OutputFacts& facts) {
  const TextTable& t = c.texts;
  Options& o = c.options;
  Options* op = &o;
  const Size out = facts.output;
  const double aspect = facts.aspect;
  c.list.pending_heading = t[text::kRendererHeading];
  AddRendererRow(c);
  AddGpuRow(c, "");
  c.list.pending_heading = t[text::kUpscaling];
  {
    SettingsRow row;
    row.id = "scaling";
    row.label = t[text::kUpscaling];
    row.summary = t[text::kUpscalingSummary];
    row.details = t[text::kUpscalingDetails];
    row.choices = {t[text::kUpscalingOff], "AMD FSR 1", "NVIDIA NIS"};
    row.choice_notes = {t[text::kUpscalingOffNote], t[text::kFsr1Note], t[text::kNisNote]};
    // A stored value outside 0 to 2 is shown as off and not as the nearest choice, which a clamp
    // would give.
    row.selected = o.native_x_renderer_scaling >= 0 && o.native_x_renderer_scaling <= 2 ? o.native_x_renderer_scaling : 0;
    row.on_choice = [op, out, aspect](int32_t i) {
      const int32_t old = op->native_x_renderer_scaling;
      const int32_t now = std::clamp(i, 0, 2);
      op->native_x_renderer_scaling = now;
      const bool was_up = old == 1 || old == 2, is_up = now == 1 || now == 2;
      // Sharpness follows the upscaler unless it was set to something else: turning upscaling on
      // moves 0 to 2, and turning it off moves 2 back to 0. Values 1 and 3 stay, and so does any
      // value when going from one upscaler to the other.
      if (is_up && !was_up && op->native_x_renderer_sharpness == 0) op->native_x_renderer_sharpness = 2;
      if (!is_up && was_up && op->native_x_renderer_sharpness == 2) op->native_x_renderer_sharpness = 0;
      // The new upscaler may not offer the old quality, so the quality is checked again against
      // the same output and aspect ratio.
      op->launcher_upscaling_quality = ValidResolutionScale(now, op->launcher_upscaling_quality, out, aspect);
    };
    c.list.Add(std::move(row));
  }
  const bool upscaling = o.native_x_renderer_scaling == 1 || o.native_x_renderer_scaling == 2;
  if (upscaling) {
    // A quality this output no longer offers is corrected as the row is built.
    o.launcher_upscaling_quality =
        ValidResolutionScale(o.native_x_renderer_scaling, o.launcher_upscaling_quality, out, aspect);
    SettingsRow row;
    row.id = "quality";
    row.indented = true;
    row.label = t[text::kQuality];
    row.details = t[text::kQualityDetails];
    const std::vector<int32_t> qualities = QualityChoices(o.native_x_renderer_scaling, out, aspect);
    for (size_t k = 0; k < qualities.size(); ++k) {
      const int32_t q = qualities[k];
      // The quality names are consecutive text ids starting at kQualityNative; the clamp keeps the
      // lookup within those six.
      row.choices.emplace_back(t[text::kQualityNative + std::clamp(q, 0, 5)]);
      const Size drawn = InternalSize(out, aspect, QualityLines(out, aspect, q));
      row.choice_notes.push_back(FormatText(t[text::kDrawnAt], 127, SizeText(drawn.first, drawn.second).c_str()));
      if (q == o.launcher_upscaling_quality) row.selected = static_cast<int32_t>(k);
    }
    // Qualities are stored by value and the list depends on the output, so the callback needs the
    // very list the choices were made from.
    row.on_choice = [op, qualities](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < qualities.size())
        op->launcher_upscaling_quality = qualities[static_cast<size_t>(i)];
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "internal";
    row.indented = true;
    row.label = t[text::kInternalResolution];
    row.details = t[text::kInternalResolutionSummary];
    // With upscaling on, the resolution follows from the quality and is shown for information; the
    // row is locked and gets no callback. The quality was already corrected above, so the size
    // shown is the one in effect.
    if (upscaling) {
      const Size drawn = InternalSize(out, aspect, QualityLines(out, aspect, o.launcher_upscaling_quality));
      row.locked = true;
      row.value_text = SizeText(drawn.first, drawn.second);
      row.summary = t[text::kSetByUpscalingQuality];
    } else {
      std::vector<int32_t> lines = InternalResolutionChoices(out, aspect, o.resolution_lines);
      // Lines no longer offered (another monitor, mode or size) go back to automatic.
      if (std::find(lines.begin(), lines.end(), o.resolution_lines) == lines.end()) {
        o.resolution_lines = 0;
        // The choices are asked for with the current line count as an input, so they are fetched
        // again after it has changed to 0.
        lines = InternalResolutionChoices(out, aspect, 0);
      }
      row.summary = t[text::kInternalResolutionSummary];
      for (size_t k = 0; k < lines.size(); ++k) {
        const Size s = InternalSize(out, aspect, lines[k]);
        std::string shown = SizeText(s.first, s.second);
        // Zero lines means automatic, and the size in brackets is what that comes to on this
        // output.
        if (lines[k] == 0)
          shown = std::string(t[text::kAutomatic]) + " (" + shown + ")";
        else if (s.first == 1280 && s.second == 720)
          shown += std::string(" ") + t[text::kOriginalSize];
        row.choices.push_back(std::move(shown));
        if (lines[k] == o.resolution_lines) row.selected = static_cast<int32_t>(k);
      }
      row.on_choice = [op, lines](int32_t i) {
        if (i >= 0 && static_cast<size_t>(i) < lines.size()) op->resolution_lines = lines[static_cast<size_t>(i)];
      };
    }
    c.list.Add(std::move(row));
  }
  AddGroupRows(c, 4, true);
  c.list.pending_heading = t[text::kImageHeading];
  {
    SettingsRow row;
    row.id = "aa";
    row.label = t[text::kAntialiasing];
    row.summary = row.details = t[text::kAntialiasingSummary];
    row.choices = {"SMAA", "FXAA", t[text::kNoAntialiasing]};
    row.selected = std::clamp(o.native_x_renderer_antialiasing, 0, 2);
    row.on_choice = [op](int32_t i) { op->native_x_renderer_antialiasing = std::clamp(i, 0, 2); };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "sharpness";
    row.label = t[text::kSharpness];
    row.summary = t[text::kSharpnessSummary];
    row.details = t[text::kSharpnessDetails];
    row.choices = {t[text::kSharpnessOff], t[text::kSharpnessLow], t[text::kSharpnessMedium], t[text::kSharpnessHigh]};
    row.selected = std::clamp(o.native_x_renderer_sharpness, 0, 3);
    row.on_choice = [op](int32_t i) { op->native_x_renderer_sharpness = std::clamp(i, 0, 3); };
    c.list.Add(std::move(row));
  }
  AddAnisotropicRow(c);
}

// Offers no upscaling, quality, antialiasing or sharpness rows; the internal resolution is a whole
// multiple of 1280 by 720.
void AddXenosRows(RowContext& c, const OutputFacts& facts) {
  const TextTable& t = c.texts;
  Options& o = c.options;
  Options* op = &o;
  c.list.pending_heading = t[text::kRendererHeading];
  AddRendererRow(c);
  {
    SettingsRow row;
    row.id = "api";
    row.indented = true;
    row.label = t[text::kGraphicsApi];
    row.summary = row.details = t[text::kVulkanTestedLess];
    row.choices = {"DirectX 12"};
    if (o.vulkan_available) row.choices.emplace_back("Vulkan");
    row.selected = o.use_vulkan ? 1 : 0;
    const bool vulkan = o.vulkan_available;
    // Vulkan is stored only if it was available when the row was built.
    row.on_choice = [op, vulkan](int32_t i) { op->use_vulkan = i == 1 && vulkan; };
    c.list.Add(std::move(row));
  }
  AddGpuRow(c, t[text::kXenosHasNoUpscaling]);
  c.list.pending_heading = t[text::kImageHeading];
  {
    SettingsRow row;
    row.id = "internal";
    row.label = t[text::kInternalResolution];
    row.summary = row.details = FormatText(t[text::kTimesAWholeNumber], 127, 1280, 720);
    // The automatic entry names the factor worked out for this output, so its text changes with
    // the output while the stored value stays 0.
    const int n = AutoRenderScale(facts.output).second;
    row.choices.push_back(std::string(t[text::kAutomatic]) + " (" + RenderScaleText(n, t) + ")");
    for (int k = 1; k <= 3; ++k) row.choices.push_back(RenderScaleText(k, t));
    // Position and stored value are the same here: 0 is automatic and 1 to 3 are the factors
    // themselves.
    row.selected = std::clamp(o.launcher_render_scale, 0, 3);
    row.on_choice = [op](int32_t i) { op->launcher_render_scale = std::clamp(i, 0, 3); };
    c.list.Add(std::move(row));
  }
  AddAnisotropicRow(c);
}

}  // namespace

void AddGraphicsRows(RowContext& c, const OutputFacts& facts) {
  if (c.options.native_x_renderer)
    AddNativeRows(c, facts);
  else
    AddXenosRows(c, facts);
  c.list.pending_heading.clear();
}

void ResetGraphics(Options& o) {
  // Defaults come from a fresh StoredOptions, field by field, so a new graphics setting needs its
  // own line below to be reset.
  const StoredOptions d;
  o.native_x_renderer = d.native_x_renderer;
  o.use_vulkan = d.use_vulkan;
  o.gpu_adapter = d.gpu_adapter;
  o.launcher_render_scale = d.launcher_render_scale;
  o.resolution_lines = d.resolution_lines;
  o.native_x_renderer_antialiasing = d.native_x_renderer_antialiasing;
  o.native_x_renderer_scaling = d.native_x_renderer_scaling;
  o.launcher_upscaling_quality = d.launcher_upscaling_quality;
  o.native_x_renderer_sharpness = d.native_x_renderer_sharpness;
  o.anisotropic_override = d.anisotropic_override;
  Options::ResetGroups(o, {4});
  // Has to come after the default is copied: the default may ask for the native renderer on a
  // machine without Vulkan, where it must end up off.
  o.native_x_renderer = o.native_x_renderer && o.vulkan_available;
}

}  // namespace launcher
