// The layout check of the page tests: from what the toolkit recorded of one
// frame, every place where a text leaves its box or the window, is cut at
// the side of its clip rectangle, runs into another text, crosses a control
// it is not part of, or sits under the header or the footer; and every
// control, glyph or icon that overlaps another one or a text. An empty
// answer means the frame is laid out cleanly.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/ui/layout_record.h"

namespace launcher::testing {

struct LayoutFrame {
  float width = 0, height = 0;
  // The header and footer bands: texts of the page stay out of them.
  float header = 0, footer = 0;
};

namespace layout_detail {

constexpr float kSlack = 1.5f;

inline bool Shown(const ui::DrawnText& t) {
  return (t.colour >> 24) >= 0x20 && !t.text.empty() && t.ink.Max.y > t.clip.Min.y && t.ink.Min.y < t.clip.Max.y &&
         t.ink.Max.x > t.clip.Min.x && t.ink.Min.x < t.clip.Max.x;
}

inline ImRect Visible(ImRect r, const ImRect& clip) {
  r.ClipWithFull(clip);
  return r;
}

inline bool Overlap(const ImRect& a, const ImRect& b, float min_w, float min_h) {
  const float w = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x);
  const float h = std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y);
  return w > min_w && h > min_h;
}

inline bool Inside(const ImRect& inner, const ImRect& outer, float slack = kSlack) {
  return inner.Min.x >= outer.Min.x - slack && inner.Max.x <= outer.Max.x + slack &&
         inner.Min.y >= outer.Min.y - slack && inner.Max.y <= outer.Max.y + slack;
}

inline bool HasArea(const ImRect& r) { return r.GetWidth() > 0.5f && r.GetHeight() > 0.5f; }

inline const char* KindName(ui::BoxKind k) {
  switch (k) {
    case ui::BoxKind::kPanel: return "panel";
    case ui::BoxKind::kControl: return "control";
    case ui::BoxKind::kGlyph: return "glyph";
    case ui::BoxKind::kIcon: return "icon";
  }
  return "?";
}

inline std::string Name(const ui::DrawnBox& b) {
  std::ostringstream out;
  out << KindName(b.kind);
  if (!b.name.empty()) out << " " << b.name;
  out << " (" << b.rect.Min.x << "," << b.rect.Min.y << ".." << b.rect.Max.x << "," << b.rect.Max.y << ")";
  return out.str();
}

inline std::string Name(const ui::DrawnText& t) {
  std::ostringstream out;
  out << "\"" << t.text << "\" (" << t.ink.Min.x << "," << t.ink.Min.y << ".." << t.ink.Max.x << "," << t.ink.Max.y
      << ")";
  return out.str();
}

}  // namespace layout_detail

inline std::string LayoutProblems(const ui::LayoutRecord& rec, const LayoutFrame& frame) {
  using namespace layout_detail;
  std::ostringstream out;
  const ImRect header(0, 0, frame.width, frame.header);
  const ImRect footer(0, frame.height - frame.footer, frame.width, frame.height);

  // What an opaque panel drawn later lies over is hidden.
  std::vector<const ui::DrawnBox*> covers;
  for (const ui::DrawnBox& b : rec.boxes)
    if (b.covers) covers.push_back(&b);
  auto hidden = [&](const ImRect& r, int order) {
    for (const ui::DrawnBox* c : covers)
      if (c->order > order && Overlap(r, c->rect, 0, 0)) return true;
    return false;
  };
  std::vector<const ui::DrawnText*> texts;
  std::vector<ImRect> text_ink;
  for (const ui::DrawnText& t : rec.texts)
    if (Shown(t) && !hidden(t.ink, t.order)) {
      texts.push_back(&t);
      text_ink.push_back(Visible(t.ink, t.clip));
    }
  std::vector<size_t> solid;  // controls and glyphs that can be seen
  std::vector<ImRect> solid_rect;
  std::vector<size_t> icons;
  for (size_t i = 0; i < rec.boxes.size(); ++i) {
    const ui::DrawnBox& b = rec.boxes[i];
    const ImRect v = Visible(b.rect, b.clip);
    if (!HasArea(v) || hidden(v, b.order)) continue;
    if (b.kind == ui::BoxKind::kControl || b.kind == ui::BoxKind::kGlyph) {
      solid.push_back(i);
      solid_rect.push_back(v);
    } else if (b.kind == ui::BoxKind::kIcon) {
      icons.push_back(i);
    }
  }

  for (size_t i = 0; i < texts.size(); ++i) {
    const ui::DrawnText& t = *texts[i];
    const ImRect& ink = text_ink[i];
    // Past an edge of the window, unless a clip rectangle inside the window
    // (a scroll area) hides that part first.
    const bool outside = (t.ink.Min.x < -kSlack && t.clip.Min.x < 0.5f) ||
                         (t.ink.Min.y < -kSlack && t.clip.Min.y < 0.5f) ||
                         (t.ink.Max.x > frame.width + kSlack && t.clip.Max.x > frame.width - 0.5f) ||
                         (t.ink.Max.y > frame.height + kSlack && t.clip.Max.y > frame.height - 0.5f);
    if (outside) out << Name(t) << " lies outside the window\n";
    if (t.rect.Min.x < t.clip.Min.x - kSlack || t.rect.Max.x > t.clip.Max.x + kSlack)
      out << Name(t) << " is cut at the side of its clip rectangle (" << t.clip.Min.x << ".." << t.clip.Max.x
          << ")\n";
    // A page's own text under the header or the footer band (theirs are
    // drawn clipped to the band).
    const bool in_header = Inside(t.clip, header, 0.5f), in_footer = Inside(t.clip, footer, 0.5f);
    if (!in_header && frame.header > 0 && Overlap(ink, header, 0.5f, 0.5f))
      out << Name(t) << " runs under the header\n";
    if (!in_footer && frame.footer > 0 && Overlap(ink, footer, 0.5f, 0.5f))
      out << Name(t) << " runs under the footer\n";
    if (t.box >= 0) {
      const ui::DrawnBox& b = rec.boxes[static_cast<size_t>(t.box)];
      if (!Inside(ink, b.rect))
        out << Name(t) << " leaves its " << Name(b) << "\n";
    }
    for (size_t j = i + 1; j < texts.size(); ++j) {
      // The same text drawn again in the same place (a footer a sheet draws
      // over its own) is no collision.
      if (texts[j]->text == t.text && texts[j]->ink.Min.x == t.ink.Min.x && texts[j]->ink.Min.y == t.ink.Min.y)
        continue;
      if (Overlap(ink, text_ink[j], 1, 1)) out << Name(t) << " runs into " << Name(*texts[j]) << "\n";
    }
    for (size_t k = 0; k < solid.size(); ++k) {
      if (!Overlap(ink, solid_rect[k], 1, 1) || Inside(ink, solid_rect[k])) continue;
      out << Name(t) << " crosses " << Name(rec.boxes[solid[k]]) << "\n";
    }
    for (size_t k : icons) {
      const ui::DrawnBox& b = rec.boxes[k];
      if (Overlap(ink, Visible(b.rect, b.clip), 0, 0)) out << Name(b) << " touches " << Name(t) << "\n";
    }
  }

  for (size_t a = 0; a < solid.size(); ++a) {
    const ui::DrawnBox& A = rec.boxes[solid[a]];
    for (size_t b = a + 1; b < solid.size(); ++b) {
      const ImRect& ra = solid_rect[a];
      const ImRect& rb = solid_rect[b];
      if (!Overlap(ra, rb, 2, 2) || Inside(ra, rb, 0.5f) || Inside(rb, ra, 0.5f)) continue;
      out << Name(A) << " overlaps " << Name(rec.boxes[solid[b]]) << "\n";
    }
  }
  for (size_t i = 0; i < rec.boxes.size(); ++i) {
    const ui::DrawnBox& b = rec.boxes[i];
    if (b.parent < 0 || b.kind == ui::BoxKind::kIcon) continue;
    const ui::DrawnBox& p = rec.boxes[static_cast<size_t>(b.parent)];
    const ImRect v = Visible(b.rect, b.clip);
    if (HasArea(v) && !Inside(v, p.rect)) out << Name(b) << " leaves its " << Name(p) << "\n";
  }
  return out.str();
}

}  // namespace launcher::testing
