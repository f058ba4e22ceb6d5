// What each step of the install page shows, worked out from its state: the
// figures, the problem panel by verdict, the result row, the extraction's
// percentage and time left, and the game's texts with their fallbacks.
#include <gtest/gtest.h>

#include "launcher/app.h"
#include "launcher/pages/install_page.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const TextTable& English() { return StringTable(kLanguageEnglish); }

// Starts from default inputs and fills in only the two text sources, so a test sets just the
// fields it is about, such as checking, free_space or extraction. The language is captured by
// value because the lambda outlives this call.
InstallInputs Inputs(int32_t language = kLanguageEnglish) {
  InstallInputs in;
  in.texts = &StringTable(language);
  in.game_text = [language](InstallGameText e) { return InstallGameTextFor(language, e); };
  return in;
}

// The two decimal separators come from the table passed in, so English and German figures can be
// formatted side by side in one process.
TEST(InstallModel, Figures) {
  EXPECT_EQ(FormatGigabytes(English(), kInstallSpaceNeeded), "4.3");
  EXPECT_EQ(FormatGigabytes(StringTable(kLanguageGerman), kInstallSpaceNeeded), "4,3");
  EXPECT_EQ(FormatGigabytes(English(), 0), "0.0");

  // The time left is the remaining bytes over the speed, rounded to the nearest second: 4000 /
  // 1.0001 is 3999.6 s and shows as 66:40. A speed must exceed 1 byte a second to count. Minutes
  // are never carried into hours: 599000 s is 9983 minutes and 20 seconds.
  struct Case {
    uint64_t done, total;
    double speed;
    const char* text;
  } times[] = {
      {0, 4000, 1.0, "\xE2\x80\x94"},     // 1 byte a second is unknown
      {0, 4000, 0.5, "\xE2\x80\x94"},
      {4000, 4000, 100.0, "\xE2\x80\x94"},  // nothing left
      {0, 4000, 1.0001, "66:40"},
      {0, 4000000, 1000.0, "66:40"},
      {0, 599000000, 1000.0, "9983:20"},  // minutes beyond 99
      {10, 100, 2.0, "00:45"},
  };
  for (const Case& c : times) EXPECT_EQ(TimeLeftText(c.done, c.total, c.speed), c.text) << c.done << "/" << c.total;

  // The percentage is cut, not rounded: 995 of 1000 is 99.5 and gives 99. Until the extraction has
  // finished it stays at 99 even with every byte written, and once finished it is 100 even for a
  // total of 0, which must not be divided by.
  struct Pct {
    uint64_t done, total;
    bool finished;
    int percent;
  } pcts[] = {{995, 1000, false, 99}, {1000, 1000, false, 99}, {0, 0, false, 0},
              {500, 1000, false, 50}, {0, 0, true, 100},        {3, 1000, false, 0}};
  for (const Pct& p : pcts) EXPECT_EQ(ExtractionPercent(p.done, p.total, p.finished), p.percent) << p.done;
}

// Texts by id from the table, filled as the page fills them.
std::string T(int id) { return English()[id]; }
// Expected texts are looked up by the same ids the page should use, so rewording a table entry
// leaves these tests passing, while a wrong id or argument fails them.
std::string F(int id, const char* a, const char* b = "") { return FormatText(English()[id], 1023, a, b); }

TEST(InstallModel, ProblemPanelByVerdict) {
  // Three verdicts share title 278 and differ in the game line alone. The numbers there are padded
  // to eight upper-case hex digits: 0xABCD becomes 0000ABCD.
  struct Case {
    IsoVerdict verdict;
    std::string title, text, game;
  } cases[] = {
      {IsoVerdict::Unreadable, T(282), T(283), T(286)},
      {IsoVerdict::NotXboxImage, T(278), F(279, kGameTitle), T(286)},
      {IsoVerdict::NoDefaultXex, T(278), F(279, kGameTitle), T(287)},
      {IsoVerdict::OtherGame, T(278), F(279, kGameTitle), "Title ID 0000ABCD"},
      {IsoVerdict::OtherVersion, T(280), F(281, kGameTitle, "USA"), "Fretstar: Velvetine (CRC 00C0FFEE)"},
  };
  for (const Case& c : cases) {
    InstallPageState st;
    st.install_step = InstallStep::IsoFile;
    IsoCheck check;
    check.verdict = c.verdict;
    check.image_path = "/images/some game.iso";
    // Both numbers are set for every verdict, so the view has to choose by verdict: the title ID
    // for another game, the CRC for another version, neither for the rest.
    check.title_id = 0xABCD;
    check.crc = 0xC0FFEE;
    st.iso_check = check;
    const InstallView v = BuildInstallView(st, Inputs());
    SCOPED_TRACE(static_cast<int>(c.verdict));
    EXPECT_TRUE(v.problem);
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(v.problem_title, c.title);
    EXPECT_EQ(v.problem_text, c.text);
    EXPECT_EQ(v.problem_game, c.game);
    EXPECT_EQ(v.problem_file, "some game.iso");
  }
}

TEST(InstallModel, ImageStepSituations) {
  InstallPageState st;
  st.install_step = InstallStep::IsoFile;
  st.checked_iso_name = "mine.iso";
  // Checking: the result row names the file being checked, whatever result
  // an earlier check left.
  InstallInputs in = Inputs();
  in.checking = true;
  InstallView v = BuildInstallView(st, in);
  EXPECT_TRUE(v.checking);
  EXPECT_FALSE(v.valid || v.problem);
  EXPECT_EQ(v.result_name, "mine.iso");
  EXPECT_EQ(v.result_line, T(273));

  IsoCheck ok;
  ok.verdict = IsoVerdict::Ok;
  ok.image_path = "/images/Game (USA).iso";
  ok.image_size = 7838315315ull;  // 7.3 GiB
  st.iso_check = ok;
  st.install_notice = "Not enough";
  // The fresh inputs are no longer checking, so the stored result shows. Its name is taken from
  // image_path, although checked_iso_name still says mine.iso.
  v = BuildInstallView(st, Inputs());
  EXPECT_TRUE(v.valid);
  EXPECT_EQ(v.result_name, "Game (USA).iso");
  EXPECT_EQ(v.result_line, T(274) + " \xC2\xB7 " + F(275, kGameTitle, "USA") + " \xC2\xB7 7.3 GB");
  EXPECT_EQ(v.notice, "Not enough");
}

TEST(InstallModel, WelcomeRowsAndGameTexts) {
  InstallPageState st;
  InstallInputs in = Inputs();
  in.free_space = 3328599654ull;  // 3.1 GiB: short
  InstallView v = BuildInstallView(st, in);
  EXPECT_EQ(v.title, "Welcome backstage");
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[0].value, F(263, kGameTitle));
  EXPECT_EQ(v.rows[1].value, F(265, kGameProgramName));
  EXPECT_EQ(v.rows[2].value, F(267, "4.3", "3.1"));
  const ui::Colour short_colour = v.rows[2].colour;
  EXPECT_NE(short_colour, v.rows[0].colour);
  // Exactly the needed space is enough: the row returns to the ordinary colour of the first row.
  in.free_space = kInstallSpaceNeeded;
  EXPECT_EQ(BuildInstallView(st, in).rows[2].colour, v.rows[0].colour);
  in.free_space = 0;  // unknown shows as short
  EXPECT_EQ(BuildInstallView(st, in).rows[2].colour, short_colour);

  // Every language has the game's own entries.
  InstallInputs german = Inputs(kLanguageGerman);
  EXPECT_EQ(BuildInstallView(st, german).title, "Willkommen backstage");
  st.install_step = InstallStep::Ready;
  EXPECT_EQ(BuildInstallView(st, Inputs()).title, "The stage is yours!");
  // The Ready title came from the game's texts just above; with this source it has to come from
  // the shared table, entry 302.
  in.game_text = [](InstallGameText) { return ""; };
  st.install_step = InstallStep::Ready;
  EXPECT_EQ(BuildInstallView(st, in).title, T(302));
}

TEST(InstallModel, InstallationStates) {
  // The running titles are the game's own wording, the other two come from the shared table. The
  // failed case's right text is not compared, since that state is checked by its message instead.
  struct Case {
    IsoExtraction::State state;
    uint64_t done, total;
    std::string title;
    const char* percent;
    std::string right;
    const char* current;
  } cases[] = {
      {IsoExtraction::State::Running, 995, 1000, "Tuning up the stage", "99 %", F(295, "00:03"), "media/a.bik"},
      {IsoExtraction::State::Done, 1000, 1000, T(293), "100 %", T(515), "\xE2\x80\x94"},
      {IsoExtraction::State::Failed, 500, 1000, T(300), "50 %", "", "media/a.bik"},
      {IsoExtraction::State::Running, 0, 0, "Tuning up the stage", "0 %", F(295, "\xE2\x80\x94"), "media/a.bik"},
  };
  for (const Case& c : cases) {
    InstallPageState st;
    st.install_step = InstallStep::Installation;
    // 5 / 1.6 is 3.125 s, which rounds down to 00:03. The case without a total gets speed 0 and so
    // the placeholder for an unknown time.
    st.extract_speed = c.total ? 1.6 : 0;  // 5 bytes left: 3 s
    InstallInputs in = Inputs();
    in.extraction.state = c.state;
    in.extraction.done = c.done;
    in.extraction.total = c.total;
    in.extraction.current_file = c.state == IsoExtraction::State::Done ? "" : "media/a.bik";
    // The failure's path and message are filled in for every state, but only the failed one is
    // expected to show them.
    in.extraction.failed_path = "/games/assets/media/a.bik";
    in.extraction.message = "No space left on device";
    const InstallView v = BuildInstallView(st, in);
    SCOPED_TRACE(c.title.c_str());
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.percent_text, c.percent);
    if (c.state == IsoExtraction::State::Failed) {
      EXPECT_EQ(v.text, F(301, "/games/assets/media/a.bik", "No space left on device"));
      // A default page state stands on the Welcome step, which supplies the ordinary title colour
      // to compare with.
      EXPECT_NE(v.title_colour, BuildInstallView(InstallPageState(), Inputs()).title_colour);
    } else {
      EXPECT_EQ(v.right_text, c.right);
    }
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[0].value, c.current);
    EXPECT_EQ(v.rows[1].value, F(297, kGameTitle));
    // The bar's fraction is not cut as the percentage is: 995 of 1000 fills 0.995 beside the text
    // 99 %. A total of 0 gives 0 rather than a division by zero.
    EXPECT_FLOAT_EQ(v.fraction, c.state == IsoExtraction::State::Done ? 1.0f : c.total ? float(c.done) / c.total : 0);
  }
}

TEST(InstallModel, DialogCallbackKeepsTheFirstPath) {
  auto record = std::make_shared<DialogResult>();
  const char* two[] = {"/a/first.iso", "/a/second.iso", nullptr};
  // The callback takes ownership of the heap-allocated shared_ptr and deletes it, so every call
  // needs a new one; passing the same pointer twice would free it twice.
  IsoFileChosen(new std::shared_ptr<DialogResult>(record), two, 0);
  ASSERT_TRUE(record->path);
  EXPECT_EQ(*record->path, "/a/first.iso");
  // A cancel (empty list) stores nothing, a failure (no list: no chooser on
  // this desktop) an empty path, for the step to say how else; both free the
  // user data, and a late answer still finds the record alive.
  record->path.reset();
  const char* none[] = {nullptr};
  IsoFileChosen(new std::shared_ptr<DialogResult>(record), none, -1);
  EXPECT_FALSE(record->path);
  IsoFileChosen(new std::shared_ptr<DialogResult>(record), nullptr, -1);
  ASSERT_TRUE(record->path);
  EXPECT_EQ(*record->path, "");
  // Once record is reset, this copy is the record's last owner, as when the page has gone before
  // the dialog answers.
  auto* late = new std::shared_ptr<DialogResult>(record);
  std::weak_ptr<DialogResult> watch = record;
  record.reset();
  IsoFileChosen(late, two, 0);
  // The record dies only if all four calls deleted their copies; a leak in any earlier call would
  // keep it alive and fail here too.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace launcher
