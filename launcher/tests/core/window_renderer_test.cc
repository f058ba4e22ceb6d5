/*
 * Tests how OpenGL reset and error codes become DXGI result codes, and how slow presents and
 * changed results reach the log without flooding it. The present test scripts both the clock and
 * the results through hooks, then reads the log file back and counts the lines it expects.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/log.h"
#include "launcher/window_renderer.h"

namespace launcher {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(WindowRenderer, ResultCodesFromGl) {
  // A reset status outranks an error: 0x8255 together with 0x0505 gives DEVICE_RESET, while 0x0505
  // alone gives E_OUTOFMEMORY.
  struct Case {
    uint32_t reset, error, want;
  } cases[] = {{0, 0, kS_OK},
               {0x8253, 0, kDXGI_ERROR_DEVICE_REMOVED},
               {0x8254, 0, kDXGI_ERROR_DEVICE_RESET},
               {0x8255, 0x0505, kDXGI_ERROR_DEVICE_RESET},
               {0, 0x0505, kE_OUTOFMEMORY},
               {0, 0x0501, kE_INVALIDARG},
               {0, 0x0502, kE_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(ResultFromGl(c.reset, c.error), c.want) << c.reset << " " << c.error;
  // Both lost-device results are one value once bit 1 is cleared.
  EXPECT_EQ(kDXGI_ERROR_DEVICE_RESET & ~2u, kDXGI_ERROR_DEVICE_REMOVED);
}

TEST(WindowRenderer, SlowPresentsAndResultChangesAreLoggedSparingly) {
  const fsvtest::TempFolder dir("fsv-present");
  InitLog(dir.path());
  // Each present: the clock is read before and after it.
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    // The slow presents end at 600, 1300 and 2000 ms. The second comes only 700 ms after the first
    // line and is held back; the third reports both.
    times.push_back(i * 700.0);
    times.push_back(i * 700.0 + 600.0);  // 600 ms presents
  }
  times.push_back(5000);
  times.push_back(5001);
  times.push_back(5100);
  times.push_back(5101);
  times.push_back(5200);
  times.push_back(5201);
  size_t next = 0;
  // The result changes twice, to device lost and back, so each change gives one line and the
  // repeated kS_OK values give none.
  std::vector<uint32_t> results = {kS_OK, kS_OK, kS_OK, kDXGI_ERROR_DEVICE_REMOVED, kS_OK, kS_OK};
  size_t present = 0;
  // Clamping the index repeats the last value if a hook is called more often than scripted.
  SetPresentHooksForTests([&] { return times[std::min(next++, times.size() - 1)]; },
                          [&] { return results[std::min(present++, results.size() - 1)]; });
  EXPECT_EQ(MakeTexture(nullptr, 0, 4), nullptr);  // nothing without size or device
  for (int i = 0; i < 6; ++i) PresentFrame();
  // The hooks capture this test's locals by reference, so they must be removed before it returns.
  SetPresentHooksForTests(nullptr, nullptr);
  std::string log;
  ASSERT_TRUE(fsv::ReadFileWhole(LogFilePath(), log));
  // The first slow present is reported at once, the next ones in one line a
  // second later.
  EXPECT_EQ(Count(log, "Present took 600 ms (1 over 100 ms since the last line, the longest 600 ms)"), 1u);
  EXPECT_EQ(Count(log, "Present took 600 ms (2 over 100 ms since the last line, the longest 600 ms)"), 1u);
  EXPECT_EQ(Count(log, "Present took"), 2u);
  EXPECT_EQ(Count(log, "Present 0x887A0005, the device is lost"), 1u);
  EXPECT_EQ(Count(log, "Present 0x00000000\n"), 1u);
  CloseLogForTests();
}

}  // namespace
}  // namespace launcher
