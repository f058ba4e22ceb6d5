// Release notes and the release history: inline markup, the blocks a body
// is laid out as, the layout's bounds, which releases the history lists and
// its headings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "../ui/harness.h"
#include "launcher/names.h"
#include "launcher/pages/updates_page.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const TextTable& English() { return StringTable(kLanguageEnglish); }

TEST(ReleaseNotes, StripInlineMarkup) {
  // Markers are dropped and the text around them is kept, so a removed comment leaves two spaces.
  // A double underscore is markup, while a single one inside a word stays. A "<" followed by a
  // space opens no tag, and a link without its closing bracket is left as written.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"see [the docs](https://x/y) now", "see the docs now"},
      {"![shot](a.png) after", " after"},
      {"a <b>bold</b> <!-- c --> d", "a bold  d"},
      {"**strong** and *em* and `code`", "strong and em and code"},
      {"__init__ snake_case", "init snake_case"},
      {"[not a link] and (paren)", "[not a link] and (paren)"},
      {"[a](b", "[a](b"},
      {"[x] then ](y) far", "x] then  far"},  // the searches run to the end of the text
      {"1 < 2 > 0", "1 < 2 > 0"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripInlineMarkup(c.in), c.out) << c.in;
}

TEST(ReleaseNotes, BlocksOfABody) {
  using K = NotesBlock::Kind;
  // heading is the index of the latest heading, counted from 0, and -1 before the first one. A
  // heading block carries its own index, so "### b" after "# A" gets 1. Its level stays 0 however
  // many marks it has, and its text is in capitals.
  struct Expect {
    K kind;
    int level;
    int heading;
    std::string text;
  };
  // Two spaces of indent make one level, so "  - two" is at level 1; eight spaces would be 4 but
  // are capped at 3. A line that starts no block joins the one before it with a space. That is
  // what happens to "1234. " with its four digits and to "12.x", which has no space after the dot.
  struct Case {
    const char* name;
    const char* body;
    std::vector<Expect> blocks;
  } cases[] = {
      {"heading and items", "## Fixed\n- one\n  - two\n1) three",
       {{K::kHeading, 0, 0, "FIXED"}, {K::kItem, 0, 0, "one"}, {K::kItem, 1, 0, "two"}, {K::kItem, 0, 0, "three"}}},
      {"alert line ignored", "> [!NOTE]\n> first\n> second\nafter",
       {{K::kQuote, 0, -1, "first second"}, {K::kParagraph, 0, -1, "after"}}},
      {"tag line is a break", "one\n<br>\ntwo\n<p>kept</p> text",
       {{K::kParagraph, 0, -1, "one"}, {K::kParagraph, 0, -1, "two kept text"}}},
      {"CRLF and continuation", "* item\r\n  more\r\n\r\nnext\r\n",
       {{K::kItem, 0, -1, "item more"}, {K::kParagraph, 0, -1, "next"}}},
      {"deep and capped", "        - deep\n1234. not a number item\n12.x",
       {{K::kItem, 3, -1, "deep 1234. not a number item 12.x"}}},
      {"second heading counts", "# A\ntext\n### b [l](u)",
       {{K::kHeading, 0, 0, "A"}, {K::kParagraph, 0, 0, "text"}, {K::kHeading, 0, 1, "B L"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    const std::vector<NotesBlock> got = ParseReleaseNotes(c.body);
    // Stops the test on a wrong count, as the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.blocks.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.blocks[i].kind) << c.name << " " << i;
      EXPECT_EQ(got[i].level, c.blocks[i].level) << c.name << " " << i;
      EXPECT_EQ(got[i].heading, c.blocks[i].heading) << c.name << " " << i;
      EXPECT_EQ(got[i].text, c.blocks[i].text) << c.name << " " << i;
    }
  }
}

TEST(ReleaseNotes, LayoutMeasuresAsItDrawsAndStaysInsideTheWidth) {
  testing::Harness h;
  FSV_NEED_FONTS(h);
  const char* body =
      "## A very long heading that cannot fit into the narrow column at all\n"
      "- item\n  - nested\n> quote\n\nplain text that wraps over several lines in a narrow column";
  float measured = 0, drawn = 0;
  h.Frame([&] {
    // The last argument says whether to draw. Measuring takes the same path without output, and
    // both passes must return the same height or space reserved from the first would not fit the
    // second.
    measured = RenderReleaseNotes(body, ImVec2(10, 10), 120, false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Only vertices added by this call are checked. The column runs from 10 to 130, with 1 px of
    // slack on each side.
    const int before = dl->VtxBuffer.Size;
    drawn = RenderReleaseNotes(body, ImVec2(10, 10), 120, true);
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      EXPECT_LE(dl->VtxBuffer[i].pos.x, 10 + 120 + 1.0f);
      EXPECT_GE(dl->VtxBuffer[i].pos.x, 10 - 1.0f);
    }
  });
  EXPECT_FLOAT_EQ(measured, drawn);
  EXPECT_GT(measured, 100);
  // Starts at 1 so that a frame body that did not run could not pass as an empty result.
  float empty = 1;
  h.Frame([&] { empty = RenderReleaseNotes("", ImVec2(0, 0), 100, true); });
  EXPECT_EQ(empty, 0);
}

// The version is parsed from the tag, so a test orders releases by their tags alone.
Release MakeRelease(const char* tag, bool prerelease = false) {
  Release r;
  r.tag = tag;
  r.version = ParseVersion(tag);
  r.prerelease = prerelease;
  r.published_at = "2024-03-05T10:00:00Z";
  return r;
}

TEST(ReleaseHistory, WhichReleasesAreListed) {
  // The running version acts as 0.1.0 in these rows. Newer releases are listed when there are any;
  // otherwise the running one is listed alone with newer false, and older ones are left out. A
  // pre-release counts only with beta on. tags and newer run in parallel, one pair for each
  // expected entry.
  struct Case {
    const char* name;
    bool ok;
    std::vector<Release> releases;
    bool beta;
    std::vector<std::string> tags;
    std::vector<bool> newer;
  } cases[] = {
      {"failed check", false, {MakeRelease("v0.2.0")}, false, {}, {}},
      {"current only", true, {MakeRelease("v0.1.0"), MakeRelease("v0.0.9")}, false, {"v0.1.0"}, {false}},
      {"two newer, newest first", true, {MakeRelease("v0.3.0"), MakeRelease("v0.2.0"), MakeRelease("v0.1.0")}, false,
       {"v0.3.0", "v0.2.0"}, {true, true}},
      {"pre-release left out", true, {MakeRelease("v0.3.0-beta", true), MakeRelease("v0.1.0")}, false, {"v0.1.0"},
       {false}},
      {"pre-release with beta", true, {MakeRelease("v0.3.0-beta", true), MakeRelease("v0.1.0")}, true,
       {"v0.3.0-beta"}, {true}},
      {"nothing to show", true, {MakeRelease("v0.0.9")}, false, {}, {}},
  };
  for (const Case& c : cases) {
    std::optional<UpdateCheck> last = UpdateCheck{};
    last->ok = c.ok;
    last->releases = c.releases;
    const std::vector<HistoryEntry> got = HistoryReleases(last, c.beta);
    ASSERT_EQ(got.size(), c.tags.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].release->tag, c.tags[i]) << c.name;
      EXPECT_EQ(got[i].newer, c.newer[i]) << c.name;
    }
  }
  // No check at all lists nothing, as a failed one does.
  EXPECT_TRUE(HistoryReleases(std::nullopt, true).empty());
  // The first argument is whether a feed is set, and it wins: without a feed the message is the
  // same even when the second says a check is running.
  EXPECT_EQ(HistoryMessageId(false, true), text::kThisVersionDoesNotCheck);
  EXPECT_EQ(HistoryMessageId(true, true), text::kHistoryChecking);
  EXPECT_EQ(HistoryMessageId(true, false), text::kCheckToSeeReleaseNotes);
}

TEST(ReleaseHistory, HeadingsDatesAndTheReleasesPage) {
  setenv("TZ", "UTC", 1);
  tzset();
  Release r = MakeRelease("v0.2.0");
  EXPECT_EQ(HistoryHeading({&r, true}, English(), kLanguageEnglish),
            FormatText(English()[text::kWhatsNewInVersion], 95, "v0.2.0") + " \xC2\xB7 03/05/2024");
  // The table gives the wording and the language only the date format, so an English heading can
  // carry a German date. The bytes C2 B7 are a middle dot in UTF-8.
  EXPECT_EQ(HistoryHeading({&r, false}, English(), kLanguageGerman),
            FormatText(English()[text::kReleaseNotesOfVersion], 95, "v0.2.0") + " \xC2\xB7 05.03.2024");
  r.published_at = "yesterday at noon";
  // A date that cannot be parsed is shown as its first ten characters, the length of "2024-03-05",
  // so the space after "yesterday" remains.
  EXPECT_EQ(ReleaseDateText(r.published_at, kLanguageEnglish), "yesterday ");
  r.tag = std::string(200, 'x');
  // The limit covers the whole heading, so a tag of 200 characters must be cut.
  EXPECT_LE(HistoryHeading({&r, true}, English(), kLanguageEnglish).size(), 95u);

  // The page address drops "/repos" and the query, and a leading "api." of the host, while another
  // host name is kept. A path without both owner and repository gives an empty string, which means
  // that there is no page to link to.
  struct Case {
    const char* feed;
    const char* page;
  } cases[] = {
      {"https://api.example.org/repos/Owner/Repo/releases?per_page=20", "https://example.org/Owner/Repo/releases"},
      {"https://git.example.org/repos/o/r/releases", "https://git.example.org/o/r/releases"},
      {"http://127.0.0.1:8080/feed.json", ""},
      {"https://api.example.org/repos/o/releases", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReleasesPageFor(c.feed), c.page) << c.feed;
}

}  // namespace
}  // namespace launcher
