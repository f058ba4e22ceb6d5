// The file and folder choosers of a desktop, tried in turn: zenity, the
// file-chooser portal over D-Bus, kdialog. The programs are stand-in scripts
// on a PATH of the test's own; the portal is answered by the test on a real
// session bus of its own (dbus-daemon), so the request, its options and the
// Response signal cross a real bus.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "fsv/file_write.h"
#include "desktop_support.h"
#include "fsv_test/scoped_env.h"
#include "fsv_test/temp_folder.h"
#include "os/dialogs.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;
using fsvtest::ScopedEnv;
using os::testing::Answer;
using os::testing::OnAnswer;
using os::testing::StandIn;
using os::testing::WaitFor;

// A session bus of the test's own.
class PrivateBus {
 public:
  // Starts the daemon and waits for it to write its address. On failure address_ stays empty and
  // nothing is thrown, so each test asserts on address() before using the bus.
  PrivateBus() {
    // The stream is a temporary, closed at the end of this statement, so the whole configuration
    // is on disk before the daemon is started to read it.
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder_.path().string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    os::ProcessStartOptions options;
    options.working_folder = "/";
    const fs::path address_file = folder_ / "address";
    // The two paths reach the shell as $0 and $1, so it never parses them as script text. The
    // shell opens descriptor 3 on the address file, and exec puts the daemon in the shell's own
    // process, which is the one daemon_ later kills.
    if (!daemon_.Start("/bin/sh",
                       {"-c", "exec /usr/bin/dbus-daemon --config-file=\"$0\" --nofork --print-address=3 3>\"$1\" 2>/dev/null",
                        (folder_ / "bus.conf").string(), address_file.string()},
                       options))
      return;
    // At most 400 waits of 10 ms, so about 4 seconds before giving up.
    for (int i = 0; i < 400; ++i) {
      std::string text;
      fsv::ReadFileWhole(address_file, text);
      // The trailing newline shows that the address is complete; a file that is still empty or
      // half written is read again on the next round.
      if (!text.empty() && text.back() == '\n') {
        address_ = text.substr(0, text.size() - 1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateBus() {
    daemon_.Kill();
    daemon_.Wait(5000);
  }
  const std::string& address() const { return address_; }

 private:
  // Declared before daemon_, so it is destroyed after it: the folder with the socket and the
  // configuration outlives the process that uses them.
  const fsvtest::TempFolder folder_{"fsv-bus"};
  os::Process daemon_;
  std::string address_;
};

// What the portal was asked.
struct PortalCall {
  std::string title;
  // Holds just the boolean options that were sent, so a missing key means the option was left out,
  // which differs from one sent as false.
  std::map<std::string, bool> flags;  // "multiple", "directory", "modal"
  std::string filter_names;            // "name: *.a *.b; …"
  std::string current_folder;
};

// A Request's Response signal: the response code and the chosen "uris".
DBusMessage* ResponseSignal(const char* path, uint32_t response, const std::vector<std::string>& uris) {
  // The body built here has the signature ua{sv}, with one dictionary entry whose variant holds an
  // array of strings. The caller owns the returned message and must unref it.
  DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
  DBusMessageIter args, results, entry, variant, list;
  dbus_message_iter_init_append(signal, &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
  dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  const char* key = "uris";
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
  for (const std::string& u : uris) {
    // libdbus takes the address of the char pointer, not the pointer itself, hence the named local
    // here and for the key above.
    const char* text = u.c_str();
    dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
  }
  // Containers close in the reverse of the order they were opened; the innermost list goes first.
  dbus_message_iter_close_container(&variant, &list);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&results, &entry);
  dbus_message_iter_close_container(&args, &results);
  return signal;
}

// A private connection is not shared within the process, so the portal, the impostor and the
// chooser under test are separate clients with unique names of their own. Returns null if either
// connecting or registering fails.
DBusConnection* Connect(const std::string& address) {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &err);
  // A connection opened by address has to register before the bus gives it a unique name and
  // routes its messages.
  if (bus && !dbus_bus_register(bus, &err)) {
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    bus = nullptr;
  }
  dbus_error_free(&err);
  return bus;
}

void Disconnect(DBusConnection* bus) {
  if (!bus) return;
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

// The desktop's portal as a test answers it: each OpenFile is answered with
// `response` and `uris` (unless `answer` is false: the player is still
// choosing), and a Close of the request is noted. With `impostor`, another
// client of the bus answers first, for the portal: a Response on the
// request's path to everyone and one sent to the chooser alone.
class FakePortal {
 public:
  // Sets up everything the serving thread reads and starts it last. If the bus, the name or the
  // impostor's connection cannot be had, ok() is false and no thread runs.
  FakePortal(const std::string& address, uint32_t response, std::vector<std::string> uris, bool answer = true,
             bool impostor = false)
      : response_(response), uris_(std::move(uris)), answer_(answer) {
    bus_ = Connect(address);
    if (!bus_) return;
    DBusError err;
    dbus_error_init(&err);
    // Without queueing, the request fails at once if another client owns the name. A portal that
    // merely waited in line would never be sent the chooser's call.
    ok_ = dbus_bus_request_name(bus_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&err);
    if (impostor) {
      impostor_ = Connect(address);
      ok_ = ok_ && impostor_;
    }
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakePortal() {
    // The thread uses both connections, so it is stopped and joined before they are closed. Serve
    // looks at the flag between reads that wait 20 ms at most.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Disconnect(impostor_);
    Disconnect(bus_);
  }
  bool ok() const { return ok_; }
  // Returns a copy made under the lock, since the serving thread may append while a test looks at
  // the list.
  std::vector<PortalCall> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool closed() const { return closed_; }

 private:
  void Serve() {
    while (!stop_) {
      // Waits up to 20 ms for traffic and also writes out queued messages. The inner loop then
      // empties the queue, and each popped message belongs to this loop until its unref.
      dbus_connection_read_write(bus_, 20);
      while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) OpenFile(m);
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.Request", "Close")) closed_ = true;
        dbus_message_unref(m);
      }
    }
  }
  // Reads the arguments in order (parent window, title, options), records them, replies with the
  // request's path and then sends the Response. Recording comes first, so a test that has received
  // its answer is sure to find the call in calls().
  void OpenFile(DBusMessage* m) {
    PortalCall call;
    std::string token;
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    dbus_message_iter_next(&it);  // the parent window
    const char* title = nullptr;
    dbus_message_iter_get_basic(&it, &title);
    call.title = title;
    dbus_message_iter_next(&it);
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter entry, value;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      // Each option's value is wrapped in a variant; this steps inside it, so the type tested
      // below is that of the value itself.
      dbus_message_iter_recurse(&entry, &value);
      const std::string k = key;
      const int type = dbus_message_iter_get_arg_type(&value);
      // Tested by type and not by key, so any boolean option is recorded, including one a test
      // expects to be absent.
      if (type == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&value, &b);
        call.flags[k] = b;
      } else if (k == "handle_token") {
        const char* t = nullptr;
        dbus_message_iter_get_basic(&value, &t);
        token = t;
      } else if (k == "current_folder") {
        DBusMessageIter bytes;
        dbus_message_iter_recurse(&value, &bytes);
        const char* data = nullptr;
        int n = 0;
        dbus_message_iter_get_fixed_array(&bytes, &data, &n);
        // The folder arrives as a byte array with a closing NUL, which is dropped: "/games" comes
        // as 7 bytes and 6 are kept. An empty array gives an empty string and avoids a length of
        // -1.
        call.current_folder.assign(data, n > 0 ? static_cast<size_t>(n - 1) : 0);
      } else if (k == "filters") {
        // Each filter is a struct of a name and a list of pairs, and the pattern is the second
        // field of a pair. One filter for iso files is flattened to "Xbox 360 disc image: *.iso
        // *.ISO".
        DBusMessageIter list, filter, globs;
        for (dbus_message_iter_recurse(&value, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&list)) {
          dbus_message_iter_recurse(&list, &filter);
          const char* name = nullptr;
          dbus_message_iter_get_basic(&filter, &name);
          call.filter_names += std::string(call.filter_names.empty() ? "" : "; ") + name + ":";
          dbus_message_iter_next(&filter);
          for (dbus_message_iter_recurse(&filter, &globs); dbus_message_iter_get_arg_type(&globs) == DBUS_TYPE_STRUCT;
               dbus_message_iter_next(&globs)) {
            DBusMessageIter pair;
            dbus_message_iter_recurse(&globs, &pair);
            dbus_message_iter_next(&pair);
            const char* glob = nullptr;
            dbus_message_iter_get_basic(&pair, &glob);
            call.filter_names += std::string(" ") + glob;
          }
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    const char* chooser = dbus_message_get_sender(m);
    // The request's path is derived from the caller's unique name without its colon and with dots
    // turned into underscores, followed by the caller's token. Sender ":1.5" with token "t" gives
    // ".../request/1_5/t", so the chooser can work out the path before the reply arrives.
    std::string sender = chooser + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    DBusMessage* reply = dbus_message_new_method_return(m);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(bus_, reply, nullptr);
    dbus_message_unref(reply);
    // Runs between the reply and the portal's own signal, so the false answers are the first the
    // chooser could take.
    if (impostor_) Impersonate(p, chooser);
    // The request stays open from here on; the thread goes back to serving and can still note a
    // Close.
    if (!answer_) return;
    DBusMessage* signal = ResponseSignal(p, response_, uris_);
    dbus_connection_send(bus_, signal, nullptr);
    dbus_connection_flush(bus_);
    dbus_message_unref(signal);
  }

  // The impostor's answers, both routed by the bus before the portal's own
  // (a call to the bus returns only after what was sent before it).
  void Impersonate(const char* path, const char* chooser) {
    // Null leaves the signal a broadcast, delivered to clients whose match rules fit. With the
    // chooser's unique name it is delivered directly, whatever the match rules say, so both routes
    // are tried.
    for (const char* destination : {static_cast<const char*>(nullptr), chooser}) {
      // Response 0 with a file looks like a successful choice, so a chooser that took it would
      // report a path no test expects.
      DBusMessage* fake = ResponseSignal(path, 0, {"file:///impostor/chosen.iso"});
      if (destination) dbus_message_set_destination(fake, destination);
      dbus_connection_send(impostor_, fake, nullptr);
      dbus_message_unref(fake);
    }
    DBusMessage* ping = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId");
    DBusError err;
    dbus_error_init(&err);
    if (DBusMessage* pong = dbus_connection_send_with_reply_and_block(impostor_, ping, 5000, &err))
      dbus_message_unref(pong);
    dbus_error_free(&err);
    dbus_message_unref(ping);
  }

  DBusConnection* bus_ = nullptr;
  DBusConnection* impostor_ = nullptr;
  bool ok_ = false;
  uint32_t response_;
  std::vector<std::string> uris_;
  bool answer_;
  // The flags are atomic because one thread sets them and another polls them; mutex_ guards
  // calls_.
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<PortalCall> calls_;
  std::thread thread_;
};

std::string Read(const fs::path& p) {
  std::string text;
  fsv::ReadFileWhole(p, text);
  return text;
}

const std::vector<os::DialogFilter> kIso{{"Xbox 360 disc image", "iso"}};

TEST(Choosers, EachIsTriedInTurnUntilOneAnswers) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start (the dbus-daemon package: tools/install_deps.sh)";
  // With no bus address set, libdbus may look for a session bus in this folder. Unsetting it keeps
  // the row without a bus from reaching the real one of whoever runs the test.
  const ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  struct Case {
    const char* name;
    bool zenity, kdialog, portal, bus;
    uint32_t response;  // the portal's
    bool failed;
    std::vector<std::string> files;
    const char* asked;  // which program ran: "zenity", "kdialog" or "" (none)
  } cases[] = {
      {"zenity first", true, true, true, true, 0, false, {"/from/zenity.iso"}, "zenity"},
      {"the portal without zenity", false, true, true, true, 0, false, {"/home/a b/Game (USA).iso"}, ""},
      {"the portal's cancel is an answer", false, true, true, true, 1, false, {}, ""},
      {"a portal that fails", false, true, true, true, 2, false, {"/from/kdialog.iso"}, "kdialog"},
      {"kdialog without a portal", false, true, false, true, 0, false, {"/from/kdialog.iso"}, "kdialog"},
      {"kdialog without a session bus", false, true, false, false, 0, false, {"/from/kdialog.iso"}, "kdialog"},
      {"none at all", false, false, false, false, 0, true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so an .args file left by an earlier row cannot pass for a program
    // run in this one.
    const fsvtest::TempFolder bin("fsv-choosers");
    if (c.zenity) StandIn(bin, "zenity", "echo /from/zenity.iso");
    if (c.kdialog) StandIn(bin, "kdialog", "echo /from/kdialog.iso");
    const ScopedEnv path("PATH", bin.path().c_str());
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.bus ? bus.address().c_str() : nullptr);
    // Destroyed at the end of the row, which closes its connection and gives up the portal's name
    // for the next row to request.
    std::optional<FakePortal> portal;
    if (c.portal) {
      // The address is percent-encoded while the expected path is plain: "a%20b" must come back as
      // "a b", and the parentheses pass unchanged.
      portal.emplace(bus.address(), c.response, std::vector<std::string>{"file:///home/a%20b/Game%20(USA).iso"});
      ASSERT_TRUE(portal->ok());
    }
    Answer a;
    os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, kIso, "/games", false);
    ASSERT_TRUE(WaitFor(a));
    EXPECT_EQ(a.failed, c.failed);
    EXPECT_EQ(a.files, c.files);
    EXPECT_EQ(fs::exists(bin / "zenity.args"), std::string(c.asked) == "zenity");
    EXPECT_EQ(fs::exists(bin / "kdialog.args"), std::string(c.asked) == "kdialog");
    if (portal && c.zenity) {
      EXPECT_TRUE(portal->calls().empty()) << "the portal was asked after zenity answered";
    }
    if (portal && !c.zenity) {
      const std::vector<PortalCall> calls = portal->calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].title, "FS Velvetine Launcher");
      EXPECT_EQ(calls[0].filter_names, "Xbox 360 disc image: *.iso *.ISO");
      EXPECT_EQ(calls[0].current_folder, "/games");
      // "multiple" has to be sent even when false, as at() throws on a missing key, whereas
      // "directory" must not be sent at all for files.
      EXPECT_FALSE(calls[0].flags.at("multiple"));
      EXPECT_EQ(calls[0].flags.count("directory"), 0u);
    }
    if (std::string(c.asked) == "kdialog") {
      EXPECT_EQ(Read(bin / "kdialog.args"), "--title\nFS Velvetine Launcher\n--getopenfilename\n/games\n"
                                            "Xbox 360 disc image (*.iso *.ISO)\n");
    }
  }
  os::CloseFileDialogs();
}

TEST(Choosers, ThePortalChoosesFoldersToo) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start (the dbus-daemon package: tools/install_deps.sh)";
  const fsvtest::TempFolder bin("fsv-choosers");
  const ScopedEnv path("PATH", bin.path().c_str());
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // The second address is not a file: one, so only the first may appear in the answer.
  FakePortal portal(bus.address(), 0, {"file:///home/me/Highways", "https://elsewhere/x"});
  ASSERT_TRUE(portal.ok());
  Answer a;
  os::ShowOpenFolderDialog(&OnAnswer, &a, nullptr, nullptr, true);
  ASSERT_TRUE(WaitFor(a));
  EXPECT_EQ(a.files, (std::vector<std::string>{"/home/me/Highways"})) << "only local files are paths";
  const std::vector<PortalCall> calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].flags.at("directory"));
  EXPECT_TRUE(calls[0].flags.at("multiple"));
  EXPECT_EQ(calls[0].current_folder, "");
  os::CloseFileDialogs();
}

// Only the portal answers for the portal: a Response from another client of
// the session bus (to everyone, or to the chooser alone) on the request's
// path is passed over, and the portal's own answer is the one taken.
TEST(Choosers, OnlyThePortalsResponseIsTaken) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start (the dbus-daemon package: tools/install_deps.sh)";
  const fsvtest::TempFolder bin("fsv-choosers");
  const ScopedEnv path("PATH", bin.path().c_str());
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  FakePortal portal(bus.address(), 0, {"file:///home/me/Game.iso"}, true, true);
  ASSERT_TRUE(portal.ok());
  Answer a;
  os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, kIso, nullptr, false);
  ASSERT_TRUE(WaitFor(a));
  EXPECT_FALSE(a.failed);
  EXPECT_EQ(a.files, (std::vector<std::string>{"/home/me/Game.iso"}));
  os::CloseFileDialogs();
}

// Closing the launcher while the portal's window is open closes the request
// and answers as cancelled.
TEST(Choosers, ClosingEndsAPortalRequest) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start (the dbus-daemon package: tools/install_deps.sh)";
  const fsvtest::TempFolder bin("fsv-choosers");
  const ScopedEnv path("PATH", bin.path().c_str());
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  FakePortal portal(bus.address(), 0, {}, false);
  ASSERT_TRUE(portal.ok());
  Answer a;
  os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, kIso, nullptr, false);
  // Closing before the portal has the request would test something else, so this waits up to 5
  // seconds for the call to be recorded.
  for (int i = 0; i < 500 && portal.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(portal.calls().size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  os::CloseFileDialogs();
  // This portal never sends a Response, so a close that waited for one would run past the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor(a));
  EXPECT_FALSE(a.failed);
  EXPECT_TRUE(a.files.empty());
  // Close crosses the bus and is noted on the serving thread, possibly after the dialog has
  // answered, so it is polled for as well.
  for (int i = 0; i < 500 && !portal.closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(portal.closed());
}

}  // namespace
