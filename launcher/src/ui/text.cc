/*
 * Measures, wraps, shortens and draws UTF-8 text from a style made of a font index, an unscaled
 * size and a letter spacing. Pixel figures come from the style's size, the shared scale and a
 * ratio of the font family, so measuring and drawing agree. Changing the scale or loading fonts
 * registers the wanted sizes, and PrepareFonts then has the atlas rebuilt where needed. Wrapped
 * drawing and line splitting share one routine for finding line ends, and DrawText also notes what
 * it draws while layout is being recorded.
 */
#include "launcher/ui/text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <cstring>
#include <cwctype>

#include "fsv/utf.h"
#include "launcher/log.h"
#include "launcher/ui/layout_record.h"

// The font files built in by the build (a generated source defines this);
// absent in a build made without the font packages.
extern "C" const launcher::ui::compat::FontBlob* FsvEmbeddedFonts(size_t* count) __attribute__((weak));

namespace launcher::ui {
namespace {

float g_scale = 1.0f;

struct FamilyMetrics {
  float glyph, line, baseline;
};
constexpr FamilyMetrics kSourceSans{1.326f, 1.424f, 1.024f};
constexpr FamilyMetrics kOswald{1.482f, 1.482f, 1.193f};

// Indexes 0 to 3 are the Source Sans weights and 4 to 6 the Oswald ones, so this split must follow
// the order of names in FontName.
const FamilyMetrics& Family(int font) { return font >= 4 ? kOswald : kSourceSans; }

// The (font, size) pairs the launcher's styles use, baked ahead at each scale
// so a page's first frame already draws sharp text.
struct StyleSize {
  int font;
  float size;
};
// A size drawn that is not here is baked only after a frame has wanted it,
// with the whole atlas built again.
constexpr StyleSize kStyleSizes[] = {
    {0, 14}, {0, 15}, {0, 16}, {0, 17}, {0, 18}, {1, 14}, {1, 15}, {1, 16}, {2, 12},
    {2, 14}, {2, 15}, {2, 16}, {2, 17}, {2, 18}, {3, 10}, {3, 11}, {3, 13}, {4, 12},
    {4, 17}, {4, 18}, {4, 28}, {5, 17}, {5, 28}, {5, 60}, {6, 96},
    // Drawn on the Play page and the first start's profile dialog over it.
    {0, 13}, {2, 11}, {3, 12}, {4, 30}, {5, 22},
};

// Sizes are registered in scaled pixels, so g_scale must already hold its new value: {0, 16} at
// scale 1.5 asks for 31.824 pixels.
void WantStyleSizes() {
  for (const StyleSize& st : kStyleSizes) {
    TextStyle style{st.font, st.size, 0};
    compat::WantSize(st.font, GlyphPixels(style));
  }
}

// Decodes one code point at `i`, advancing it; invalid bytes count one each.
uint32_t NextCodePoint(std::string_view t, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  // The lead byte's high bits give the sequence length. A stray continuation byte matches none of
  // the patterns and counts as one byte.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text falls back to one byte, so the loop below cannot
  // read past the end.
  if (i + len > t.size()) len = 1;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(t[i + k]);
    // A broken sequence yields its lead byte alone, and decoding resumes at the very next byte: C3
    // 41 gives 0xC3, then 'A'.
    if ((cc & 0xc0) != 0x80) {
      len = 1;
      cp = c;
      break;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  i += len;
  return cp;
}

size_t CodePointLength(std::string_view t, size_t i) {
  size_t j = i;
  NextCodePoint(t, j);
  return j - i;
}

}  // namespace

const char* FontName(int index) {
  static const char* const kNames[kFontCount] = {
      "Source Sans 3 Regular", "Source Sans 3 Medium", "Source Sans 3 SemiBold",
      "Source Sans 3 Bold",    "Oswald Medium",        "Oswald SemiBold",
      "Oswald Bold"};
  return index >= 0 && index < kFontCount ? kNames[index] : "";
}

void SetScale(float scale) {
  if (scale == g_scale) return;
  g_scale = scale;
  compat::ForgetSizes();
  WantStyleSizes();
}

float Scale() { return g_scale; }
float Scaled(float length) { return length * g_scale; }

Colour WithAlpha(Colour c, float factor) {
  // Alpha sits in the top byte. A factor of 0.5 turns 255 into 127.5, which lround takes to 128;
  // the clamp keeps factors above 1 from overflowing the byte.
  float a = static_cast<float>(c >> 24) * factor;
  a = std::clamp(a, 0.0f, 255.0f);
  return (c & 0x00ffffffu) | (static_cast<Colour>(std::lround(a)) << 24);
}

Colour Lighten(Colour c) {
  Colour out = c & 0xff000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    // Each channel is multiplied and capped, so 200 becomes 230 and 230 stops at 255. Black stays
    // black, and alpha is carried over untouched.
    const long v = std::min(255L, std::lround(static_cast<float>((c >> shift) & 0xff) * 1.15f));
    out |= static_cast<Colour>(v) << shift;
  }
  return out;
}

std::vector<compat::FontBlob> EmbeddedFonts() {
  std::vector<compat::FontBlob> out;
  // The symbol is weak, so its address is null when nothing defines it, and calling it would then
  // crash.
  if (FsvEmbeddedFonts == nullptr) return out;
  size_t count = 0;
  const compat::FontBlob* blobs = FsvEmbeddedFonts(&count);
  if (blobs) out.assign(blobs, blobs + count);
  return out;
}

void ReleaseFontFilePages() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const compat::FontBlob& b : EmbeddedFonts()) {
    // The pages wholly inside the font: read-only pages of the launcher's
    // file, which the kernel reads from it again when touched.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(b.data) + page - 1) & ~(page - 1);
    // The start rounds up and the end rounds down, which spares neighbouring data sharing a page.
    // With 4096-byte pages, a font at 0x1100 of 0x3000 bytes gives 0x2000 to 0x4000; a small font
    // may give no whole page.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(b.data) + b.size) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }
}

bool LoadFontsFrom(const std::vector<compat::FontBlob>& fonts) {
  // Too few fonts or an empty one returns false before any size or source is touched. Fonts beyond
  // kFontCount are ignored, and the order decides which is which, since names are reassigned by
  // index.
  if (fonts.size() < kFontCount) return false;
  std::vector<compat::FontBlob> table(fonts.begin(), fonts.begin() + kFontCount);
  for (int i = 0; i < kFontCount; ++i) {
    if (table[i].data == nullptr || table[i].size == 0) return false;
    table[i].name = FontName(i);
  }
  // The five languages' native names need no script beyond Latin, so no
  // system font is merged in.
  compat::ForgetSizes();
  WantStyleSizes();
  compat::SetFontSources(table, {});
  return true;
}

bool LoadFonts() {
  const std::vector<compat::FontBlob> embedded = EmbeddedFonts();
  // An embedded set that LoadFontsFrom refuses makes this return false; the built-in font is used
  // only when the set is empty.
  if (!embedded.empty()) return LoadFontsFrom(embedded);
  Log("fonts: none built in; using Dear ImGui's built-in font");
  compat::ForgetSizes();
  WantStyleSizes();
  compat::SetFontSources({}, {});
  return true;
}

bool PrepareFonts() {
  const auto start = std::chrono::steady_clock::now();
  if (!compat::RebuildIfNeeded()) return false;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  Log("fonts: %zu sizes baked at %.0f %% into a %d x %d atlas in %.0f ms", compat::BakedCount(), 100.0 * g_scale,
      atlas->TexWidth, atlas->TexHeight,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return true;
}

float GlyphPixels(const TextStyle& style) { return style.size * g_scale * Family(style.font).glyph; }
float LineHeight(const TextStyle& style) { return style.size * g_scale * Family(style.font).line; }
float Baseline(const TextStyle& style) { return style.size * g_scale * Family(style.font).baseline; }
ImFont* StyleFont(const TextStyle& style) { return compat::FontFor(style.font, GlyphPixels(style)); }

ImVec2 MeasureText(const TextStyle& style, std::string_view text) {
  const float h = LineHeight(style);
  // Empty text has no width but still takes up a full line's height.
  if (text.empty()) return ImVec2(0, h);
  compat::NoteGlyphs(text);
  ImFont* font = StyleFont(style);
  float w = font->CalcTextSizeA(GlyphPixels(style), FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  // Spacing is a fraction of the style size and is added after each code point, the last included,
  // as DrawText advances. Spacing 0.1 at size 10 and scale 2 adds 6 pixels to three letters.
  if (style.spacing != 0.0f)
    w += style.spacing * style.size * g_scale * static_cast<float>(fsv::Utf8CodePoints(text));
  return ImVec2(w, h);
}

void DrawText(const TextStyle& style, ImVec2 pos, Colour colour, std::string_view text, float box_height) {
  if (text.empty()) return;
  compat::NoteGlyphs(text);
  const float s = style.size * g_scale;
  const float px = GlyphPixels(style);
  const float line = LineHeight(style);
  const float box = box_height > 0 ? box_height : line;
  ImFont* font = StyleFont(style);
  const float ascent = font->Ascent * (px / font->FontSize);
  float x = Round(pos.x);
  // The line is centred in the box, then the baseline is placed by the family's ratio. AddText
  // takes the top of the glyphs, so the font's ascent at this pixel size is subtracted. Rounding
  // comes last and keeps the text on whole pixels.
  const float y = Round(pos.y + (box - line) / 2 + s * Family(style.font).baseline - ascent);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (RecordingLayout()) {
    const float top = pos.y + (box - line) / 2;
    const float width = MeasureText(style, text).x;
    // The glyphs' own extent, from each drawn glyph's box in the font.
    float ink_top = FLT_MAX, ink_bottom = -FLT_MAX;
    const float glyph_scale = px / font->FontSize;
    for (size_t i = 0; i < text.size();) {
      const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(NextCodePoint(text, i)));
      // Blanks have no ink and would stretch the extent, so they are passed over.
      if (!g || !g->Visible || g->Y1 <= g->Y0) continue;
      ink_top = std::min(ink_top, y + g->Y0 * glyph_scale);
      ink_bottom = std::max(ink_bottom, y + g->Y1 * glyph_scale);
    }
    // Text with no visible glyph gets a flat extent at mid-line instead of the inverted FLT_MAX
    // bounds.
    if (ink_top > ink_bottom) ink_top = ink_bottom = top + line / 2;
    DrawnText drawn;
    drawn.text = std::string(text);
    drawn.rect = ImRect(x, top, x + width, top + line);
    drawn.ink = ImRect(x, ink_top, x + width, ink_bottom);
    drawn.clip = ImRect(dl->GetClipRectMin(), dl->GetClipRectMax());
    drawn.colour = colour;
    NoteDrawnText(std::move(drawn));
  }
  if (style.spacing == 0.0f) {
    dl->AddText(font, px, ImVec2(x, y), colour, text.data(), text.data() + text.size());
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    NextCodePoint(text, i);
    const char* b = text.data() + start;
    const char* e = text.data() + i;
    // Only the drawn position is rounded; x keeps its fraction, so rounding errors do not add up
    // along the line.
    dl->AddText(font, px, ImVec2(Round(x), y), colour, b, e);
    x += font->CalcTextSizeA(px, FLT_MAX, 0.0f, b, e).x + style.spacing * s;
  }
}

namespace {

// Where each wrapped line of `text` begins and ends (trailing blanks left
// out), as Dear ImGui's word wrap breaks it, with explicit line ends kept.
std::vector<std::pair<size_t, size_t>> WrapSpans(const TextStyle& style, std::string_view text, float wrap_width) {
  std::vector<std::pair<size_t, size_t>> spans;
  ImFont* font = StyleFont(style);
  const float font_scale = GlyphPixels(style) / font->FontSize;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    const char* brk = font->CalcWordWrapPositionA(font_scale, p, end, wrap_width);
    // Moving at least one byte ensures that the loop ends even when the width holds nothing.
    if (brk <= p) brk = p + 1;
    // A line end before the wrap point wins. "a\n\nb" gives the spans 0-1, 2-2 and 3-4, so the
    // blank line is kept.
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(brk - p)));
    const char* line_end = nl ? nl : brk;
    const char* trimmed = line_end;
    while (trimmed > p && (trimmed[-1] == ' ' || trimmed[-1] == '\t')) --trimmed;
    spans.emplace_back(static_cast<size_t>(p - begin), static_cast<size_t>(trimmed - begin));
    if (nl) {
      p = nl + 1;
    } else {
      // Blanks at a soft break are dropped so the next line starts flush; those after an explicit
      // line end stay as indentation.
      p = brk;
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
    }
  }
  return spans;
}

}  // namespace

// Returns the height taken, and with draw false only measures it: three lines at spacing 1.5, size
// 16 and scale 1 give 72. Each line is centred vertically within its advance.
float DrawWrappedText(const TextStyle& style, ImVec2 pos, float wrap_width, float line_spacing,
                      Colour colour, std::string_view text, bool draw, float align) {
  if (text.empty()) return 0.0f;
  const float advance = line_spacing * style.size * g_scale;
  float y = pos.y;
  for (const auto& [from, to] : WrapSpans(style, text, wrap_width)) {
    const std::string_view line = text.substr(from, to - from);
    if (draw) {
      float offset = 0.0f;
      // The free width is shared out by align: 0.5 centres and 1 sets the line to the right. A
      // 120-pixel line in a width of 200 moves by 40 at 0.5.
      if (align > 0.0f) offset = (wrap_width - MeasureText(style, line).x) * align;
      DrawText(style, ImVec2(pos.x + offset, y), colour, line, advance);
    }
    y += advance;
  }
  return y - pos.y;
}

std::vector<std::string> WrapLines(const TextStyle& style, std::string_view text, float wrap_width, size_t max_lines) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  const std::vector<std::pair<size_t, size_t>> spans = WrapSpans(style, text, wrap_width);
  for (size_t i = 0; i < spans.size(); ++i) {
    // The last allowed line takes all the remaining text, not just its own span, so the ellipsis
    // shows that something was cut. With five spans and a limit of two, the second line starts at
    // span 1 and runs to the end. A limit of 0 means none.
    if (max_lines != 0 && i + 1 == max_lines && spans.size() > max_lines) {
      std::string rest(text.substr(spans[i].first));
      for (char& c : rest)
        if (c == '\n') c = ' ';
      lines.push_back(EllipsizeText(style, rest, wrap_width));
      break;
    }
    lines.emplace_back(text.substr(spans[i].first, spans[i].second - spans[i].first));
  }
  return lines;
}

std::string Uppercase(std::string_view text) {
  if (text.empty()) return {};
  // Created once and kept, so the result does not hang on the process locale unless newlocale
  // fails.
  static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u16string wide = fsv::Utf8ToUtf16(text);
  for (char16_t& c : wide) {
    if (c >= 0xd800 && c <= 0xdfff) continue;  // surrogates stay as they are
    const wint_t up = kLocale ? towupper_l(c, kLocale) : towupper(c);
    // Each unit maps to a single unit, so letters whose capital form needs two characters are not
    // expanded.
    if (up <= 0xffff) c = static_cast<char16_t>(up);
  }
  return fsv::Utf16ToUtf8(wide);
}

std::string EllipsizeText(const TextStyle& style, std::string_view text, float max_width) {
  if (MeasureText(style, text).x <= max_width) return std::string(text);
  std::string rest(text);
  while (!rest.empty()) {
    // Steps back over one code point (its continuation bytes first).
    size_t cut = rest.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xc0) == 0x80) --cut;
    // If the bytes from cut onwards are not one whole code point, the text is malformed there and
    // only its last byte is dropped.
    if (CodePointLength(rest, cut) != rest.size() - cut) cut = rest.size() - 1;
    rest.resize(cut);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    const std::string candidate = rest + "\xE2\x80\xA6";
    if (!rest.empty() && MeasureText(style, candidate).x <= max_width) return candidate;
  }
  // Reached when not even one character fits beside the ellipsis; the lone ellipsis is returned
  // even if it is wider than max_width.
  return "\xE2\x80\xA6";
}

}  // namespace launcher::ui
