// The launcher's pages walked as a player sees them: a launcher folder with
// the game's data, a profile store with two profiles, an achievement list
// with icons and play time, the real application object drawn in a real
// window; each page state in the five languages at three window sizes,
// every frame's layout checked (layout_check.h) and its screenshot kept
// under the build folder's test-artifacts/launcher/.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../pages/layout_check.h"
#include "../pages/screen_fixture.h"
#include "../ui/harness.h"
#include "launcher/app.h"
#include "launcher/controllers.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/settings_system_rows.h"
#include "launcher/pictures.h"
#include "launcher/ui/layout_record.h"
#include "profile_store/play_time.h"
#include "profile_store/store.h"

namespace launcher::testing {

namespace fs = std::filesystem;

struct WalkSize {
  int w, h;
};
inline constexpr WalkSize kWalkSizes[] = {{1000, 600}, {1280, 760}, {1920, 1080}};

struct WalkLanguage {
  int32_t id;
  const char* code;
};
inline constexpr WalkLanguage kWalkLanguages[] = {{kLanguageEnglish, "en"},
                                                  {kLanguageGerman, "de"},
                                                  {kLanguageFrench, "fr"},
                                                  {kLanguageSpanish, "es"},
                                                  {kLanguageItalian, "it"}};

// One state of a page: how to bring a fresh application object there, and
// what to do before each frame (a held key, a pointer); both may be empty.
struct PageState {
  const char* name;
  std::function<void(App&)> setup;
  std::function<void(App&, int frame)> before_frame;
  int frames = 4;

};

inline void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Achievement names and descriptions as long as the game's own.
inline std::string AchievementListText(int count) {
  static const char* const kNames[] = {"Opening Act",        "Encore Performance",  "Velvet Hammer",
                                       "Crowd Surfer",       "Full Combo Fanatic",  "Whammy Wizard",
                                       "Backstage Pass",     "Feedback Loop",       "Platinum Record",
                                       "Midnight Rehearsal", "One-Take Wonder",     "Flarecharge Frenzy"};
  std::ostringstream out;
  out << "default_language = \"en\"\n";
  for (int i = 1; i <= count; ++i) {
    out << "[[achievements]]\nid = " << i << "\ngamerscore = " << (i % 3 == 0 ? 50 : 20) << "\n"
        << "flags = " << (i % 5 == 0 ? 0 : 8) << "\n"
        << "icon = \"icons/" << i << ".png\"\n"
        << "label = { en = \"" << kNames[(i - 1) % 12] << (i > 12 ? " II" : "") << "\" }\n"
        << "description = { en = \"Finish the setlist of the " << kNames[(i - 1) % 12]
        << " venue on Hard or above without failing a song.\" }\n"
        << "unachieved_description = { en = \"Finish a setlist on Hard without failing.\" }\n";
  }
  return out.str();
}

class PageWalk {
 public:
  PageWalk() {
    static std::atomic<int> counter{0};
    base_ = fs::temp_directory_path() / ("fsv_walk_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(base_);
    folder_ = base_ / "launcher";
    fs::create_directories(folder_ / "assets");
    WriteFile(folder_ / "assets" / "default.xex", "xex");
    ::setenv("TAMBERLOW_RECOMPS_DIR", (base_ / "store").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    // Two profiles, the second current, with a week of play.
    profile_store::Store store = profile_store::ReadStore();
    store.CreateProfile("Maximiliane", "fox", 3, "3.35.1");
    profile_store::Profile* p = store.CreateProfile("Josefina Grünwald", "owl", 1, "3.35.1");
    if (p) {
      store.ChangeProfile(p->id, [](profile_store::Profile& q) { q.motto = "Encore after encore, every night"; });
      p = store.Current();
    }
    if (p) {
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      for (int d = 0; d < 4; ++d) {
        const int64_t start = now - d * 86400 - 3 * 3600;
        profile_store::AddPlayTime(p->folder, kTitleId, start, start + 5400 + d * 600, true);
      }
      WriteFile(p->folder / "achievements" / "5D3A0C72.toml",
                "[unlocked.1]\nfiletime = 133500000000000000\n[unlocked.2]\nfiletime = 133510000000000000\n"
                "[unlocked.3]\nfiletime = 133520000000000000\n[unlocked.4]\nfiletime = 133530000000000000\n"
                "[unlocked.6]\nfiletime = 133540000000000000\n[unlocked.7]\nfiletime = 133550000000000000\n"
                "[unlocked.9]\nfiletime = 133560000000000000\n");
    }
    const fs::path list = folder_ / "userdata" / "achievements";
    WriteFile(list / "5D3A0C72.info.toml", AchievementListText(24));
    Image icon;
    icon.width = icon.height = 64;
    icon.pixels.resize(64 * 64 * 4);
    for (int i = 1; i <= 24; ++i) {
      for (size_t k = 0; k < icon.pixels.size(); k += 4) {
        icon.pixels[k] = static_cast<uint8_t>(40 + i * 8);
        icon.pixels[k + 1] = static_cast<uint8_t>(200 - i * 5);
        icon.pixels[k + 2] = static_cast<uint8_t>((k / 4) % 64 * 4);
        icon.pixels[k + 3] = 255;
      }
      fs::create_directories(list / "icons");
      SavePng(list / "icons" / (std::to_string(i) + ".png"), icon);
    }
    // Hundreds of screenshots: quick compression is enough for them.
    stbi_write_png_compression_level = 1;
    artifacts_ = fs::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
    fs::create_directories(artifacts_);
  }
  ~PageWalk() {
    ::unsetenv("TAMBERLOW_RECOMPS_DIR");
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  const fs::path& folder() const { return folder_; }

  // A fresh application object in the launcher folder, its reads done.
  std::unique_ptr<App> MakeApp(int32_t language) {
    Options options;
    options.path = folder_ / "fsvelvetine_options.toml";
    options.launcher_check_updates = false;
    MonitorInfo monitor;
    monitor.name = "Test";
    monitor.primary = true;
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.modes = {{1920, 1080}, {1280, 720}};
    options.monitors.push_back(monitor);
    auto app = std::make_unique<App>(std::move(options), language, "");
    app->update_url.clear();
    for (int i = 0; i < 1000 && (app->achievements_task.valid() || app->profile_games_read.valid()); ++i) {
      app->PollTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app->profiles_window_mode = 0;
    return app;
  }

  // Walks `states` in every language and size; every problem is a failure
  // naming the state, the language and the size.
  void Walk(const std::vector<PageState>& states) {
    auto fonts = FontFiles();
    ASSERT_NE(fonts, nullptr) << "the font files are not in " << FontFolder() << " (run tools/install_deps.sh)";
    Screen screen;
    ASSERT_TRUE(screen.Open(1280, 760)) << "no display: run the tests under xvfb-run (" << SDL_GetError() << ")";
    ASSERT_TRUE(screen.StartUi(*fonts));
    ui::SetAnimationsSettingForTests(0);
    SetAudioDevicesForTests([] { return std::vector<std::string>{"Speakers (High Definition Audio)", "Headset"}; },
                            [] { return uint64_t{1}; });
    for (const PageState& st : states) {
      for (const WalkLanguage& lang : kWalkLanguages) {
        // One application object per language, brought to the state once and
        // drawn at each size in turn, as a player resizing the window sees it.
        auto app = MakeApp(lang.id);
        if (st.setup) st.setup(*app);
        for (const WalkSize& sz : kWalkSizes) {
          const std::string name = std::string("launcher_layout_") + st.name + "_" + lang.code + "_" +
                                   std::to_string(sz.w) + "x" + std::to_string(sz.h);
          SCOPED_TRACE(name);
          screen.UseSize(sz.w, sz.h);
          ui::LayoutRecord record;
          Image shot;
          for (int frame = 0; frame < st.frames; ++frame) {
            if (st.before_frame) st.before_frame(*app, frame);
            const bool last = frame + 1 == st.frames;
            record.Clear();
            if (last) ui::RecordLayoutForTests(&record);
            shot = screen.Frame([&] { app->Frame(float(sz.w), float(sz.h)); }, last);
            ui::RecordLayoutForTests(nullptr);
          }
          LayoutFrame frame;
          frame.width = float(sz.w);
          frame.height = float(sz.h);
          frame.header = ui::Round(72 * ui::Scale());
          frame.footer = ui::Round(52 * ui::Scale());
          const std::string problems = LayoutProblems(record, frame);
          EXPECT_GT(record.texts.size(), 5u) << "the page drew too little";
          EXPECT_EQ(problems, "");
          if (!problems.empty() || lang.id == kLanguageEnglish || lang.id == kLanguageGerman) {
            EXPECT_TRUE(SavePng(artifacts_ / (name + ".png"), shot)) << name;
          }
        }
        app->WaitForTasks();
        app->ReleaseTextures();
      }
    }
    SetAudioDevicesForTests(nullptr, nullptr);
    ui::SetAnimationsSettingForTests(-1);
    screen.StopUi();
  }

 private:
  fs::path base_, folder_, artifacts_;
};

}  // namespace launcher::testing
