// The runtime object's guest paths and executable loading, the content
// manager's answers, the UI context's queue, key binds and message boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fsv/endian.h"
#include "rex/cvar.h"
#include "rex/kernel/kernel.h"
#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/ui/keybinds.h"
#include "rex/ui/message_box.h"
#include "rex/ui/windowed_app_context.h"

namespace rex {
namespace {

namespace fs = std::filesystem;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLogCategory("core");
    log::BeginCapture();
    root = fs::temp_directory_path() / ("rex_runtime_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "game");
  }
  void TearDown() override {
    log::EndCapture();
    fs::remove_all(root);
  }
  void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // An XEX2 header whose execution info names `title`.
  std::string Xex(uint32_t title) {
    std::string b(64, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    std::memcpy(p, "XEX2", 4);
    fsv::StoreBE32(p + 20, 1);
    fsv::StoreBE32(p + 24, 0x00040006);
    fsv::StoreBE32(p + 28, 32);
    fsv::StoreBE32(p + 32 + 12, title);
    return b;
  }
  fs::path root;
};

TEST_F(RuntimeTest, GuestPathsStayInsideTheirDevice) {
  Runtime rt(root / "game", root / "user", root / "update", root / "cache", "");
  struct Case {
    const char* guest;
    fs::path host;
  };
  const Case cases[] = {
      {"game:\\default.xex", root / "game" / "default.xex"},
      {"GAME:\\DATA\\a.bin", root / "game" / "DATA" / "a.bin"},
      {"game:/x/./y", root / "game" / "x" / "y"},
      {"update:\\u.xexp", root / "update" / "u.xexp"},
      {"game:\\..\\secret", ""},
      {"game:\\a\\..\\..\\b", ""},
      {"hdd:\\x", ""},
      {"no device", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rt.ResolveGuestPath(c.guest), c.host) << c.guest;
}

TEST_F(RuntimeTest, LoadingTheExecutableReportsWhyItCannotRun) {
  struct Case {
    const char* name;
    bool present;
    std::string content;
    uint32_t status;
    const char* log;
  };
  const Case cases[] = {
      {"missing", false, "", 0xC000000Fu, "Executable not found"},
      {"not an executable", true, "MZ this is not one at all......", 0xC000007Bu, "no XEX2 header"},
      {"a console executable", true, Xex(0x5D3A0C72), 0xC0000002u, "no recompiled code is linked into this build"},
  };
  for (const Case& c : cases) {
    log::BeginCapture();
    fs::remove(root / "game" / "default.xex");
    if (c.present) Write(root / "game" / "default.xex", c.content);
    Runtime rt(root / "game", root / "user", "", root / "cache", "");
    RuntimeConfig config;
    config.kernel = [](Runtime& r) { return kernel::InitializeKernel(r); };
    ASSERT_EQ(rt.Setup(config), 0u) << c.name;
    EXPECT_EQ(system::kernel_state(), rt.kernel_state()) << c.name;
    EXPECT_EQ(rt.LoadXexImage("game:\\default.xex"), c.status) << c.name;
    EXPECT_TRUE(log::CapturedContains(c.log)) << c.name;
    if (c.status == 0xC0000002u) EXPECT_EQ(rt.kernel_state()->title_id(), 0x5D3A0C72u) << "read from the header";
  }
  EXPECT_EQ(system::kernel_state(), nullptr) << "the runtime removes its kernel state";
}

TEST_F(RuntimeTest, SetupReportsTheFailingPart) {
  Runtime rt(root / "game", "", "", "", "");
  RuntimeConfig config;
  config.kernel = [](Runtime& r) { return kernel::InitializeKernel(r); };
  config.audio = [](Runtime&) { return X_STATUS(0xC0000017u); };
  EXPECT_EQ(rt.Setup(config), 0xC0000017u);
  Runtime no_kernel(root / "game", "", "", "", "");
  EXPECT_EQ(no_kernel.Setup(RuntimeConfig()), X_STATUS_INVALID_PARAMETER);
}

TEST_F(RuntimeTest, ContentPackagesAreCheckedBeforeAnything) {
  system::xam::ContentManager manager(root / "user" / "content");
  Write(root / "pkg.bin", "NOPE and more bytes");
  Write(root / "con.bin", "CON " + std::string(32, '\0'));
  EXPECT_EQ(manager.InstallContent(root / "missing.bin"), X_STATUS_NO_SUCH_FILE);
  EXPECT_EQ(manager.InstallContent(root / "pkg.bin"), X_STATUS_INVALID_IMAGE_FORMAT);
  EXPECT_NE(manager.InstallContent(root / "con.bin"), 0u) << "never reported as installed when it was not";
  EXPECT_FALSE(fs::exists(root / "user" / "content"));
}

TEST(WindowedAppContext, DeferredFunctionsRunInOrderFromAnyThread) {
  ui::WindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::vector<int> order;
  context.CallInUIThreadDeferred([&] {
    order.push_back(1);
    context.CallInUIThreadDeferred([&] { order.push_back(3); });
  });
  context.CallInUIThreadDeferred([&] { order.push_back(2); });
  std::thread other([&] {
    context.CallInUIThreadDeferred([&] {
      order.push_back(4);
      context.QuitFromUIThread(7);
    });
  });
  other.join();
  EXPECT_EQ(context.RunMainMessageLoop(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

TEST(KeyBinds, ActionsRunForTheirKey) {
  int hits = 0;
  ASSERT_TRUE(ui::RegisterBind("test_bind_dump", "F9", "Dumps a frame", [&] { ++hits; }, false));
  EXPECT_FALSE(ui::RegisterBind("test_bind_dump", "F8", "", [] {}, false)) << "one bind per name";
  EXPECT_EQ(ui::DispatchKeyDown("F9", false), 1);
  EXPECT_EQ(ui::DispatchKeyDown("f9", false), 1) << "key names are matched without case";
  EXPECT_EQ(ui::DispatchKeyDown("F9", true), 0) << "held keys repeat only binds that ask for it";
  cvar::SetFlagByName("test_bind_dump", "F10");
  EXPECT_EQ(ui::DispatchKeyDown("F9", false), 0);
  EXPECT_EQ(ui::DispatchKeyDown("F10", false), 1);
  EXPECT_EQ(hits, 3);
  ui::UnregisterBind("test_bind_dump");
  EXPECT_EQ(ui::DispatchKeyDown("F10", false), 0);
}

TEST(MessageBox, WithoutADisplayTheDefaultAnswersAndTheTextIsLogged) {
  RegisterLogCategory("core");
  log::BeginCapture();
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto answer = ui::ShowMessageBox({"Caption", "Start anyway?", ui::MessageIcon::kWarning, ui::MessageButtons::kYesNo,
                                    ui::MessageAnswer::kNo});
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(answer, ui::MessageAnswer::kNo);
  EXPECT_TRUE(log::CapturedContains("Caption: Start anyway? [answered No]"));
  log::EndCapture();
}

}  // namespace
}  // namespace rex
