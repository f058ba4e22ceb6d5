// A launcher folder with the game's data present (so the application object
// reads the profiles at once) and a profile store of its own, named through
// TAMBERLOW_RECOMPS_DIR. Each fixture gets fresh folders: the user-data
// folder is decided once per launcher folder for the life of the process.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/app.h"
#include "launcher/log.h"
#include "profile_store/clock.h"
#include "profile_store/store.h"

namespace launcher_test {
namespace fs = std::filesystem;

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& p) {
  std::string s;
  fsv::ReadFileWhole(p, s);
  return s;
}

// A regular file where a folder must go: writes below it fail, also as root.
inline void BlockWithFile(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  WriteText(p, "in the way\n");
}

struct AppProfilesFixture : ::testing::Test {
  void SetUp() override {
    folder = base / "launcher";
    root = base / "store";
    fs::create_directories(folder / "assets");
    WriteText(folder / "assets" / "default.xex", "xex");
    ::setenv("TAMBERLOW_RECOMPS_DIR", root.c_str(), 1);
    user_data = folder / "userdata";
  }
  void TearDown() override {
    app.reset();
    launcher::SetInterruptClockForTesting(nullptr);
    ::unsetenv("TAMBERLOW_RECOMPS_DIR");
    if (log_open) launcher::CloseLogForTests();
  }
  // The launcher's log of this test, from now on; LogText() reads it.
  void CaptureLog() {
    launcher::CloseLogForTests();
    launcher::InitLog(base / "log");
    log_open = true;
  }
  std::string LogText() const {
    std::string text;
    fsv::ReadFileWhole(launcher::LogFilePath(), text);
    return text;
  }

  launcher::Options MakeOptions() {
    launcher::Options o;
    o.launcher_check_updates = false;  // never reach the network
    o.path = folder / "fsvelvetine_options.toml";
    return o;
  }
  launcher::App& MakeApp(int32_t language = launcher::kLanguageEnglish) {
    app.reset();
    app = std::make_unique<launcher::App>(MakeOptions(), language, "launcher");
    return *app;
  }
  // A store with one profile, current; returns its folder.
  fs::path CreateProfile(const std::string& name = "Ada") {
    profile_store::Store store = profile_store::ReadStore();
    profile_store::Profile* p = store.CreateProfile(name, "fox", 0, "3.35.1");
    EXPECT_NE(p, nullptr);
    return p ? p->folder : fs::path();
  }
  void MakeStoreReadOnly() {
    std::string text = ReadText(root / "store.toml");
    const auto at = text.find("schema = 1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, "schema = 2");
    WriteText(root / "store.toml", text);
  }
  // Polls the application object's tasks until `done` holds (at most ~10 s).
  template <class F>
  bool PollUntil(F done) {
    for (int i = 0; i < 1000; ++i) {
      app->PollTasks();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const fsvtest::TempFolder temp{"fsv-app-profiles"};
  const fs::path base = temp.path();
  fs::path folder, root, user_data;
  std::unique_ptr<launcher::App> app;
  bool log_open = false;
};

// An achievement list of two achievements for the title, in the folder.
inline void WriteAchievementList(const fs::path& achievements_folder) {
  WriteText(achievements_folder / "5D3A0C72.info.toml",
            "default_language = \"en\"\n"
            "[[achievements]]\nid = 1\ngamerscore = 10\nflags = 8\nlabel = { en = \"First\", de = \"Erste\" }\n"
            "[[achievements]]\nid = 2\ngamerscore = 20\nflags = 8\nlabel = { en = \"Second\" }\n");
}

}  // namespace launcher_test
