// Release notes: inline markup, the block parser and its layout, the dates
// and addresses the release history and the updates page show.
#include <cstdio>
#include <ctime>

#include "launcher/names.h"
#include "launcher/pages/updates_page.h"
#include "launcher/ui/widgets.h"

#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/achievements.h"
#include "strings/text_ids.h"
#endif

namespace launcher {
namespace {

// Accent picks from this table with a fixed modulus of four, so a change in the number of colours
// must be made in both places.
constexpr ui::Colour kAccents[4] = {ui::colour::kAccent, ui::colour::kBlue, ui::colour::kDanger,
                                    ui::colour::kHighlight};
const ui::TextStyle kParagraph{0, 15, 0};
const ui::TextStyle kChip{3, 12, 0.08f};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Empty text counts as blank too. ParseReleaseNotes relies on that when a line holds nothing but
// tags and strips down to an empty string.
bool AllBlank(std::string_view t) {
  for (char c : t)
    if (!IsBlank(c)) return false;
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Headings cycle through the four colours, so heading 5 gets kAccents[1]. Blocks ahead of the
// first heading carry -1 and take the first colour, since a negative remainder would index outside
// the table.
ui::Colour Accent(int heading) { return kAccents[heading < 0 ? 0 : heading % 4]; }

// The length of a list item's marker (with its space), or 0.
size_t ListMarker(std::string_view t) {
  // The space is required, so a line that opens with "**bold**" is not taken for a list item.
  if (t.size() >= 2 && (t[0] == '*' || t[0] == '+' || t[0] == '-') && t[1] == ' ') return 2;
  size_t digits = 0;
  while (digits < t.size() && digits < 4 && IsDigit(t[digits])) ++digits;
  // The loop above counts up to four digits just so that four can be told from three: "2024. " is
  // ordinary text, not a numbered item.
  if (digits < 1 || digits > 3) return 0;
  // For "12. Text" digits is 2 and the result is 4, which covers the number, the dot and the
  // space.
  if (digits + 1 < t.size() && (t[digits] == '.' || t[digits] == ')') && t[digits + 1] == ' ') return digits + 2;
  return 0;
}

// The date of a file time in the UI language (empty without the content library).
std::string DateOf(uint64_t filetime, int32_t language) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  return FormatDate(filetime, language);
#else
  (void)filetime;
  (void)language;
  return {};
#endif
}

// The Unix epoch as a file time, which counts 100-nanosecond steps from the year 1601. Unix
// seconds are multiplied by 10,000,000 before this is added.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

}  // namespace

// Makes one pass from left to right. Each test either recognises a complete construct and jumps
// past it, or falls through so that the character is copied; an unclosed bracket or tag therefore
// stays in the text as written.
std::string StripInlineMarkup(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  const size_t n = t.size();
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    // Images are tested before links. Otherwise "![alt](x)" would match the link rule at its
    // bracket and leave "!alt" behind, where it should vanish entirely.
    if (c == '!' && i + 1 < n && t[i + 1] == '[') {
      const size_t p = t.find("](", i + 2);
      const size_t q = p == std::string_view::npos ? p : t.find(')', p + 2);
      if (q != std::string_view::npos) {
        i = q + 1;
        continue;
      }
    }
    if (c == '[') {
      const size_t p = t.find("](", i + 1);
      const size_t q = p == std::string_view::npos ? p : t.find(')', p + 2);
      if (q != std::string_view::npos) {
        // The link's label is kept and its target dropped: "[notes](x)" becomes "notes".
        out.append(t.substr(i + 1, p - i - 1));
        i = q + 1;
        continue;
      }
    }
    // A tag needs a letter, a slash or an exclamation mark right after the bracket, so "a < b" and
    // "<3" keep their text.
    if (c == '<' && i + 1 < n && (IsAsciiLetter(t[i + 1]) || t[i + 1] == '/' || t[i + 1] == '!')) {
      const size_t g = t.find('>', i + 1);
      if (g != std::string_view::npos) {
        i = g + 1;
        continue;
      }
    }
    if (c == '*' || c == '`') {
      ++i;
      continue;
    }
    // Just the double underscore is markup here. Single ones stay, which keeps names such as
    // audio_volume intact.
    if (c == '_' && i + 1 < n && t[i + 1] == '_') {
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Works line by line. Lines of the same paragraph, item or quote gather in pending, and flush
// turns them into one block when something else begins. The kind of the block comes from level and
// quote at the time of the flush, so flush has to run before either is changed.
std::vector<NotesBlock> ParseReleaseNotes(std::string_view body) {
  std::vector<NotesBlock> blocks;
  std::string pending;
  // Nesting depth of the open list item, or -1 outside a list.
  int level = -1;
  bool quote = false;
  // Index of the latest heading, copied into the blocks below it so that their bullets can share
  // its colour.
  int heading = -1;
  auto flush = [&] {
    // With nothing gathered this does nothing, so callers can flush at a boundary without checking
    // first.
    if (pending.empty()) return;
    NotesBlock b;
    b.kind = level >= 0 ? NotesBlock::kItem : quote ? NotesBlock::kQuote : NotesBlock::kParagraph;
    b.level = level < 0 ? 0 : level;
    b.heading = heading;
    b.text = StripInlineMarkup(pending);
    blocks.push_back(std::move(b));
    pending.clear();
  };
  auto append = [&](std::string_view text) {
    if (!pending.empty()) pending.push_back(' ');
    pending.append(text);
  };
  auto brk = [&] {
    flush();
    level = -1;
    quote = false;
  };
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    start = end + 1;
    size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    // Besides ending the open block, this test guarantees that text below is not empty after
    // trimming, which text[0] depends on. Carriage returns count as blank, so files with Windows
    // line ends split the same way.
    if (AllBlank(line)) {
      brk();
      if (end == body.size()) break;
      continue;
    }
    std::string_view text = line.substr(indent);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    const char first = text[0];
    // A line of nothing but tags or a comment separates blocks like an empty line. "<b>Note</b>"
    // still has text once stripped and goes on to the branches below.
    if (first == '<' && AllBlank(StripInlineMarkup(text))) {
      brk();
    } else if (first == '>') {
      std::string_view q = text.substr(1);
      while (!q.empty() && (q[0] == ' ' || q[0] == '\t')) q.remove_prefix(1);
      // Marker lines such as "> [!NOTE]" are dropped without touching the state; the next quoted
      // line opens the quote.
      if (q.rfind("[!", 0) != 0) {
        // The first quoted line closes whatever was open, and later ones join the same quote.
        if (!quote) {
          flush();
          quote = true;
          level = -1;
        }
        append(q);
      }
    } else if (first == '#') {
      flush();
      level = -1;
      quote = false;
      std::string_view h = text;
      while (!h.empty() && h[0] == '#') h.remove_prefix(1);
      while (!h.empty() && (h[0] == ' ' || h[0] == '\t')) h.remove_prefix(1);
      ++heading;
      NotesBlock b;
      b.kind = NotesBlock::kHeading;
      b.heading = heading;
      b.text = ui::Uppercase(StripInlineMarkup(h));
      blocks.push_back(std::move(b));
    } else if (const size_t marker = ListMarker(text); marker != 0) {
      flush();
      quote = false;
      // Two characters of indent make one level, capped at 3: an indent of 4 gives level 2, an
      // indent of 10 gives level 3.
      level = static_cast<int>(std::min<size_t>(indent / 2, 3));
      pending.assign(text.substr(marker));
    } else {
      // A plain line ends a quote and starts a paragraph, but it continues an open list item,
      // because level is left alone: "- one" followed by "two" gives the item "one two".
      if (quote) {
        flush();
        quote = false;
      }
      append(text);
    }
    if (end == body.size()) break;
  }
  // The last block has no following line to close it.
  flush();
  return blocks;
}

// Measuring and drawing share one walk over the blocks, so the height returned with draw off comes
// from the same steps as the drawn layout. A change to a gap or indent must stay outside the draw
// conditions.
float RenderReleaseNotes(std::string_view body, ImVec2 pos, float width, bool draw) {
  const float s = ui::Scale();
  const std::vector<NotesBlock> blocks = ParseReleaseNotes(body);
  ImDrawList* dl = draw ? ImGui::GetWindowDrawList() : nullptr;
  float y = pos.y;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const NotesBlock& b = blocks[i];
    if (b.kind == NotesBlock::kHeading) {
      // The first block gets no extra gap, so the text starts exactly at pos.y.
      if (i > 0) y += 10 * s;
      const ui::Colour accent = Accent(b.heading);
      // 18 is the 9 of padding on both sides of the label. A heading wider than the column is
      // capped at width, and its label is shortened to what the padding leaves.
      const float w = std::min(ui::MeasureText(kChip, b.text).x + 18 * s, width);
      const float h = ui::LineHeight(kChip) + 6 * s;
      if (draw) {
        const ImRect chip(pos.x, y, pos.x + w, y + h);
        ui::FillRect(chip, ui::WithAlpha(accent, 0.16f), 4);
        ui::DrawText(kChip, ImVec2(pos.x + 9 * s, y), accent, ui::EllipsizeText(kChip, b.text, w - 18 * s), h);
      }
      y += h + 10 * s;
      continue;
    }
    // Before scaling, an item at level 0 is indented by 18 and one at level 2 by 54.
    const float indent =
        b.kind == NotesBlock::kItem ? float(b.level + 1) * 18 * s : b.kind == NotesBlock::kQuote ? 14 * s : 0;
    const float th = ui::DrawWrappedText(kParagraph, ImVec2(pos.x + indent, y), width - indent, 1.45f,
                                         ui::colour::kTextSecondary, b.text, draw);
    // The bullet sits at half the height of the item's first line. The 15 and 1.45 repeat the size
    // in kParagraph and the line factor passed above, so they have to change together.
    if (dl && b.kind == NotesBlock::kItem)
      dl->AddCircleFilled(ImVec2(pos.x + indent - 10 * s, y + 15 * 1.45f / 2 * s), 2.5f * s,
                          b.level == 0 ? Accent(b.heading) : ui::colour::kTextMuted);
    if (dl && b.kind == NotesBlock::kQuote)
      ui::FillRect(ImRect(pos.x, y + 2 * s, pos.x + 3 * s, y + th - 2 * s), ui::colour::kBorder, 1.5f);
    y += th + 8 * s;
  }
  // The height includes the gap below the last block.
  return y - pos.y;
}

// All six fields of the timestamp must be read for the localised date. If parsing or formatting
// fails, the first ten characters are shown, which in an ISO timestamp are the year, month and
// day.
std::string ReleaseDateText(const std::string& published_at, int32_t language) {
  int v[6] = {};
  if (std::sscanf(published_at.c_str(), "%d-%d-%dT%d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
    struct tm t {};
    t.tm_year = v[0] - 1900;
    t.tm_mon = v[1] - 1;
    t.tm_mday = v[2];
    t.tm_hour = v[3];
    t.tm_min = v[4];
    t.tm_sec = v[5];
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
    const time_t secs = timegm(&t);
    // Times before 1970 and the error value -1 would wrap to huge numbers in the unsigned
    // conversion below.
    if (secs >= 0) {
      const std::string date =
          DateOf(static_cast<uint64_t>(secs) * 10000000ull + kUnixEpochFiletime, language);
      if (!date.empty()) return date;
    }
  }
  return published_at.substr(0, 10);
}

std::string LastCheckText(int64_t last_check, int32_t language, const TextTable& texts) {
  // Zero or less means that no check has been recorded.
  if (last_check <= 0) return texts[text::kNever];
  std::string out = DateOf(static_cast<uint64_t>(last_check) * 10000000ull + kUnixEpochFiletime, language);
  const time_t t = static_cast<time_t>(last_check);
  struct tm local {};
  // The clock is in the computer's local time. If the conversion fails, the text ends with the
  // date.
  if (localtime_r(&t, &local)) {
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d", local.tm_hour, local.tm_min);
    out += clock;
  }
  return out;
}

// Turns the feed of a repository into the page a browser can open: host api.HOST with path
// /repos/OWNER/NAME/releases/latest becomes HOST/OWNER/NAME/releases. A feed of another shape
// gives an empty string.
std::string ReleasesPageFor(const std::string& feed) {
  const std::string_view scheme = "https://";
  std::string_view f(feed);
  if (f.rfind(scheme, 0) != 0) return {};
  f.remove_prefix(scheme.size());
  const size_t slash = f.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view host = f.substr(0, slash);
  std::string_view path = f.substr(slash);
  if (path.rfind("/repos/", 0) != 0) return {};
  // Drops "/repos/" with both slashes, so path starts at the owner and repo_end can later cut out
  // "OWNER/NAME" in one piece.
  path.remove_prefix(7);
  const size_t owner_end = path.find('/');
  if (owner_end == std::string_view::npos || owner_end == 0) return {};
  const size_t repo_end = path.find('/', owner_end + 1);
  if (repo_end == std::string_view::npos || repo_end == owner_end + 1) return {};
  // Just the beginning is compared, so anything may follow "/releases".
  if (path.substr(repo_end).rfind("/releases", 0) != 0) return {};
  if (host.rfind("api.", 0) == 0) host.remove_prefix(4);
  return std::string(scheme) + std::string(host) + "/" + std::string(path.substr(0, repo_end)) + "/releases";
}

#ifdef FSV_HAVE_LAUNCHER_UPDATES

// Entries for newer versions point into the releases held by last, so that check must stay alive
// and unchanged while the list is in use.
std::vector<HistoryEntry> HistoryReleases(const std::optional<UpdateCheck>& last, bool beta) {
  std::vector<HistoryEntry> out;
  if (!last || !last->ok) return out;
  const Version current = ParseVersion(kGameVersion);
  for (const Release& r : last->releases)
    if (VersionLess(current, r.version) && (!r.prerelease || beta)) out.push_back({&r, true});
  // With nothing newer to offer, the notes of the running version are shown instead, and newer is
  // false so that HistoryHeading words its title to match.
  if (out.empty())
    if (const Release* r = last->FindRelease(current)) out.push_back({r, false});
  return out;
}

// A missing feed outranks a running check.
int HistoryMessageId(bool feed_set, bool checking) {
  return !feed_set ? text::kThisVersionDoesNotCheck : checking ? text::kHistoryChecking : text::kCheckToSeeReleaseNotes;
}

std::string HistoryHeading(const HistoryEntry& entry, const TextTable& texts, int32_t language) {
  const std::string head = FormatText(texts[entry.newer ? text::kWhatsNewInVersion : text::kReleaseNotesOfVersion], 95,
                                      entry.release->tag.c_str());
  const std::string whole = head + " \xC2\xB7 " + ReleaseDateText(entry.release->published_at, language);
  // The joined text is passed as an argument, not as the format, so a percent sign in a tag is
  // printed as it is.
  return FormatText("%s", 95, whole.c_str());
}

#endif

}  // namespace launcher
