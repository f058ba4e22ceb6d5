// The install page driven frame by frame through the page dispatcher: mouse
// clicks on its buttons, Escape and F as the back and secondary shortcuts,
// dropped files, the dialog's answers, a real disc image checked and
// extracted, and the extraction slowed or failed through its write seam.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <future>
#include <thread>
#include <unistd.h>

#include "../../content/tests/content_test_support.h"
#include "../pages/shell_fixture.h"
#include "launcher/pages/install_page.h"
#include "launcher/ui/frame_signature.h"
#include "strings/text_ids.h"
#include "test_support.h"

namespace launcher {
namespace {

constexpr int kKeyF = 9;

struct InstallFixture : testing::ShellFixture {
  explicit InstallFixture(const std::string& name) : ShellFixture(name) {
    app->install_pending = true;
    RegisterInstallPage(shell, *app, state);
    state.free_space = [this](const std::filesystem::path&) { return free_space; };
    state.open_file_dialog = [this] {
      ++dialogs;
      if (!dialog_answer.empty()) {
        const char* list[] = {dialog_answer.c_str(), nullptr};
        IsoFileChosen(new std::shared_ptr<DialogResult>(state.iso_file_choice), list, 0);
      }
    };
    state.load_achievements = [this] {
      ++achievement_reads;
      app->achievements_wanted = true;
    };
    state.profile_is_current = [this] { return profile_current; };
  }
  ~InstallFixture() { launcher::testing::SetExtractionWrite(nullptr); }

  // A click at a point of the page: press in one frame, release in the next.
  void Click(ImVec2 p) {
    harness.MouseAt(p);
    harness.MouseButton(true);
    Frame();
    harness.MouseButton(false);
    Frame();
    harness.MouseAt(ImVec2(-100, -100));
  }
  // The buttons at the bottom-left of the column (window 1280 x 760).
  void ClickPrimary() { Click(ImVec2(80, 640)); }
  template <typename Pred>
  bool FramesUntil(Pred pred, int limit = 3000) {
    for (int i = 0; i < limit; ++i) {
      if (pred()) return true;
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  InstallPageState state;
  uint64_t free_space = 0;
  int dialogs = 0;
  std::string dialog_answer;
  int achievement_reads = 0;
  bool profile_current = true;
};

// The fixture tool's image of a small game tree, checked against the
// CRC-32 of the fixture's own default.xex.
struct Image {
  std::filesystem::path path;
  uint32_t crc = 0;
};
Image BuildImage(const std::filesystem::path& folder) {
  Image img;
  img.path = folder / "Game (USA).iso";
  content_test::RunPython("xdvdfs.py", {"case", "ok", img.path.string()});
  img.crc = nlohmann::json::parse(content_test::ReadText(img.path.string() + ".json"))["xex_crc"].get<uint32_t>();
  return img;
}

TEST(InstallFlow, FirstRunFromWelcomeToPlay) {
  InstallFixture f("install_first_run");
  FSV_NEED_FONTS(f.harness);
  const Image img = BuildImage(testing::ScratchFolder("install_first_run_image"));
  const uint32_t crc = img.crc;
  f.state.check_image = [crc](const std::filesystem::path& p) { return CheckDiscImage(p, crc, nullptr); };
  f.dialog_answer = img.path.string();

  f.Frame();
  EXPECT_EQ(f.shell.install_step, 0);
  f.ClickPrimary();  // Start
  ASSERT_EQ(f.state.install_step, InstallStep::IsoFile);
  EXPECT_EQ(f.shell.install_step, 1);
  f.Tap(kKeyF);  // the secondary shortcut opens the dialog, which answers
  f.Frame();
  EXPECT_EQ(f.dialogs, 1);
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_check.has_value(); }));
  EXPECT_EQ(f.state.iso_check->verdict, IsoVerdict::Ok);
  EXPECT_EQ(f.state.checked_iso_name, "Game (USA).iso");
  EXPECT_EQ(f.shell.FooterHints().size(), 3u);  // extract, browse, back

  f.Click(ImVec2(80, 645));  // Extract and install (free space unknown: no test)
  ASSERT_EQ(f.state.install_step, InstallStep::Installation);
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_extraction.Progress().state == IsoExtraction::State::Done; }));
  f.Frames(3);
  EXPECT_EQ(f.achievement_reads, 1);  // once, however many frames
  EXPECT_TRUE(std::filesystem::exists(f.app->folder / "assets" / "default.xex"));
  f.ClickPrimary();  // Continue
  ASSERT_EQ(f.state.install_step, InstallStep::Ready);
  f.ClickPrimary();  // Play
  EXPECT_FALSE(f.app->install_pending);
  EXPECT_EQ(f.app->play_request, kRequestPlay);
  std::error_code ec;
  std::filesystem::remove_all(f.app->folder / "assets", ec);
}

// A player on the keyboard alone: the focus is given without its ring (the
// ring shows for a gamepad), and Enter, which the footer and the primary
// button's glyph name, presses each step's primary button. While the quit
// question is open, Enter is the question's.
TEST(InstallFlow, EnterAloneLeadsFromWelcomeToPlay) {
  InstallFixture f("install_enter");
  FSV_NEED_FONTS(f.harness);
  const Image img = BuildImage(testing::ScratchFolder("install_enter_image"));
  const uint32_t crc = img.crc;
  f.state.check_image = [crc](const std::filesystem::path& p) { return CheckDiscImage(p, crc, nullptr); };
  f.dialog_answer = img.path.string();
  auto enter = [&] {
    ASSERT_FALSE(ui::compat::NavCursorVisible());
    f.Tap(ui::compat::kKeyEnter);
    f.Frame();
  };

  f.Frames(2);
  enter();  // Start
  ASSERT_EQ(f.state.install_step, InstallStep::IsoFile);
  f.Frame();
  enter();  // Browse for file
  EXPECT_EQ(f.dialogs, 1);
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_check.has_value(); }));
  ASSERT_EQ(f.state.iso_check->verdict, IsoVerdict::Ok);
  f.Frame();
  enter();  // Extract and install
  EXPECT_EQ(f.dialogs, 1);
  ASSERT_EQ(f.state.install_step, InstallStep::Installation);
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_extraction.Progress().state == IsoExtraction::State::Done; }));
  f.Frame();
  enter();  // Continue
  ASSERT_EQ(f.state.install_step, InstallStep::Ready);
  f.Frame();
  enter();  // Play
  EXPECT_FALSE(f.app->install_pending);
  EXPECT_EQ(f.app->play_request, kRequestPlay);
  std::error_code ec;
  std::filesystem::remove_all(f.app->folder / "assets", ec);

  InstallFixture q("install_enter_quit");
  q.Frame();
  q.Tap(ui::compat::kKeyEscape);  // the quit question
  q.Frames(2);
  q.Tap(ui::compat::kKeyEnter);
  q.Frame();
  EXPECT_EQ(q.state.install_step, InstallStep::Welcome);
}

// An idle Welcome step on a busy disk: the free space is read at most every
// interval, and the picture (its signature, which decides whether a frame is
// presented) changes only when the figure it shows does.
TEST(InstallFlow, WelcomeRedrawsOnlyWhenTheShownFreeSpaceChanges) {
  InstallFixture f("install_free_space");
  FSV_NEED_FONTS(f.harness);
  int64_t now = 1'000'000'000;
  int reads = 0;
  f.state.clock = [&] { return now; };
  f.state.free_space = [&](const std::filesystem::path&) {
    ++reads;
    return f.free_space;
  };
  f.free_space = uint64_t{20} << 30;
  const auto signature = [&] {
    f.Frame();
    return ui::FrameSignature(*ImGui::GetDrawData());
  };
  f.Frames(3);
  const uint64_t first = signature();
  EXPECT_EQ(reads, 1);
  for (int i = 0; i < 20; ++i) {
    f.free_space -= uint64_t{1} << 20;  // a megabyte written between frames
    EXPECT_EQ(signature(), first) << "frame " << i;
  }
  EXPECT_EQ(reads, 1) << "read once within the interval";
  now += kFreeSpaceReadInterval;
  EXPECT_EQ(signature(), first) << "read again: 20.0 GB all the same";
  EXPECT_EQ(reads, 2);
  f.free_space = uint64_t{12} << 30;
  EXPECT_EQ(signature(), first) << "a new figure waits for the next reading";
  now += kFreeSpaceReadInterval;
  EXPECT_NE(signature(), first) << "12.0 GB shows";
  EXPECT_EQ(reads, 3);
}

TEST(InstallFlow, NotEnoughSpaceKeepsTheStep) {
  InstallFixture f("install_space");
  FSV_NEED_FONTS(f.harness);
  IsoCheck ok;
  ok.verdict = IsoVerdict::Ok;
  ok.image_path = "/x/game.iso";
  ok.disc.total = 7838315315ull;  // 7.3 GiB of files
  f.state.check_image = [ok](const std::filesystem::path&) { return ok; };
  f.state.install_step = InstallStep::IsoFile;
  f.Frame();
  f.shell.drop_on_install("/x/game.iso");
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_check.has_value(); }));
  f.free_space = 3328599654ull;  // 3.1 GiB
  f.Click(ImVec2(80, 645));
  EXPECT_EQ(f.state.install_step, InstallStep::IsoFile);
  EXPECT_EQ(f.state.install_notice, FormatText(f.app->Text(text::kNotEnoughSpace), 1023, "7.4", "3.1"));
  EXPECT_EQ(f.state.iso_extraction.Progress().state, IsoExtraction::State::Idle);
  // A new check clears the notice.
  f.shell.drop_on_install("/x/game.iso");
  EXPECT_TRUE(f.state.install_notice.empty());
}

TEST(InstallFlow, ChecksWhileMovingBetweenSteps) {
  InstallFixture f("install_checks");
  FSV_NEED_FONTS(f.harness);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  f.state.check_image = [open](const std::filesystem::path& p) {
    open.wait();
    IsoCheck c;
    c.verdict = IsoVerdict::OtherGame;
    c.image_path = p;
    c.title_id = 0x41560817;
    return c;
  };
  f.state.install_step = InstallStep::IsoFile;
  f.Frame();
  // A drop on the Welcome step is not offered to the page.
  EXPECT_TRUE(f.shell.install_wants_image());
  f.shell.drop_on_install("/x/first.iso");
  f.shell.drop_on_install("/x/second.iso");  // ignored while the first is checked
  EXPECT_EQ(f.state.checked_iso_name, "first.iso");
  f.Tap(kKeyF);
  f.Frame();
  EXPECT_EQ(f.dialogs, 0);  // no dialog while checking
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_EQ(f.state.install_step, InstallStep::Welcome);
  EXPECT_FALSE(f.shell.install_wants_image());
  gate.set_value();
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_check.has_value(); }));
  EXPECT_EQ(f.state.iso_check->image_path, "/x/first.iso");

  // A dialog answer that arrives off the image step is dropped.
  f.dialog_answer = "/x/late.iso";
  f.state.open_file_dialog();
  f.Frame();
  EXPECT_EQ(f.state.checked_iso_name, "first.iso");

  f.ClickPrimary();  // Start again: the problem result is still there
  ASSERT_EQ(f.state.install_step, InstallStep::IsoFile);
  f.Frame();
  const std::vector<Hint> hints = f.shell.FooterHints();
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_STREQ(hints[0].label, f.app->Text(text::kChooseAnotherFile));
  f.Tap(kKeyF);  // "Choose another file"
  f.Frame();
  EXPECT_EQ(f.dialogs, 2);
}

TEST(InstallFlow, CancelAndFailureReturnToTheImage) {
  InstallFixture f("install_cancel");
  FSV_NEED_FONTS(f.harness);
  const Image img = BuildImage(testing::ScratchFolder("install_cancel_image"));
  const uint32_t crc = img.crc;
  f.state.check_image = [crc](const std::filesystem::path& p) { return CheckDiscImage(p, crc, nullptr); };
  f.state.install_step = InstallStep::IsoFile;
  f.Frame();
  f.shell.drop_on_install(img.path.string());
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_check.has_value(); }));
  ASSERT_EQ(f.state.iso_check->verdict, IsoVerdict::Ok);

  // Slow writes: the extraction is still running when Escape comes.
  launcher::testing::SetExtractionWrite([](int fd, const void* data, size_t size) -> ssize_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return ::write(fd, data, size);
  });
  f.Click(ImVec2(80, 645));
  ASSERT_EQ(f.state.install_step, InstallStep::Installation);
  EXPECT_EQ(f.state.iso_extraction.Progress().state, IsoExtraction::State::Running);
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_EQ(f.state.install_step, InstallStep::IsoFile);
  EXPECT_EQ(f.state.iso_extraction.Progress().state, IsoExtraction::State::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(f.app->folder / "assets" / "default.xex"));
  ASSERT_TRUE(f.state.iso_check);
  EXPECT_EQ(f.state.iso_check->verdict, IsoVerdict::Ok);

  // A failed write: the failure shows and Back returns to the image.
  launcher::testing::SetExtractionWrite([](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  f.Click(ImVec2(80, 645));
  ASSERT_EQ(f.state.install_step, InstallStep::Installation);
  ASSERT_TRUE(f.FramesUntil([&] { return f.state.iso_extraction.Progress().state == IsoExtraction::State::Failed; }));
  f.Frame();
  EXPECT_EQ(f.shell.FooterHints().size(), 1u);
  EXPECT_EQ(f.achievement_reads, 0);
  f.ClickPrimary();  // Back
  EXPECT_EQ(f.state.install_step, InstallStep::IsoFile);
}

TEST(InstallFlow, ReadyStepEndings) {
  {
    InstallFixture f("install_ready_play");
    FSV_NEED_FONTS(f.harness);
    f.profile_current = false;
    f.state.install_step = InstallStep::Ready;
    f.Frame();
    f.ClickPrimary();
    EXPECT_FALSE(f.app->install_pending);
    EXPECT_EQ(f.app->play_request, kRequestNone);  // no profile: no play
  }
  {
    InstallFixture f("install_ready_review");
    FSV_NEED_FONTS(f.harness);
    f.state.install_step = InstallStep::Ready;
    f.Frame();
    f.Tap(kKeyF);
    f.Frame();
    EXPECT_FALSE(f.app->install_pending);
    EXPECT_EQ(f.app->page, 8);
    EXPECT_EQ(f.app->play_request, kRequestNone);
  }
  {
    // Escape on Welcome asks whether to quit.
    InstallFixture f("install_welcome_quit");
    FSV_NEED_FONTS(f.harness);
    f.Frame();
    f.Tap(ui::compat::kKeyEscape);
    f.Frame();
    EXPECT_TRUE(f.shell.confirm.open);
    EXPECT_EQ(f.shell.confirm.title, f.app->Text(text::kQuitLauncherTitle));
  }
}

}  // namespace
}  // namespace launcher
