/*
 * Tests how the store keeps what it knows of games: the game.toml text, the icon and the
 * achievement list, in a folder named by the title's eight hex digits. Each test works in its own
 * scratch folder, writes through Store or plants files by hand where odd input is wanted, then
 * looks at the files or at what ReadGames returns. File times are moved by whole hours to decide
 * what counts as newer or rewritten, so no test waits for the clock.
 */
#include <thread>

#include "profile_store/games.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

TEST(GamesTest, GameFileGoldenBytesAndReadBack) {
  ScratchDir dir;
  Store s;
  s.root = dir.path();
  GameEntry e;
  e.title = 0x5D3A0C72;
  e.name = "Fretstar: Velvetine";
  e.accent = 0xE0A93B;
  e.icon = "<path d='M12 21c-4-4-8-9-8-13'/>";
  // Backslashes and quotes in the path check the escaping: each appears in the file with a
  // backslash before it.
  e.launcher = "C:\\Games\\FS \"V\"\\FS Velvetine Launcher.exe";
  e.version = "0.1.0";
  e.seen = 1766000000;
  ASSERT_TRUE(s.SaveGame(e));
  const fs::path file = dir / "games" / "5D3A0C72" / "game.toml";
  // The text is compared whole, so key order and the comment line count too. accent is stored in
  // decimal: 0xE0 * 65536 + 0xA9 * 256 + 0x3B = 14723387.
  EXPECT_EQ(ReadText(file),
            "# A game whose launcher ran: what the other launchers show of it.\n"
            "name = \"Fretstar: Velvetine\"\n"
            "accent = 14723387\n"
            "icon = \"<path d='M12 21c-4-4-8-9-8-13'/>\"\n"
            "launcher = \"C:\\\\Games\\\\FS \\\"V\\\"\\\\FS Velvetine Launcher.exe\"\n"
            "version = \"0.1.0\"\n"
            "seen = 1766000000\n");
  ExpectTomlReadsAs(file, {{"name", e.name},
                           {"accent", 14723387},
                           {"icon", e.icon},
                           {"launcher", e.launcher.string()},
                           {"version", "0.1.0"},
                           {"seen", 1766000000}});
  const auto games = ReadGames(dir.path());
  ASSERT_EQ(games.size(), 1u);
  // The title is not a key in the file; it comes from the folder name.
  EXPECT_EQ(games[0].title, 0x5D3A0C72u);
  EXPECT_EQ(games[0].launcher, e.launcher);
  EXPECT_EQ(games[0].accent, 0xE0A93Bu);
  EXPECT_EQ(games[0].folder, dir / "games" / "5D3A0C72");
  EXPECT_TRUE(games[0].icon_file.empty());
}

TEST(GamesTest, ReadGamesRules) {
  ScratchDir dir;
  const fs::path g = dir / "games";
  WriteText(g / "5D3A0C72" / "game.toml", "name = \"A\"\naccent = -1\n");
  WriteText(g / "5D3A0C72" / "icon.png", "png");
  WriteText(g / "5D3A0C72A" / "game.toml", "name = \"nine digits\"\n");
  // Title 0 is read back although SaveGame refuses to write it; 2.0 is accepted as the integer 2.
  WriteText(g / "00000000" / "game.toml", "name = \"zero\"\nseen = 2.0\n");
  fs::create_directories(g / "00000000" / "icon.png");  // a folder is no icon
  // Invalid TOML drops the game, as do a nine-digit folder name and a plain file in place of a
  // folder; that leaves two of the five entries.
  WriteText(g / "ABCDEF01" / "game.toml", "name = = x\n");
  WriteText(g / "12345678", "plain file");
  auto games = ReadGames(dir.path());
  // Sorted here so the checks do not depend on the order ReadGames returns.
  std::sort(games.begin(), games.end(), [](auto& a, auto& b) { return a.title < b.title; });
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].title, 0u);
  EXPECT_EQ(games[0].seen, 2);
  EXPECT_TRUE(games[0].icon_file.empty());
  EXPECT_EQ(games[1].title, 0x5D3A0C72u);
  // -1 comes back as its 32-bit pattern rather than being refused.
  EXPECT_EQ(games[1].accent, 0xFFFFFFFFu);
  EXPECT_EQ(games[1].seen, 0);
  EXPECT_EQ(games[1].icon_file, g / "5D3A0C72" / "icon.png");
  EXPECT_TRUE(ReadGames(dir / "none").empty());
  EXPECT_TRUE(ReadGames({}).empty());
}

TEST(GamesTest, IconWrittenOnlyWhenChanged) {
  ScratchDir dir;
  Store s;
  s.root = dir.path();
  const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0, 1, 2};
  const fs::path icon = dir / "games" / "5D3A0C72" / "icon.png";
  ASSERT_TRUE(s.SaveGameIcon(0x5D3A0C72, png));
  const auto ino_before = fs::last_write_time(icon);
  // Set an hour back, so a rewrite would show even where file times are coarse.
  fs::last_write_time(icon, ino_before - std::chrono::hours(1));
  const auto marked = fs::last_write_time(icon);
  ASSERT_TRUE(s.SaveGameIcon(0x5D3A0C72, png));
  EXPECT_EQ(fs::last_write_time(icon), marked);  // not rewritten
  const std::vector<uint8_t> other{1, 2, 3};
  ASSERT_TRUE(s.SaveGameIcon(0x5D3A0C72, other));
  EXPECT_EQ(ReadText(icon), std::string("\x01\x02\x03"));

  EXPECT_FALSE(s.SaveGameIcon(0x5D3A0C72, {}));
  EXPECT_FALSE(s.SaveGameIcon(0, png));
  GameEntry zero;
  EXPECT_FALSE(s.SaveGame(zero));
  Store ro = s;
  ro.read_only = true;
  GameEntry e;
  e.title = 1;
  EXPECT_FALSE(ro.SaveGame(e));
  EXPECT_FALSE(ro.SaveGameIcon(1, png));
  EXPECT_FALSE(ro.CopyAchievementList(1, dir.path()));
  // The refused calls for title 1 must not leave an empty folder behind either.
  EXPECT_FALSE(fs::exists(dir / "games" / "00000001"));
}

TEST(GamesTest, AchievementListCopiedWhenSourceIsNewer) {
  ScratchDir dir;
  Store s;
  s.root = dir / "store";
  const fs::path src_folder = dir / "ach";
  const fs::path src = src_folder / "5D3A0C72.info.toml";
  const fs::path copy = GameAchievementsFolder(s.root, 0x5D3A0C72) / "5D3A0C72.info.toml";
  EXPECT_EQ(GameAchievementsFolder(s.root, 0x5D3A0C72), s.root / "games" / "5D3A0C72" / "achievements");

  EXPECT_FALSE(s.CopyAchievementList(0x5D3A0C72, src_folder));  // no source
  WriteText(src, "v1");
  ASSERT_TRUE(s.CopyAchievementList(0x5D3A0C72, src_folder));
  EXPECT_EQ(ReadText(copy), "v1");

  // The copy is newer than the source: nothing is copied.
  WriteText(src, "v2");
  // The source now holds new text but an older time, which shows that the time decides and not the
  // content.
  fs::last_write_time(src, fs::last_write_time(copy) - std::chrono::hours(1));
  ASSERT_TRUE(s.CopyAchievementList(0x5D3A0C72, src_folder));
  EXPECT_EQ(ReadText(copy), "v1");
  // The source is touched later: copied.
  fs::last_write_time(src, fs::last_write_time(copy) + std::chrono::hours(1));
  ASSERT_TRUE(s.CopyAchievementList(0x5D3A0C72, src_folder));
  EXPECT_EQ(ReadText(copy), "v2");

  // A folder in place of the source is not copied.
  const fs::path folder_src = dir / "ach2";
  // The name is right but it is a folder, so existence alone is not enough.
  fs::create_directories(folder_src / "00000001.info.toml");
  EXPECT_FALSE(s.CopyAchievementList(1, folder_src));
  // The target folder blocked: the copy fails, the old copy is kept.
  fs::last_write_time(src, fs::last_write_time(copy) + std::chrono::hours(2));
  // The folder must go before a plain file can take its name.
  fs::remove_all(copy.parent_path());
  BlockWithFile(copy.parent_path());
  EXPECT_FALSE(s.CopyAchievementList(0x5D3A0C72, src_folder));
}

}  // namespace
