// The pipeline check against stamps written here, and the driver probe on
// the machine's own Vulkan loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "launcher/pages/pipelines_page.h"
#include "test_support.h"

namespace launcher {
namespace {

using testing::LogCapture;
using testing::ScratchFolder;
using testing::WriteText;

// Two device identities as the probe test's pattern has them: three hex fields, then 32 hex
// digits. StampCases offers both to the check, so a stamp naming either one must match.
const std::string kDriverA = "10de 2684 00000001 00112233445566778899aabbccddeeff";
const std::string kDriverB = "1002 73bf 00000002 ffeeddccbbaa99887766554433221100";

// Builds the stamp line from the file as it is on disk now, so the file must be written first. A
// later change to the file makes the line stale.
std::string FileLine(const std::filesystem::path& folder, const std::string& name) {
  return "file " + FileStampText(folder / name) + " " + name + "\n";
}

TEST(PipelineCheck, StampCases) {
  const std::vector<std::string> drivers{kDriverA, kDriverB};
  struct Case {
    const char* name;
    // Whether the loop writes a pipeline list and a storage file. The program file is written for
    // every case.
    bool list, storage;
    // The stamp's text, from the files as they stand: %L list line, %E exe
    // line; nullptr: no stamp.
    std::function<std::string(const std::filesystem::path&)> stamp;
    bool need;
    const char* log;  // expected line, "" none
  } cases[] = {
      {"nothing to prepare", false, false, nullptr, false, ""},
      {"storage without stamp", false, true, nullptr, true, "pipelines: no preparation stamp yet"},
      {"carriage return", false, true,
       [](auto&) { return std::string("native_x_renderer prepared 1\r\ndriver ") + kDriverA + "\n"; }, true,
       "pipelines: a stamp of another version"},
      {"another version", false, true, [](auto&) { return std::string("native_x_renderer prepared 2\n"); }, true,
       "pipelines: a stamp of another version"},
      {"empty stamp", false, true, [](auto&) { return std::string(); }, true, "pipelines: a stamp of another version"},
      {"all match", true, true,
       [](auto& f) {
         // Names the second of the two drivers, so a check that compared only the first would fail
         // here.
         return "native_x_renderer prepared 1\n" + FileLine(f, "FSVelvetineRecomp") +
                FileLine(f, "5D3A0C72.pipelines.list") + "driver " + kDriverB + "\n";
       },
       false, ""},
      {"size differs", true, true,
       [](auto& f) {
         // "file " takes places 0 to 4, so place 5 holds the first digit of the stamp text. It
         // goes up by one, 7 to 8 and 9 round to 0, which keeps the line's length and form but
         // makes the number wrong.
         std::string line = FileLine(f, "FSVelvetineRecomp");
         line.replace(5, 1, std::to_string((line[5] - '0' + 1) % 10));
         return "native_x_renderer prepared 1\n" + line + "driver " + kDriverA + "\n";
       },
       true, "pipelines: FSVelvetineRecomp changed since the last preparation"},
      {"leading zero", true, true,
       [](auto& f) {
         // The extra 0 leaves the number's value the same, yet the file must count as changed: the
         // stamp has to match to the character.
         return "native_x_renderer prepared 1\nfile 0" + FileStampText(f / "FSVelvetineRecomp") +
                " FSVelvetineRecomp\ndriver " + kDriverA + "\n";
       },
       true, "pipelines: FSVelvetineRecomp changed since the last preparation"},
      {"deleted file", false, true,
       [](auto&) { return std::string("native_x_renderer prepared 1\nfile 10 20 gone.dll\ndriver ") + kDriverA + "\n"; },
       true, "pipelines: gone.dll changed since the last preparation"},
      {"list not in stamp", true, true,
       [](auto& f) { return "native_x_renderer prepared 1\n" + FileLine(f, "FSVelvetineRecomp") + "driver " + kDriverA + "\n"; },
       true, "pipelines: a pipeline list the last preparation did not have"},
      {"no list, storage, no list line", false, true,
       [](auto& f) { return "native_x_renderer prepared 1\n" + FileLine(f, "FSVelvetineRecomp") + "driver " + kDriverA + "\n"; },
       false, ""},
      {"no driver line", true, true,
       [](auto& f) { return "native_x_renderer prepared 1\n" + FileLine(f, "5D3A0C72.pipelines.list"); }, true, ""},
      {"other driver", true, true,
       [](auto& f) {
         // The stamp has no line for the program, and the driver is still the only thing reported.
         // The expected message quotes the driver from the stamp, not one of the machine's.
         return "native_x_renderer prepared 1\n" + FileLine(f, "5D3A0C72.pipelines.list") +
                "driver 8086 0001 00000003 00000000000000000000000000000000\n";
       },
       true,
       "pipelines: the graphics driver changed since the last preparation (8086 0001 00000003 "
       "00000000000000000000000000000000)"},
      {"unknown lines ignored", true, true,
       [](auto& f) {
         return "native_x_renderer prepared 1\n\nnote whatever\n" + FileLine(f, "5D3A0C72.pipelines.list") +
                "driver " + kDriverA + "\n";
       },
       false, ""},
  };
  // By reference, because the case's place in the array (&c - cases) names its folders; a copy
  // would have an address outside the array.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = ScratchFolder(std::string("check_") + std::to_string(&c - cases));
    WriteText(folder / "FSVelvetineRecomp", "program");
    if (c.list) WriteText(folder / "5D3A0C72.pipelines.list", "list");
    if (c.storage) WriteText(PipelineStoragePath(folder), "storage");
    // The stamp is made last, since its function reads the files written above. An empty function
    // leaves the folder without a stamp.
    if (c.stamp) WriteText(PipelineStampPath(folder), c.stamp(folder));
    LogCapture log(std::string("check_") + std::to_string(&c - cases));
    int probes = 0;
    // The return type is spelled out so that the lambda hands back `drivers` itself; a deduced
    // type would drop the reference and return a copy.
    const bool need = PipelinesNeedPreparation(folder, [&]() -> const std::vector<std::string>& {
      ++probes;
      return drivers;
    });
    EXPECT_EQ(need, c.need);
    const std::string text = log.Text();
    // An empty expectation is strict: no "pipelines:" line at all may be logged, even where
    // preparation is needed, as with "no driver line".
    if (*c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("pipelines:"), std::string::npos) << text;
    }
  }
}

TEST(PipelineCheck, NoDriversKnownAlwaysPrepares) {
  const std::filesystem::path folder = ScratchFolder("no_drivers");
  WriteText(PipelineStoragePath(folder), "storage");
  // The driver line is there but its text is empty. With no devices known there is nothing it
  // could equal, so preparation is still needed.
  WriteText(PipelineStampPath(folder), "native_x_renderer prepared 1\ndriver \n");
  static const std::vector<std::string> none;
  EXPECT_TRUE(PipelinesNeedPreparation(folder, []() -> const std::vector<std::string>& { return none; }));
  // An empty driver text matches a device whose identity is empty.
  static const std::vector<std::string> empty_one{""};
  EXPECT_FALSE(PipelinesNeedPreparation(folder, []() -> const std::vector<std::string>& { return empty_one; }));
}

TEST(PipelineCheck, PathsUnderTheUserDataFolder) {
  const std::filesystem::path folder = ScratchFolder("paths");
  EXPECT_EQ(PipelineListPath(folder), folder / "5D3A0C72.pipelines.list");
  EXPECT_EQ(PipelineCacheFolder(folder), folder / "userdata" / "cache" / "native_x_renderer");
  EXPECT_EQ(PipelineStampPath(folder).filename(), "5D3A0C72.prepared");
  EXPECT_EQ(PipelineProgressPath(folder).filename(), "5D3A0C72.prepare_progress");
}

TEST(PipelineCheck, ProbeReadsTheDevicesAndRestoresTheLayerVariable) {
  // At least four, four and eight digits (lavapipe's vendor 0x10005 has five).
  const std::regex shape("[0-9a-f]{4,8} [0-9a-f]{4,8} [0-9a-f]{8} [0-9a-f]{32}");
  ::setenv("VK_LOADER_LAYERS_DISABLE", "my_layer", 1);
  // The variable holds a value of the test's own here, and is unset for the second probe; both
  // states must come back as they were.
  const std::vector<std::string> ids = ProbeVulkanDriverIdentities();
  ASSERT_NE(std::getenv("VK_LOADER_LAYERS_DISABLE"), nullptr);
  EXPECT_STREQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), "my_layer");
  ::unsetenv("VK_LOADER_LAYERS_DISABLE");
  (void)ProbeVulkanDriverIdentities();
  // Null means unset. Putting back an empty string instead would fail here.
  EXPECT_EQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), nullptr);
  // Fatal, as the loop below would pass over an empty list without testing anything. It stands
  // after the variable checks, so those count on a machine without a device too.
  ASSERT_FALSE(ids.empty()) << "no Vulkan device (Mesa's lavapipe, mesa-vulkan-drivers: tools/install_deps.sh)";
  for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, shape)) << id;
  // Kept for the process: the second call gives the same list object.
  EXPECT_EQ(&VulkanDriverIdentities(), &VulkanDriverIdentities());
  // The kept list must equal the direct probe's, in the same order.
  EXPECT_EQ(VulkanDriverIdentities(), ids);
}

}  // namespace
}  // namespace launcher
