// A launcher folder with the game's data, a profile store of the test's own,
// the application object with the page shell and the profile pages
// registered, on the headless Dear ImGui of the toolkit's tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "../profiles/app_fixture.h"
#include "../ui/harness.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_store/store.h"

namespace launcher_test {
using namespace launcher;

struct ProfilePagesTest : AppProfilesFixture {
  void Start(int profiles, int32_t language = kLanguageEnglish) {
    // Deleted profiles go to a trash of the test's own.
    if (const char* old = std::getenv("XDG_DATA_HOME"); old && !saved_data_home) saved_data_home = std::string(old);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    for (int i = 0; i < profiles; ++i) CreateProfile(std::string("P") + std::to_string(i));
    harness = std::make_unique<launcher::testing::Harness>(1280, 760);
    MakeApp(language);
    shell = std::make_unique<PageShell>(*app);
    state = std::make_unique<ProfilePagesState>();
    RegisterProfilePages(*shell, *app, *state);
  }
  void TearDown() override {
    state.reset();
    shell.reset();
    app.reset();
    harness.reset();
    SetPhotoDialogForTests(nullptr);
    if (saved_data_home)
      ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    AppProfilesFixture::TearDown();
  }
  void Frame() {
    harness->Frame(
        [&] {
          shell->Frame(1280, 760);
          ProfilesWindow(*app, *shell, *state, 1280, 760);
        },
        false);
  }
  profile_store::Store Disk() { return profile_store::ReadStoreAt(root); }
  fs::path Picture(const std::string& name, bool valid) {
    const fs::path p = base / name;
    if (valid) {
      Image img;
      img.width = 40;
      img.height = 20;
      img.pixels.assign(40 * 20 * 4, 200);
      EXPECT_TRUE(SavePng(p, img));
    } else {
      WriteText(p, "not a picture");
    }
    return p;
  }
  // Lets the photo dialog answer `path` at once (empty: cancelled).
  void DialogAnswers(const std::string& path) {
    SetPhotoDialogForTests([this, path](void* context) {
      ++dialogs;
      const char* list[2] = {path.c_str(), nullptr};
      OnPhotoChosen(context, path.empty() ? nullptr : list, 0);
    });
  }

  std::unique_ptr<launcher::testing::Harness> harness;
  std::unique_ptr<PageShell> shell;
  std::unique_ptr<ProfilePagesState> state;
  int dialogs = 0;
  std::optional<std::string> saved_data_home;
};

}  // namespace launcher_test
