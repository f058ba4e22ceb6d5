// The built FSVelvetineRecomp, copied into a folder of its own and started
// without a display, as far as this machine lets it go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fsv_test/temp_folder.h"
#include "game_version.h"
#include "runtime_config_template.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class MainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(FSV_MAIN_PROGRAM, dir / "FSVelvetineRecomp");
  }

  // Writes assets/default.xex with the given CRC-32 through the fixture builder.
  void MakeXex(uint32_t crc) {
    fs::create_directories(dir / "assets");
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", crc);
    std::string cmd = std::string(FSV_TEST_PYTHON) + " " + Quote(FSV_XEX_BUILDER) + " " +
                      Quote((dir / "assets" / "default.xex").string()) + " --crc " + hex + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Runs the program without a display; returns its exit code, output in `out`.
  int Start(const std::string& args, const std::string& env = "") {
    return Run(args, "-u DISPLAY -u WAYLAND_DISPLAY " + env);
  }
  // Runs the program in its folder with the environment changed by `env`
  // (arguments of env(1)); returns its exit code, output in `out`.
  int Run(const std::string& args, const std::string& env) {
    std::string cmd = "cd " + Quote(dir.string()) + " && env " + env + " timeout 120 ./FSVelvetineRecomp " + args +
                      " > output.txt 2>&1";
    int status = std::system(cmd.c_str());
    out = ReadAll(dir / "output.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Logged(const std::string& text) const { return out.find(text) != std::string::npos; }

  const fsvtest::TempFolder temp{"fsv-e2e"};
  const fs::path dir = temp.path();
  std::string out;
};

TEST_F(MainProgram, EmptyFolderWritesTheConfigurationAndExplainsTheMissingGame) {
  EXPECT_EQ(Start(""), 1) << out;
  EXPECT_EQ(ReadAll(dir / "fsvelvetine.toml"), std::string(fsvelvetine::RuntimeConfigTemplate()));
  const std::string line =
      "[startup] Game files not found: " + (dir / "assets" / "default.xex").string() + " does not exist";
  EXPECT_TRUE(Logged(line)) << out;
  EXPECT_TRUE(Logged("Game files not found.\n\nCopy the files of your Fretstar: Velvetine (Xbox 360) disc into:\n" +
                     (dir / "assets").string()))
      << out;
  EXPECT_NE(ReadAll(dir / "logs" / "fsvelvetine.log").find(line), std::string::npos) << "the log file has it too";
  EXPECT_TRUE(fs::is_directory(dir / "userdata")) << "a portable installation keeps its data beside the program";
  EXPECT_FALSE(Logged("[options]")) << "nothing after the failed check runs";
}

TEST_F(MainProgram, AnotherVersionIsRefusedWhenTheQuestionIsAnsweredNo) {
  const uint32_t other = fsvelvetine::kExpectedXexCrc32 ^ 0x00010001u;
  MakeXex(other);
  EXPECT_EQ(Start(""), 1) << out;
  char expected[96];
  std::snprintf(expected, sizeof(expected), "CRC32 %08X, expected %08X: a different version of the game", other,
                fsvelvetine::kExpectedXexCrc32);
  EXPECT_TRUE(Logged(expected)) << out;
  EXPECT_TRUE(Logged("Start anyway? [answered No]")) << out;
}

TEST_F(MainProgram, AsAPlayerStartsItTheExpectedVersionEndsAtTheMissingRecompiledCode) {
  // The folder as a player has it: the program, the xenos GPU plugin beside it
  // and the game's files in assets; started without arguments.
  MakeXex(fsvelvetine::kExpectedXexCrc32);
  fs::copy_file(FSV_XENOS_PLUGIN, dir / "librexgpu-xenos.so");
  // The display the tests run under (Xvfb in CI); without one, SDL's dummy
  // driver gives the window.
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  EXPECT_EQ(Run("", display ? "" : "SDL_VIDEODRIVER=dummy"), 1) << out;
  EXPECT_EQ(ReadAll(dir / "fsvelvetine.toml"), std::string(fsvelvetine::RuntimeConfigTemplate()))
      << "the configuration file is written";
  const std::string xex = (dir / "assets" / "default.xex").string();
  EXPECT_TRUE(Logged(xex + ": CRC32 ")) << out;
  EXPECT_TRUE(Logged("(expected version)")) << out;
  EXPECT_FALSE(Logged("[options] Could not load")) << "the plugin beside the program loads\n" << out;
  EXPECT_TRUE(Logged("[options] " + (dir / "fsvelvetine_options.toml").string() + " does not exist")) << out;
  EXPECT_FALSE(Logged("GPU plugin 'xenos'")) << "the xenos plugin is offered\n" << out;
  EXPECT_FALSE(Logged("Failed to create window")) << out;
  EXPECT_TRUE(Logged("Kernel started: ")) << out;
  // Without generated code nothing can run; with it, the console's image still
  // cannot be decrypted here.
  EXPECT_TRUE(Logged("no recompiled code is linked into this build") ||
              Logged("this runtime build cannot decrypt the console's executable image"))
      << out;
  EXPECT_TRUE(Logged("Failed to load XEX (" + xex + "): C0000002")) << out;
  EXPECT_NE(ReadAll(dir / "logs" / "fsvelvetine.log").find("Failed to load XEX ("), std::string::npos)
      << "the log file has the reason";
}

TEST_F(MainProgram, WithTheNativeRendererOnItEndsAtTheMissingRecompiledCode) {
  // The renderer starts in the runtime-ready step, after the image loaded;
  // without the recompiled code the program ends before it, as without the
  // renderer, and nothing crashes on the way down.
  MakeXex(fsvelvetine::kExpectedXexCrc32);
  fs::copy_file(FSV_XENOS_PLUGIN, dir / "librexgpu-xenos.so");
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  EXPECT_EQ(Run("--native_x_renderer=true", display ? "" : "SDL_VIDEODRIVER=dummy"), 1) << out;
  EXPECT_TRUE(Logged("native_x_renderer=true")) << out;
  EXPECT_TRUE(Logged("Failed to load XEX (")) << out;
}

TEST_F(MainProgram, WithoutTheGpuPluginThePresentationFails) {
  MakeXex(fsvelvetine::kExpectedXexCrc32);
  EXPECT_EQ(Start("", "SDL_VIDEODRIVER=dummy"), 1) << out;
  EXPECT_TRUE(Logged("[options] Could not load " + (dir / "librexgpu-xenos.so").string())) << out;
  EXPECT_TRUE(Logged("Failed to load GPU plugin 'xenos' (backend 'any'). See log for details.")) << out;
}

TEST_F(MainProgram, SingleJobModesRunWithoutAWindowAndFailWithACode) {
  enum Xex { kExpected, kOther, kMissing };  // assets/default.xex
  struct Case {
    const char* name;
    std::string args;
    Xex xex;
    const char* log;
    bool job_ran;
  };
  fs::create_directories(dir / "packages");
  std::ofstream(dir / "packages" / "dlc.bin", std::ios::binary) << "CON " << std::string(100, '\0');
  const std::string install = "--install_content=" + Quote((dir / "packages" / "dlc.bin").string());
  const Case cases[] = {
      {"achievements cache skips the version check", "--achievements_cache_only=true", kOther,
       "achievements_cache_only: failed to load the executable: C0000002", true},
      {"achievements cache without the executable only logs", "--achievements_cache_only=true", kMissing,
       "achievements_cache_only: failed to load the executable: C000000F", true},
      {"achievements cache wins over an installation", "--achievements_cache_only=true " + install, kExpected,
       "achievements_cache_only: failed to load the executable: C0000002", true},
      {"content installation", install, kExpected, "install_content: failed to load the executable: C0000002", true},
      {"content installation checks the version first", install, kOther, "a different version of the game", false},
      // Without stored pipelines to read the list cannot be made: the tool fails.
      {"a renderer tool skips the version check",
       "--native_x_renderer_make_pipeline_list=" + Quote((dir / "out.list").string()), kOther,
       "[native_x_renderer] make_pipeline_list: ", true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(dir / "assets" / "default.xex", ec);
    if (c.xex != kMissing)
      MakeXex(c.xex == kOther ? fsvelvetine::kExpectedXexCrc32 ^ 0x100u : fsvelvetine::kExpectedXexCrc32);
    EXPECT_EQ(Start(c.args), 1) << c.name << "\n" << out;
    EXPECT_TRUE(Logged(c.log)) << c.name << "\n" << out;
    EXPECT_EQ(Logged("a different version of the game"), !c.job_ran) << c.name;
    EXPECT_FALSE(Logged("Game files not found")) << c.name << ": no check, no message";
    EXPECT_EQ(Logged("install_content:"), c.job_ran && c.args.rfind("--install", 0) == 0) << c.name;
    EXPECT_FALSE(Logged("Failed to create window")) << c.name;
    EXPECT_FALSE(Logged("GPU plugin")) << c.name << ": no presentation for a job";
  }
}

// A player without a console reads logs/fsvelvetine.log: the warnings given
// before it starts (the command line, the configuration file) are in it.
TEST_F(MainProgram, TheLogFileHoldsTheWarningsOfTheStartUp) {
  fs::create_directory(dir / "fsvelvetine.toml");
  EXPECT_EQ(Start("--no_such_setting=1 --window_width=wide"), 1) << out;
  const std::string log = ReadAll(dir / "logs" / "fsvelvetine.log");
  for (const std::string& line : std::vector<std::string>{
           "Unknown setting on the command line: --no_such_setting=1",
           "Value refused on the command line: --window_width=wide",
           "[startup] " + (dir / "fsvelvetine.toml").string() + " could not be read (is a folder); left as it is",
           "[startup] Game files not found"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A value a setting does not take, in either configuration file, is named
// with the file it stands in; the rest of the file still applies.
TEST_F(MainProgram, RefusedValuesOfTheConfigurationFilesAreNamed) {
  std::string config(fsvelvetine::RuntimeConfigTemplate());
  config.replace(config.find("anisotropic_override = 5"), 24, "anisotropic_override = \"high\"");
  config.replace(config.find("log_level = \"info\""), 18, "log_level = \"warn\"");
  std::ofstream(dir / "fsvelvetine.toml", std::ios::binary) << config;
  std::ofstream(dir / "fsvelvetine_options.toml", std::ios::binary) << "fsvelvetine_frame_rate = \"fast\"\n";
  MakeXex(fsvelvetine::kExpectedXexCrc32);
  EXPECT_EQ(Start(""), 1) << out;
  EXPECT_TRUE(Logged("Value refused in " + (dir / "fsvelvetine.toml").string() + ": anisotropic_override = \"high\""))
      << out;
  EXPECT_TRUE(Logged("[options] Value refused in " + (dir / "fsvelvetine_options.toml").string() +
                     ": fsvelvetine_frame_rate = \"fast\""))
      << out;
  EXPECT_FALSE(Logged("fsvelvetine starting")) << "the file's other values apply";
}

// A file saved with a UTF-8 byte-order mark (as Windows editors may) keeps
// loading after the program completes it.
TEST_F(MainProgram, AConfigurationFileWithAByteOrderMarkStaysReadable) {
  std::ofstream(dir / "fsvelvetine.toml", std::ios::binary) << "\xEF\xBB\xBFlog_level = \"error\"\r\n";
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Start(""), 1) << out;
    EXPECT_FALSE(Logged("not loaded")) << "run " << run << "\n" << out;
    EXPECT_FALSE(Logged("fsvelvetine starting")) << "the file's level applies, run " << run;
    EXPECT_TRUE(Logged("[startup] Game files not found")) << out;
  }
}

TEST_F(MainProgram, TheCommandLineWinsOverTheConfigurationFile) {
  std::string config(fsvelvetine::RuntimeConfigTemplate());
  config.replace(config.find("log_level = \"info\""), 18, "log_level = \"error\"");
  std::ofstream(dir / "fsvelvetine.toml", std::ios::binary) << config;
  EXPECT_EQ(Start(""), 1) << out;
  EXPECT_FALSE(Logged("fsvelvetine starting")) << "the file's level hides info lines";
  EXPECT_TRUE(Logged("[startup] Game files not found")) << out;
  EXPECT_EQ(ReadAll(dir / "fsvelvetine.toml"), config) << "the player's value is kept";
  EXPECT_EQ(Start("--log_level=info"), 1) << out;
  EXPECT_TRUE(Logged("fsvelvetine starting")) << out;
}

}  // namespace
