// The runtime object's guest paths and executable loading, the content
// manager's answers, the UI context's queue, key binds and message boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <thread>

#include "fsv/endian.h"
#include "rex/cvar.h"
#include "fsv_test/temp_folder.h"
#include "rex/kernel/kernel.h"
#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/thread.h"
#include "rex/ui/keybinds.h"
#include "rex/ui/message_box.h"
#include "rex/ui/windowed_app_context.h"

namespace rex {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary folder of its own with an empty game folder inside, and log capture
// runs for the length of the test. The loading tests write bytes to default.xex, call Setup, then
// LoadXexImage, and judge the result by the returned status and the captured log. That order
// matters: Setup installs the kernel state that loading fills, and StartMainThread works only
// after a load that succeeded. The kernel state pointer, the image mapper and the g_entry
// variables are process-wide, so the tests check or reset them between runtimes. The last tests
// need no runtime and use the UI parts directly.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLogCategory("core");
    log::BeginCapture();
    fs::create_directories(root / "game");
  }
  void TearDown() override {
    log::EndCapture();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next line runs. An existing file is replaced. The parent folder must exist, because a failed
  // open raises nothing here.
  void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // An XEX2 header whose execution info names `title`.
  std::string Xex(uint32_t title) {
    // The zero-filled buffer needs only the fields set below. The count at byte 20 announces one
    // header entry, whose key sits at 24 and whose data offset, 32, sits at 28. The title goes 12
    // bytes into that data, at bytes 44 to 47, well inside the 64.
    std::string b(64, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    std::memcpy(p, "XEX2", 4);
    fsv::StoreBE32(p + 20, 1);
    fsv::StoreBE32(p + 24, 0x00040006);
    fsv::StoreBE32(p + 28, 32);
    fsv::StoreBE32(p + 32 + 12, title);
    return b;
  }
  // Members are initialised in the order they are declared, so temp has to stay above root, which
  // is built from its path.
  const fsvtest::TempFolder temp{"rex-runtime"};
  const fs::path root = temp.path();
};

TEST_F(RuntimeTest, GuestPathsStayInsideTheirDevice) {
  Runtime rt(root / "game", root / "user", root / "update", root / "cache", "");
  struct Case {
    const char* guest;
    fs::path host;
  };
  // An empty host path means refusal. The device name matches without case while the rest keeps
  // its own, so GAME:\DATA leads to game/DATA. In game:\a\..\..\b the first ".." returns to the
  // device's root and the second would leave it, so the path is refused.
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
    bool job;  // a single job's runtime: no code description, the image only
    uint32_t status;
    const char* log;
  };
  // The cases go one stage further each time: no file, a file with the wrong magic, then a valid
  // header that stops for want of recompiled code or of a usable image.
  const Case cases[] = {
      {"missing", false, "", false, 0xC000000Fu, "Executable not found"},
      {"not an executable", true, "MZ this is not one at all......", false, 0xC000007Bu, "no XEX2 header"},
      {"a console executable", true, Xex(0x5D3A0C72), false, 0xC0000002u,
       "no recompiled code is linked into this build"},
      {"a console executable for a job", true, Xex(0x5D3A0C72), true, 0xC0000002u,
       "this runtime build cannot decrypt the console's executable image"},
  };
  const PPCImageInfo no_code;
  for (const Case& c : cases) {
    log::BeginCapture();
    // Removing a file that does not exist is no error, so the first pass works too. Without this,
    // a case marked as not present could find an earlier case's file.
    fs::remove(root / "game" / "default.xex");
    if (c.present) Write(root / "game" / "default.xex", c.content);
    // The runtime lives for one pass of the loop, so its destructor has run before the next case
    // builds another and before the check after the loop.
    Runtime rt(root / "game", root / "user", "", root / "cache", "");
    RuntimeConfig config;
    config.kernel = [&](Runtime& r) {
      // Both overloads set up a kernel. The one without an image description stands for a job, and
      // that choice alone separates the last two cases, which load identical bytes.
      return c.job ? kernel::InitializeKernel(r) : kernel::InitializeKernel(r, no_code);
    };
    ASSERT_EQ(rt.Setup(config), 0u) << c.name;
    EXPECT_EQ(system::kernel_state(), rt.kernel_state()) << c.name;
    EXPECT_EQ(rt.LoadXexImage("game:\\default.xex"), c.status) << c.name;
    EXPECT_TRUE(log::CapturedContains(c.log)) << c.name;
    // The title is known even though the load failed, so the header must be read before the load
    // gives up.
    if (c.status == 0xC0000002u) { EXPECT_EQ(rt.kernel_state()->title_id(), 0x5D3A0C72u) << "read from the header"; }
  }
  EXPECT_EQ(system::kernel_state(), nullptr) << "the runtime removes its kernel state";
}

// The recompiled-code table of the stand-in title: one entry function that
// notes where it ran.
std::atomic<int> g_entry_runs{0};
// These two are plain variables written on the guest's main thread. The test reads them only after
// WaitForMainThread has returned.
std::string g_entry_thread;
uint64_t g_entry_stack = 0;
void StandInEntry(PPCContext& ctx, uint8_t* base) {
  g_entry_thread = thread::current_thread_name();
  // Register 1 is the stack pointer in the PowerPC calling convention.
  g_entry_stack = ctx.r[1].u64;
  (void)base;
  ++g_entry_runs;
}
constexpr uint32_t kEntry = 0x820D1000u;
// The table carries no length; the null entry closes it. The address 0x82FFFFF0 used below is
// deliberately not in it.
const PPCFuncMapping kStandInTable[] = {{0x820D0000u, &StandInEntry}, {kEntry, &StandInEntry}, {0, nullptr}};

TEST_F(RuntimeTest, AMappedImageRunsItsEntryOnTheMainThread) {
  struct Case {
    const char* name;
    X_STATUS mapped;     // what the image step answers
    uint32_t entry;      // the entry point it names
    X_STATUS status;     // LoadXexImage's answer
    const char* log;
  };
  const Case cases[] = {
      {"the image step fails", X_STATUS_INVALID_IMAGE_FORMAT, kEntry, X_STATUS_INVALID_IMAGE_FORMAT,
       "the image could not be mapped: C000007B"},
      {"an entry point the table does not map", X_STATUS_SUCCESS, 0x82FFFFF0u, X_STATUS_INVALID_IMAGE_FORMAT,
       "the entry point 82FFFFF0 has no recompiled function"},
      {"a mapped image", X_STATUS_SUCCESS, kEntry, X_STATUS_SUCCESS, "loaded: entry point 820D1000"},
  };
  PPCImageInfo image;
  image.func_mappings = kStandInTable;
  Write(root / "game" / "default.xex", Xex(0x5D3A0C72));
  for (const Case& c : cases) {
    log::BeginCapture();
    // The stub replaces the step that maps the image, so a bare 64-byte header is enough to reach
    // the entry point checks. It holds c by reference and is set anew for each case.
    SetXexImageMapperForTesting([&c](Runtime&, const std::vector<uint8_t>& xex, LoadedImage* out) {
      EXPECT_EQ(xex.size(), 64u) << "the image step gets the whole file";
      out->entry_point = c.entry;
      return c.mapped;
    });
    g_entry_runs = 0;
    {
      Runtime rt(root / "game", root / "user", "", root / "cache", "");
      RuntimeConfig config;
      config.kernel = [&image](Runtime& r) { return kernel::InitializeKernel(r, image); };
      ASSERT_EQ(rt.Setup(config), 0u) << c.name;
      EXPECT_EQ(rt.LoadXexImage("game:\\default.xex"), c.status) << c.name;
      EXPECT_TRUE(log::CapturedContains(c.log)) << c.name;
      EXPECT_EQ(rt.module_loaded(), XSucceeded(c.status)) << c.name;
      if (XFailed(c.status)) {
        EXPECT_NE(rt.StartMainThread(), 0u) << c.name << ": nothing to start";
        rt.WaitForMainThread();  // returns at once: no thread
        // Leaving the block here destroys the runtime without a main thread ever having started.
        continue;
      }
      ASSERT_EQ(rt.StartMainThread(), 0u);
      // Nothing waits between the two starts, so the second must be refused whether the entry
      // function is still running or has already returned.
      EXPECT_NE(rt.StartMainThread(), 0u) << "one main thread";
      rt.WaitForMainThread();
      EXPECT_EQ(g_entry_runs.load(), 1);
      EXPECT_EQ(g_entry_thread, "Main XThread");
      EXPECT_GT(g_entry_stack, 0x40000000u) << "the stack lies in guest memory";
      EXPECT_LT(g_entry_stack, 0x80000000u);
    }
  }
  // An empty mapper takes the stub away, whose captured case no longer exists once the loop is
  // over.
  SetXexImageMapperForTesting({});
}

TEST_F(RuntimeTest, SetupReportsTheFailingPart) {
  Runtime rt(root / "game", "", "", "", "");
  RuntimeConfig config;
  config.kernel = [](Runtime& r) { return kernel::InitializeKernel(r); };
  // The kernel part succeeds first, so the status must come from the audio part, and Setup has to
  // pass it on unchanged.
  config.audio = [](Runtime&) { return X_STATUS(0xC0000017u); };
  EXPECT_EQ(rt.Setup(config), 0xC0000017u);
  Runtime no_kernel(root / "game", "", "", "", "");
  // The kernel is the one part that this test shows to be required: a configuration with nothing
  // set is refused.
  EXPECT_EQ(no_kernel.Setup(RuntimeConfig()), X_STATUS_INVALID_PARAMETER);
}

TEST_F(RuntimeTest, ContentPackagesAreCheckedBeforeAnything) {
  system::xam::ContentManager manager(root / "user" / "content");
  Write(root / "pkg.bin", "NOPE and more bytes");
  // The magic is right but only zeros follow, so this package passes the first look and must fail
  // later. Any failing status will do.
  Write(root / "con.bin", "CON " + std::string(32, '\0'));
  EXPECT_EQ(manager.InstallContent(root / "missing.bin"), X_STATUS_NO_SUCH_FILE);
  EXPECT_EQ(manager.InstallContent(root / "pkg.bin"), X_STATUS_INVALID_IMAGE_FORMAT);
  EXPECT_NE(manager.InstallContent(root / "con.bin"), 0u) << "never reported as installed when it was not";
  // The folder was never created by the test, so this also shows that neither the constructor nor
  // a refused package leaves one behind.
  EXPECT_FALSE(fs::exists(root / "user" / "content"));
}

TEST(WindowedAppContext, DeferredFunctionsRunInOrderFromAnyThread) {
  ui::WindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  // No lock is needed: every push happens inside the message loop, on the thread that runs it.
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
  // Joining before the loop starts fixes the place of the other thread's function as third in the
  // queue.
  other.join();
  EXPECT_EQ(context.RunMainMessageLoop(), 7);
  // The queue starts as 1, 2, 4. Running 1 adds 3 at the end, behind 4. The quit requested by 4
  // does not drop 3, which still runs before the loop returns 7.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

TEST(KeyBinds, ActionsRunForTheirKey) {
  int hits = 0;
  ASSERT_TRUE(ui::RegisterBind("test_bind_dump", "F9", "Dumps a frame", [&] { ++hits; }, false));
  EXPECT_FALSE(ui::RegisterBind("test_bind_dump", "F8", "", [] {}, false)) << "one bind per name";
  EXPECT_EQ(ui::DispatchKeyDown("F9", false), 1);
  EXPECT_EQ(ui::DispatchKeyDown("f9", false), 1) << "key names are matched without case";
  EXPECT_EQ(ui::DispatchKeyDown("F9", true), 0) << "held keys repeat only binds that ask for it";
  // The bind's key is stored in a flag of the same name, so changing the flag moves the action at
  // once: F9 stops working and F10 takes over.
  cvar::SetFlagByName("test_bind_dump", "F10");
  EXPECT_EQ(ui::DispatchKeyDown("F9", false), 0);
  EXPECT_EQ(ui::DispatchKeyDown("F10", false), 1);
  // The three hits are F9, f9 and F10. The held key, the refused second bind and the old key after
  // the change added none.
  EXPECT_EQ(hits, 3);
  ui::UnregisterBind("test_bind_dump");
  EXPECT_EQ(ui::DispatchKeyDown("F10", false), 0);
}

TEST(MessageBox, WithoutADisplayTheDefaultAnswersAndTheTextIsLogged) {
  RegisterLogCategory("core");
  log::BeginCapture();
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the pointer from getenv may not survive the unsetenv that follows.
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
