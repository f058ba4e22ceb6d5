// The preparation job against stand-in prepare tools (shell scripts that
// write the progress file as the main program does), and the Play cycle
// through the check, the page and the game's start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../pages/shell_fixture.h"
#include "fsv_test/threads.h"
#include "launcher/pages/pipelines_page.h"
#include "test_support.h"

namespace launcher {
namespace {

using testing::LogCapture;
using testing::ScratchFolder;
using testing::WriteText;
using Phase = PipelinePreparation::Phase;

// A stand-in tool: `body` runs with w() writing one progress line whole.
std::filesystem::path WriteTool(const std::filesystem::path& folder, const std::string& body) {
  const std::filesystem::path tool = folder / "FSVelvetineRecomp";
  WriteText(tool,
            "#!/bin/sh\n"
            "for a in \"$@\"; do case \"$a\" in --native_x_renderer_prepare_pipelines=*) "
            "p=\"${a#--native_x_renderer_prepare_pipelines=}\";; esac; done\n"
            "printf '%s\\n' \"$@\" > \"$(pwd)/args.txt\"\n"
            "w() { printf '%s\\n' \"$1\" > \"$p.tmp\" && mv \"$p.tmp\" \"$p\"; }\n" +
                body + "\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  return tool;
}

struct Seen {
  Phase phase;
  std::vector<std::pair<uint64_t, uint64_t>> counts;  // distinct, in order
};

// Follows the job until it ends (at most `limit`), noting each new count.
Seen Follow(PipelinePreparation& job, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  Seen seen{Phase::Running, {}};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const PipelinePreparation::Snapshot s = job.Progress();
    if (seen.counts.empty() || seen.counts.back() != std::make_pair(s.done, s.total))
      seen.counts.emplace_back(s.done, s.total);
    if (s.phase != Phase::Running) {
      seen.phase = s.phase;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seen;
}

TEST(PipelineJob, FollowsTheToolToDone) {
  const auto folder = ScratchFolder("job_done");
  WriteTool(folder,
            "w 'starting 0 0'; sleep 0.5; w 'compiling 0 1200'; sleep 0.5; w 'compiling 600 1200'; sleep 0.5;"
            "w 'saving 1200 1200'; sleep 0.2; w 'done 1200 1200'; exit 3");
  LogCapture log("job_done");
  PipelinePreparation job;
  job.Start(folder, " --fullscreen \"--name=a b\"");
  EXPECT_EQ(job.Progress().phase, Phase::Running);
  const Seen seen = Follow(job);
  // Done with a non-zero exit code is still compiled.
  EXPECT_EQ(seen.phase, Phase::Compiled);
  std::vector<std::pair<uint64_t, uint64_t>> expect{{0, 0}, {0, 1200}, {600, 1200}, {1200, 1200}};
  EXPECT_EQ(seen.counts, expect);
  EXPECT_TRUE(log.Contains("pipelines: compiling them first: \"" + (folder / "FSVelvetineRecomp").string() +
                           "\" --fullscreen \"--name=a b\" \"--native_x_renderer_prepare_pipelines=" +
                           PipelineProgressPath(folder).string() + "\""))
      << log.Text();
  EXPECT_TRUE(log.Contains("pipelines: compiled after ")) << log.Text();
  std::string args;
  ASSERT_TRUE(fsv::ReadFileWhole(folder / "args.txt", args));
  EXPECT_EQ(args, "--fullscreen\n--name=a b\n--native_x_renderer_prepare_pipelines=" +
                      PipelineProgressPath(folder).string() + "\n");
  // The progress file is gone once the job has ended.
  EXPECT_FALSE(std::filesystem::exists(PipelineProgressPath(folder)));
  job.ClearResult();
  EXPECT_EQ(job.Progress().phase, Phase::Idle);
}

TEST(PipelineJob, Outcomes) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no tool at all
    Phase phase;
    const char* message;
    const char* log;
  } cases[] = {
      {"tool failed", "w 'starting 0 0'; sleep 0.15; w 'failed 0 0 no Vulkan device'; exit 1", Phase::Failed,
       "no Vulkan device", ": no Vulkan device"},
      {"older detail stays", "w 'compiling 1 2 first detail'; sleep 0.5; w 'done 2 2'", Phase::Compiled,
       "first detail", "compiled after"},
      {"ends without done", "w 'compiling 1 2'; sleep 0.15", Phase::Failed, "", "failed after"},
      {"crash", "w 'starting 0 0'; kill -SEGV $$", Phase::Failed, "", "failed after"},
      {"missing program", nullptr, Phase::Failed, "CreateProcess 2", "failed after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = ScratchFolder(std::string("job_outcome_") + std::to_string(&c - cases));
    if (c.body) WriteTool(folder, c.body);
    LogCapture log(std::string("job_outcome_") + std::to_string(&c - cases));
    PipelinePreparation job;
    job.Start(folder, "");
    const Seen seen = Follow(job);
    EXPECT_EQ(seen.phase, c.phase);
    EXPECT_EQ(job.Progress().message, c.message);
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
  }
}

TEST(PipelineJob, SkipAndTimeLimitEndTheChild) {
  const auto folder = ScratchFolder("job_skip");
  WriteTool(folder, "w 'starting 0 0'; sleep 30; w 'done 0 0'");
  LogCapture log("job_skip");
  PipelinePreparation job;
  job.Start(folder, "");
  // The skip comes while the tool runs: it has written its arguments.
  ASSERT_TRUE(fsvtest::WaitFor([&] { return std::filesystem::exists(folder / "args.txt"); }));
  const auto t0 = std::chrono::steady_clock::now();
  job.RequestSkip();
  const Seen seen = Follow(job);
  EXPECT_EQ(seen.phase, Phase::Skipped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(log.Contains("pipelines: skipped by the player after ")) << log.Text();

  // A second job in the same object joins the first and starts afresh, the
  // old progress file removed before the child starts.
  WriteText(PipelineProgressPath(folder), "done 9 9\n");
  job.time_limit = std::chrono::milliseconds(300);
  job.Start(folder, "");
  const Seen timed = Follow(job);
  EXPECT_EQ(timed.phase, Phase::Failed);  // last state "starting"
  EXPECT_EQ(timed.counts.front(), std::make_pair(uint64_t{0}, uint64_t{0}));
}

TEST(PipelineJob, DestroyingTheJobEndsARunningChild) {
  const auto folder = ScratchFolder("job_destroy");
  const auto pid_file = folder / "tool.pid";
  // The tool names its process and goes on as a long sleep in that process.
  WriteTool(folder, "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() + ".tmp' '" +
                        pid_file.string() + "'; w 'starting 0 0'; exec sleep 30");
  pid_t child = 0;
  {
    PipelinePreparation job;
    job.Start(folder, "");
    ASSERT_TRUE(fsvtest::WaitFor([&] {
      std::ifstream in(pid_file);
      return static_cast<bool>(in >> child);
    }));
    ASSERT_EQ(::kill(child, 0), 0) << "the tool runs";
  }
  // Gone, or at most a zombie waiting for the job's reaper: not running.
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string line;
  EXPECT_TRUE(!std::getline(stat, line) || line.find(") Z") != std::string::npos)
      << "the tool outlived its job: " << line;
}

// The Play cycle: check → page while the job runs → play → one start
// without a check → the next Play checks again.
TEST(PipelinesPage, PlayCycle) {
  testing::ShellFixture f("pipelines_cycle");
  const auto folder = f.app->folder;
  WriteTool(folder, "w 'starting 0 0'; sleep 0.2; w 'compiling 3 4'; sleep 0.3; w 'done 4 4'");
  PipelinesPageState state;
  int checks = 0;
  state.need_preparation = [&](const std::filesystem::path&) {
    ++checks;
    return true;
  };
  RegisterPipelinesPage(f.shell, *f.app, state);

  f.app->options.native_x_renderer = false;
  EXPECT_FALSE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_EQ(checks, 0);

  f.app->options.native_x_renderer = true;
  f.app->play_request = kRequestPlay;
  EXPECT_TRUE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(state.preparing_pipelines);
  EXPECT_EQ(f.app->play_request, kRequestNone);
  // Play again while it runs: held back, no second check.
  EXPECT_TRUE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_EQ(checks, 1);

  for (int i = 0; i < 2000 && state.preparing_pipelines; ++i) {
    f.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(state.preparing_pipelines);
  EXPECT_TRUE(state.pipelines_just_prepared);
  EXPECT_EQ(f.app->play_request, kRequestPlay);
  EXPECT_EQ(state.preparation.Progress().phase, Phase::Idle);

  EXPECT_FALSE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(PreparePipelinesBeforePlay(*f.app, state, ""));
  EXPECT_EQ(checks, 2);
  state.preparation.RequestSkip();
}

TEST(PipelinesPage, EscapeSkips) {
  testing::ShellFixture f("pipelines_escape");
  WriteTool(f.app->folder, "w 'starting 0 0'; sleep 30");
  PipelinesPageState state;
  state.need_preparation = [](const std::filesystem::path&) { return true; };
  RegisterPipelinesPage(f.shell, *f.app, state);
  ASSERT_TRUE(PreparePipelinesBeforePlay(*f.app, state, ""));
  f.Frames(3);
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  const Seen seen = Follow(state.preparation);
  EXPECT_EQ(seen.phase, Phase::Skipped);
  f.Frame();
  EXPECT_FALSE(state.preparing_pipelines);
  EXPECT_EQ(f.app->play_request, kRequestPlay);
}

}  // namespace
}  // namespace launcher
