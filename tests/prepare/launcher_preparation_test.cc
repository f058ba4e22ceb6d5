// The pipeline preparation as the launcher runs it: the built main program in
// a folder of its own with the game's shader file, a pipeline list beside it
// and the player's storage; the launcher's check asks for a preparation, its
// page starts the program's preparation mode and follows it to the end, and
// the check then finds everything ready. The program runs on lavapipe with
// the validation layer, whose messages go to a file the test reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../launcher/tests/install_page/test_support.h"
#include "../../launcher/tests/pages/shell_fixture.h"
#include "../../native_x_renderer/tests/pipelines/pipelines_fixture.h"
#include "../../native_x_renderer/tests/pipelines/prepare_fixture.h"
#include "fsv_test/test_work.h"
#include "launcher/pages/pipelines_page.h"
#include "launcher/ui/layout_record.h"
#include "pipeline_list/game_shaders.h"
#include "pipeline_list/make_list.h"
#include "pipeline_list/pipeline_list.h"
#include "profile.h"
#include "strings/text_ids.h"
#include "vulkan_test/vulkan_test.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace nxr = native_x_renderer;
using Phase = PipelinePreparation::Phase;

const char* const kShaderFile = "DATA/FXFILES/MaterialLibrary.bin.xen";

std::string ReadAll(const fs::path& p) {
  std::string text;
  fsv::ReadFileWhole(p, text);
  return text;
}

// The process of `program` that runs the preparation mode; 0 when none.
pid_t PreparingProgram(const fs::path& program) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (ec || exe != program) continue;
    const std::string command = ReadAll(e.path() / "cmdline");
    if (command.find("--native_x_renderer_prepare_pipelines=") != std::string::npos)
      return static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return 0;
}

// The install folder as the launcher and the main program share it.
class LauncherPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    // The child's validation: the layer for every instance, its messages to
    // a file (the program's own log does not see them).
    settings_ = fsvtest::TestWork("prepare_e2e_layer");
    fs::create_directories(settings_);
    validation_log_ = settings_ / "validation.txt";
    fs::remove(validation_log_);
    std::ofstream(settings_ / "vk_layer_settings.txt")
        << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
        << "khronos_validation.report_flags = error,warn\n"
        << "khronos_validation.log_filename = " << validation_log_.string() << "\n";
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    ::setenv("VK_LAYER_SETTINGS_PATH", settings_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VK_INSTANCE_LAYERS");
    ::unsetenv("VK_LAYER_SETTINGS_PATH");
  }

  // The game's shader file, a list of the 54 keys played elsewhere beside
  // the program, and the player's own storage with one more key.
  void Install(const fs::path& folder) {
    // Unlinked first: a program of an earlier run may still be running.
    fs::remove(folder / "FSVelvetineRecomp");
    fs::copy_file(FSV_MAIN_PROGRAM, folder / "FSVelvetineRecomp");
    const fs::path assets = folder / "assets";
    fs::create_directories(assets / "DATA" / "FXFILES");
    nxr::test::WriteBytes(assets / "default.xex", {'X', 'E', 'X', '2'});
    std::vector<uint8_t> shaders;
    for (const auto& [name, program] : nxr::test::Programs()) {
      const auto container =
          nxr::test::Container(program.type == rex::graphics::ShaderType::kPixel ? 0 : 1, program.dwords);
      shaders.insert(shaders.end(), container.begin(), container.end());
    }
    nxr::test::WriteBytes(assets / kShaderFile, shaders);

    const fs::path played = folder / "played.pipelines";
    {
      nxr::PipelineStorage storage;
      ASSERT_TRUE(storage.Open(played, nullptr, nullptr, nullptr));
      nxr::test::StoreAll(storage, nxr::test::StateVariations());
      storage.Flush();
    }
    nxr::Profile profile;
    profile.title_id = kTitleId;
    static const char* const kFiles[] = {kShaderFile};
    profile.shader_files = kFiles;
    profile.shader_file_count = 1;
    nxr::GameShaders game;
    ASSERT_TRUE(game.Load(assets, profile));
    nxr::PipelineList list;
    nxr::MakeListStatistics statistics;
    ASSERT_TRUE(nxr::MakePipelineList(game, kTitleId, {played}, &list, &statistics));
    ASSERT_EQ(list.pipelines.size(), 54u);
    ASSERT_TRUE(nxr::WritePipelineList(list, PipelineListPath(folder)));
    fs::remove(played);

    fs::create_directories(PipelineCacheFolder(folder));
    nxr::PipelineStorage storage;
    ASSERT_TRUE(storage.Open(PipelineStoragePath(folder), nullptr, nullptr, nullptr));
    nxr::PipelineKey depth = nxr::test::BaseKey();
    depth.depth_format = Diligent::TEX_FORMAT_D24_UNORM_S8_UINT;
    depth.depth_test = 1;
    depth.depth_function = Diligent::COMPARISON_FUNC_LESS;
    nxr::test::StoreAll(storage, {nxr::test::Pipeline("flat", "plain", depth)});
    storage.Flush();
  }

  fs::path settings_;
  fs::path validation_log_;
};

TEST_F(LauncherPreparation, ThePageFollowsTheMainProgramToTheEndAndTheNextCheckFindsItReady) {
  // What an earlier run left goes before the launcher starts: the launcher's
  // own start-up probes its user-data folder on a worker, so clearing it
  // afterwards would race with that probe.
  const fs::path earlier = fsvtest::TestWork("launcher_pages_prepare_e2e");
  fs::remove_all(earlier / "userdata");
  fs::remove_all(earlier / "logs");
  testing::ShellFixture f("prepare_e2e");
  const fs::path folder = f.app->folder;
  ASSERT_EQ(folder, earlier);
  Install(folder);
  testing::LogCapture log("prepare_e2e");

  PipelinesPageState state;
  state.need_preparation = [](const fs::path& at) { return PipelinesNeedPreparation(at); };
  RegisterPipelinesPage(f.shell, *f.app, state);
  // The player's choice, in the options file the main program reads.
  f.app->options.native_x_renderer = true;
  f.app->SaveOptionsNow();
  f.Frames(2);  // the launcher's first frames (fonts made) before Play
  f.app->play_request = kRequestPlay;

  ASSERT_TRUE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_TRUE(log.Contains("pipelines: no preparation stamp yet")) << log.Text();
  ASSERT_TRUE(state.preparing_pipelines);

  // The program is held (stopped) as soon as it writes its first
  // "compiling" line, until the page has drawn that count: a run on a fast
  // machine may otherwise end between two of the job's polls of the
  // progress file. A watcher looks for the line while the UI thread draws.
  std::atomic<pid_t> held{0};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      if (ReadAll(PipelineProgressPath(folder)).starts_with("compiling ")) {
        const pid_t pid = PreparingProgram(folder / "FSVelvetineRecomp");
        if (pid && ::kill(pid, SIGSTOP) == 0) {
          held.store(pid);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // The page's frames until the job ends, noting every count the job had
  // and every text the page drew.
  std::vector<std::pair<uint64_t, uint64_t>> counts;
  ui::LayoutRecord record;
  ui::RecordLayoutForTests(&record);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool count_drawn = false;
  while (state.preparing_pipelines && std::chrono::steady_clock::now() < end) {
    const PipelinePreparation::Snapshot s = state.preparation.Progress();
    if (counts.empty() || counts.back() != std::make_pair(s.done, s.total)) counts.emplace_back(s.done, s.total);
    f.Frame();
    if (held.load() && s.total > 0 && !count_drawn) {
      count_drawn = true;
      ::kill(held.load(), SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  watching.store(false);
  watcher.join();
  if (!count_drawn && held.load()) ::kill(held.load(), SIGCONT);
  EXPECT_TRUE(count_drawn) << "the program was never seen compiling";
  ui::RecordLayoutForTests(nullptr);
  std::vector<std::string> drawn;
  for (const ui::DrawnText& t : record.texts) drawn.push_back(t.text);
  ASSERT_FALSE(state.preparing_pipelines) << "the preparation did not end";
  // Read before this process makes an instance of its own (the check's
  // driver probe), which would open the file anew.
  EXPECT_TRUE(fs::exists(validation_log_)) << "the validation layer ran in the program";
  EXPECT_EQ(ReadAll(validation_log_), "") << "validation messages of the program";
  EXPECT_TRUE(state.pipelines_just_prepared);
  EXPECT_EQ(f.app->play_request, kRequestPlay) << "the game starts once it is done";
  EXPECT_TRUE(log.Contains("pipelines: compiled after ")) << log.Text();

  // 4 translations and the list's 54 pipelines and the player's one: the
  // job's counts only grow, out of 59 once compiling began. (The last one,
  // "done 59 59", ends the page in the frame that reads it.)
  ASSERT_FALSE(counts.empty());
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_GE(counts[i].first, counts[i - 1].first);
    EXPECT_LE(counts[i].first, counts[i].second);
  }
  for (const auto& [done, total] : counts) EXPECT_TRUE(total == 0 || total == 59) << done << " of " << total;
  EXPECT_EQ(counts.back().second, 59u);
  // The page showed its explanation and the job's count of the 59.
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), f.app->Text(text::kShadersCompiledOnce)), drawn.end());
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const std::string& t) { return t.ends_with(" of 59"); }))
      << "no count drawn";

  const std::string program_log = ReadAll(folder / "logs" / "fsvelvetine.log");
  EXPECT_NE(program_log.find("prepare_pipelines: list " + PipelineListPath(folder).string() +
                             ": 4 of 4 shaders rebuilt from the game's files (0 not found, 0 with another hash), 4 "
                             "translations, 54 pipelines"),
            std::string::npos)
      << program_log;
  EXPECT_NE(program_log.find("prepare_pipelines: 4 translations and 55 pipelines made in "), std::string::npos)
      << program_log;
  EXPECT_NE(program_log.find(" ms (0 failed) with "), std::string::npos) << program_log;
  EXPECT_TRUE(fs::exists(PipelineCacheFolder(folder) / "5D3A0C72.vkcache"));
  const std::string stamp = ReadAll(PipelineStampPath(folder));
  EXPECT_NE(stamp.find(" FSVelvetineRecomp\n"), std::string::npos) << stamp;
  EXPECT_NE(stamp.find(" 5D3A0C72.pipelines.list\ndriver "), std::string::npos) << stamp;

  // Ready: the stamp matches the files and the driver the launcher sees.
  EXPECT_FALSE(PipelinesNeedPreparation(folder)) << log.Text();
  EXPECT_FALSE(PreparePipelinesBeforePlay(*f.app, state, "")) << "the start right after a preparation";
  EXPECT_FALSE(PreparePipelinesBeforePlay(*f.app, state, "")) << "the next start, checked";
  EXPECT_FALSE(state.preparing_pipelines);
}

}  // namespace
}  // namespace launcher
