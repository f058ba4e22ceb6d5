/*
 * Asks the desktop portal over D-Bus to show a file chooser and turns its answer into local paths.
 * Choose gets libdbus through Dbus, opens a connection of its own to the session bus, and listens
 * for the Response signal before it sends OpenFile. It then polls until that signal comes, the bus
 * is gone or the stop flag is set. OptionWriter builds the call's options, while UrisOf and
 * PathsOfUris unpack the result. Until the portal's reply is accepted, a return hands back the
 * Answer as constructed.
 */
#include "portal_chooser.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "os/library.h"

namespace os::portal {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// The portal shows its window at once; an answer to the call itself (not
// the player's choice) that takes longer means nobody is there to answer.
constexpr int kCallTimeoutMs = 10000;

// The calls of libdbus this client makes, bound once.
struct DbusApi {
  void (*error_init)(DBusError*) = nullptr;
  void (*error_free)(DBusError*) = nullptr;
  dbus_bool_t (*threads_init_default)() = nullptr;
  DBusConnection* (*connection_open_private)(const char*, DBusError*) = nullptr;
  dbus_bool_t (*bus_register)(DBusConnection*, DBusError*) = nullptr;
  const char* (*bus_get_unique_name)(DBusConnection*) = nullptr;
  void (*bus_add_match)(DBusConnection*, const char*, DBusError*) = nullptr;
  void (*connection_set_exit_on_disconnect)(DBusConnection*, dbus_bool_t) = nullptr;
  void (*connection_close)(DBusConnection*) = nullptr;
  void (*connection_unref)(DBusConnection*) = nullptr;
  dbus_bool_t (*connection_read_write)(DBusConnection*, int) = nullptr;
  DBusMessage* (*connection_pop_message)(DBusConnection*) = nullptr;
  DBusMessage* (*connection_send_with_reply_and_block)(DBusConnection*, DBusMessage*, int, DBusError*) = nullptr;
  dbus_bool_t (*connection_send)(DBusConnection*, DBusMessage*, dbus_uint32_t*) = nullptr;
  void (*connection_flush)(DBusConnection*) = nullptr;
  DBusMessage* (*message_new_method_call)(const char*, const char*, const char*, const char*) = nullptr;
  void (*message_unref)(DBusMessage*) = nullptr;
  dbus_bool_t (*message_is_signal)(DBusMessage*, const char*, const char*) = nullptr;
  const char* (*message_get_path)(DBusMessage*) = nullptr;
  const char* (*message_get_sender)(DBusMessage*) = nullptr;
  void (*message_iter_init_append)(DBusMessage*, DBusMessageIter*) = nullptr;
  dbus_bool_t (*message_iter_append_basic)(DBusMessageIter*, int, const void*) = nullptr;
  dbus_bool_t (*message_iter_append_fixed_array)(DBusMessageIter*, int, const void*, int) = nullptr;
  dbus_bool_t (*message_iter_open_container)(DBusMessageIter*, int, const char*, DBusMessageIter*) = nullptr;
  dbus_bool_t (*message_iter_close_container)(DBusMessageIter*, DBusMessageIter*) = nullptr;
  dbus_bool_t (*message_iter_init)(DBusMessage*, DBusMessageIter*) = nullptr;
  int (*message_iter_get_arg_type)(DBusMessageIter*) = nullptr;
  void (*message_iter_get_basic)(DBusMessageIter*, void*) = nullptr;
  dbus_bool_t (*message_iter_next)(DBusMessageIter*) = nullptr;
  void (*message_iter_recurse)(DBusMessageIter*, DBusMessageIter*) = nullptr;
  // True only when every pointer above is bound and libdbus has set up its locks. Dbus gives out
  // the table only then, so its users call the pointers without null checks.
  bool ready = false;
};

// The first call loads the library and fills the table; C++ runs a static's initialiser once even
// when several threads arrive together. The result is kept either way, so a failed load is not
// tried again and each later call returns null.
const DbusApi* Dbus() {
  // Kept loaded until the process ends, as a linked library would be.
  static Library& library = *new Library;
  static const DbusApi api = [] {
    DbusApi a;
    if (!library.Load("libdbus-1.so.3", LibraryPlace::kSystem)) return a;
    // The chain stops at the first symbol that can't be bound and leaves the later pointers null.
    const bool bound =
        library.Bind("dbus_error_init", a.error_init) && library.Bind("dbus_error_free", a.error_free) &&
        library.Bind("dbus_threads_init_default", a.threads_init_default) &&
        library.Bind("dbus_connection_open_private", a.connection_open_private) &&
        library.Bind("dbus_bus_register", a.bus_register) &&
        library.Bind("dbus_bus_get_unique_name", a.bus_get_unique_name) &&
        library.Bind("dbus_bus_add_match", a.bus_add_match) &&
        library.Bind("dbus_connection_set_exit_on_disconnect", a.connection_set_exit_on_disconnect) &&
        library.Bind("dbus_connection_close", a.connection_close) &&
        library.Bind("dbus_connection_unref", a.connection_unref) &&
        library.Bind("dbus_connection_read_write", a.connection_read_write) &&
        library.Bind("dbus_connection_pop_message", a.connection_pop_message) &&
        library.Bind("dbus_connection_send_with_reply_and_block", a.connection_send_with_reply_and_block) &&
        library.Bind("dbus_connection_send", a.connection_send) &&
        library.Bind("dbus_connection_flush", a.connection_flush) &&
        library.Bind("dbus_message_new_method_call", a.message_new_method_call) &&
        library.Bind("dbus_message_unref", a.message_unref) &&
        library.Bind("dbus_message_is_signal", a.message_is_signal) &&
        library.Bind("dbus_message_get_path", a.message_get_path) &&
        library.Bind("dbus_message_get_sender", a.message_get_sender) &&
        library.Bind("dbus_message_iter_init_append", a.message_iter_init_append) &&
        library.Bind("dbus_message_iter_append_basic", a.message_iter_append_basic) &&
        library.Bind("dbus_message_iter_append_fixed_array", a.message_iter_append_fixed_array) &&
        library.Bind("dbus_message_iter_open_container", a.message_iter_open_container) &&
        library.Bind("dbus_message_iter_close_container", a.message_iter_close_container) &&
        library.Bind("dbus_message_iter_init", a.message_iter_init) &&
        library.Bind("dbus_message_iter_get_arg_type", a.message_iter_get_arg_type) &&
        library.Bind("dbus_message_iter_get_basic", a.message_iter_get_basic) &&
        library.Bind("dbus_message_iter_next", a.message_iter_next) &&
        library.Bind("dbus_message_iter_recurse", a.message_iter_recurse);
    // Connections on several dialog threads at once.
    a.ready = bound && a.threads_init_default();
    return a;
  }();
  return api.ready ? &api : nullptr;
}

// The session bus's address: the environment's, else the per-user socket.
// Never D-Bus's "autolaunch" (it would start a bus of its own here).
std::string SessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    // XDG_RUNTIME_DIR=/run/user/1000 gives unix:path=/run/user/1000/bus, but only if a socket is
    // there now. Otherwise the result is empty and Choose gives up before connecting.
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return {};
}

// One connection, closed and released at the end of the scope.
class Connection {
 public:
  // Takes over the caller's reference; c may be null when opening failed, which get() lets the
  // caller check.
  Connection(const DbusApi& d, DBusConnection* c) : d_(d), c_(c) {}
  ~Connection() {
    if (!c_) return;
    // libdbus wants a private connection closed before its last reference is dropped.
    d_.connection_close(c_);
    d_.connection_unref(c_);
  }
  // A copy would close and release the same connection twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  DBusConnection* get() const { return c_; }

 private:
  const DbusApi& d_;
  DBusConnection* c_;
};

// The pieces of the options dictionary (a{sv}).
class OptionWriter {
 public:
  // Opens the dictionary, which stays open until Close. Nothing else may be appended to parent in
  // between, and parent must outlive the writer because only its address is kept.
  OptionWriter(const DbusApi& d, DBusMessageIter* parent) : d_(d) {
    d_.message_iter_open_container(parent, DBUS_TYPE_ARRAY, "{sv}", &dict_);
    parent_ = parent;
  }
  void String(const char* key, const std::string& value) {
    // libdbus takes the address of the value, for a string the address of the char pointer, so a
    // named variable is needed.
    const char* v = value.c_str();
    Entry(key, "s", [&](DBusMessageIter* it) { d_.message_iter_append_basic(it, DBUS_TYPE_STRING, &v); });
  }
  void Bool(const char* key, bool value) {
    // dbus_bool_t is 32 bits wide; from the address of a C++ bool libdbus would read too far.
    const dbus_bool_t v = value ? TRUE : FALSE;
    Entry(key, "b", [&](DBusMessageIter* it) { d_.message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &v); });
  }
  // A path as the portal takes it: bytes with the terminating NUL.
  void Bytes(const char* key, const std::string& value) {
    Entry(key, "ay", [&](DBusMessageIter* it) {
      DBusMessageIter array;
      d_.message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &array);
      const char* data = value.c_str();
      // The extra byte is the NUL that c_str() guarantees: "/tmp" goes out as 5 bytes.
      d_.message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(value.size() + 1));
      d_.message_iter_close_container(it, &array);
    });
  }
  // a(sa(us)): each filter's name and glob patterns (0: a glob).
  void Filters(const std::vector<DialogFilter>& filters) {
    // Without filters the key is left out altogether.
    if (filters.empty()) return;
    // A filter named Images with the globs *.png and *.jpg becomes ("Images", [(0, "*.png"), (0,
    // "*.jpg")]). Each container is closed before the one around it, as libdbus requires.
    Entry("filters", "a(sa(us))", [&](DBusMessageIter* it) {
      DBusMessageIter list;
      d_.message_iter_open_container(it, DBUS_TYPE_ARRAY, "(sa(us))", &list);
      for (const DialogFilter& f : filters) {
        DBusMessageIter entry, patterns;
        d_.message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &entry);
        const char* name = f.name.c_str();
        d_.message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
        d_.message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "(us)", &patterns);
        for (const std::string& glob : FilterGlobs(f)) {
          DBusMessageIter pair;
          d_.message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pair);
          const dbus_uint32_t kind = 0;
          const char* g = glob.c_str();
          d_.message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
          d_.message_iter_append_basic(&pair, DBUS_TYPE_STRING, &g);
          d_.message_iter_close_container(&patterns, &pair);
        }
        d_.message_iter_close_container(&entry, &patterns);
        d_.message_iter_close_container(&list, &entry);
      }
      d_.message_iter_close_container(it, &list);
    });
  }
  // Call once, after the last option and before the message is sent; with the array still open the
  // message is incomplete.
  void Close() { d_.message_iter_close_container(parent_, &dict_); }

 private:
  // Writes one key and its variant. The signature must match exactly what the callback appends.
  // The callback runs before Entry returns, so the lambdas above can capture their locals by
  // reference.
  template <typename Fn>
  void Entry(const char* key, const char* signature, Fn&& value) {
    DBusMessageIter entry, variant;
    d_.message_iter_open_container(&dict_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    d_.message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    d_.message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    value(&variant);
    d_.message_iter_close_container(&entry, &variant);
    d_.message_iter_close_container(&dict_, &entry);
  }
  const DbusApi& d_;
  DBusMessageIter dict_{};
  DBusMessageIter* parent_ = nullptr;
};

// The "uris" of a Response's results (a{sv}).
std::vector<std::string> UrisOf(const DbusApi& d, DBusMessageIter* results) {
  std::vector<std::string> uris;
  // If the Response held nothing after its code, the iterator is at its end and reports an invalid
  // type, which also ends here with an empty list.
  if (d.message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return uris;
  DBusMessageIter dict;
  d.message_iter_recurse(results, &dict);
  // Past the last entry the type is no longer DICT_ENTRY, which ends the loop.
  for (; d.message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; d.message_iter_next(&dict)) {
    DBusMessageIter entry, variant, list;
    d.message_iter_recurse(&dict, &entry);
    if (d.message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    d.message_iter_get_basic(&entry, &key);
    // The step to the next element moves from the key to its variant and fails if there is none.
    if (!key || std::string(key) != "uris" || !d.message_iter_next(&entry)) continue;
    // One recursion enters the variant, the second one the array inside it.
    d.message_iter_recurse(&entry, &variant);
    if (d.message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    d.message_iter_recurse(&variant, &list);
    for (; d.message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; d.message_iter_next(&list)) {
      const char* uri = nullptr;
      d.message_iter_get_basic(&list, &uri);
      // The text belongs to the message, which Choose releases later, so it is copied.
      if (uri) uris.emplace_back(uri);
    }
  }
  return uris;
}

// Gives 0 to 15, or -1 for anything but a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> PathsOfUris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    constexpr std::string_view kScheme = "file://";
    if (uri.compare(0, kScheme.size(), kScheme) != 0) continue;
    // "file://host/path": only the local host's files are ours.
    const size_t slash = uri.find('/', kScheme.size());
    if (slash == std::string::npos) continue;
    const std::string host = uri.substr(kScheme.size(), slash - kScheme.size());
    if (!host.empty() && host != "localhost") continue;
    std::string path;
    bool bad = false;
    for (size_t i = slash; i < uri.size(); ++i) {
      if (uri[i] != '%') {
        path += uri[i];
        continue;
      }
      // Both digits must lie inside the string: a '%' as the last or next-to-last character gives
      // -1 and spoils the URI.
      const int hi = i + 2 < uri.size() ? HexValue(uri[i + 1]) : -1;
      const int lo = i + 2 < uri.size() ? HexValue(uri[i + 2]) : -1;
      // %00 is refused as well, because a NUL would cut the path short in any C call.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        bad = true;
        break;
      }
      // Works on bytes, not characters: %C3%A9 becomes 195 and 169, the UTF-8 form of one accented
      // letter.
      path += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    }
    if (!bad) paths.push_back(std::move(path));
  }
  return paths;
}

// Blocks its thread until the dialog ends, so it belongs on a thread that may wait. Another thread
// ends it early by setting stop.
Answer Choose(const Choice& choice, const std::atomic<bool>& stop) {
  Answer answer;
  const DbusApi* d = Dbus();
  const std::string address = SessionBusAddress();
  if (!d || address.empty()) return answer;
  DBusError err;
  d->error_init(&err);
  // A private connection is shared with no other libdbus user in the process, so the loop below
  // can't take their messages and closing it disturbs nobody.
  Connection bus(*d, d->connection_open_private(address.c_str(), &err));
  // Registering gives the connection its unique name, which the request path below is built from.
  if (!bus.get() || !d->bus_register(bus.get(), &err)) {
    d->error_free(&err);
    return answer;
  }
  // With this on, libdbus would end the whole process when the bus goes away. Off, the loss shows
  // as false from connection_read_write.
  d->connection_set_exit_on_disconnect(bus.get(), FALSE);

  // The request's object path follows from our name and a token of ours:
  // its Response is listened for before the call, so it cannot be missed.
  // Only the portal's Response counts: the rule asks the bus for signals of
  // the portal's name alone, and each one is checked again on receipt
  // against the portal's unique name (a signal sent to us directly passes
  // every rule), so no other client of the session bus can answer for it.
  static std::atomic<unsigned> counter{0};
  // The counter is atomic and shared, so dialogs open at the same time get different tokens: fsv1,
  // fsv2.
  const std::string token = "fsv" + std::to_string(++counter);
  std::string sender = d->bus_get_unique_name(bus.get());
  // Object paths allow neither ':' nor '.', so the name :1.42 becomes 1_42 and the path ends in
  // /request/1_42/fsv1.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  auto listen = [&](const std::string& path) {
    const std::string rule =
        "type='signal',sender='" + std::string(kPortal) + "',interface='" + std::string(kRequest) +
        "',member='Response',path='" + path + "'";
    DBusError match_err;
    d->error_init(&match_err);
    // Given an error to fill, libdbus waits for the bus to answer, so the rule is in force before
    // OpenFile goes out.
    d->bus_add_match(bus.get(), rule.c_str(), &match_err);
    d->error_free(&match_err);
  };
  listen(request);

  DBusMessage* call = d->message_new_method_call(kPortal, kPortalPath, kChooser, "OpenFile");
  if (!call) return answer;
  DBusMessageIter args;
  d->message_iter_init_append(call, &args);
  const char* parent = "";
  const char* title = choice.title.c_str();
  d->message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  d->message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  OptionWriter options(*d, &args);
  // Must be the token used in request, or the portal's path would differ from the one listened on.
  options.String("handle_token", token);
  options.Bool("modal", true);
  options.Bool("multiple", choice.many);
  if (choice.folders) options.Bool("directory", true);
  if (!choice.folder.empty()) options.Bytes("current_folder", choice.folder);
  options.Filters(choice.filters);
  options.Close();
  // Waits only for the request's handle; the choice itself comes later as a signal. A Response
  // that arrives during this wait stays queued on the connection for the loop below.
  DBusMessage* reply = d->connection_send_with_reply_and_block(bus.get(), call, kCallTimeoutMs, &err);
  // Sending doesn't take over our reference, so it is released whether or not a reply came.
  d->message_unref(call);
  if (!reply) {
    // Nobody owns the portal's name (or it would not start): another
    // chooser may still be there.
    d->error_free(&err);
    return answer;
  }
  DBusMessageIter reply_args;
  const char* handle = nullptr;
  if (d->message_iter_init(reply, &reply_args) && d->message_iter_get_arg_type(&reply_args) == DBUS_TYPE_OBJECT_PATH)
    d->message_iter_get_basic(&reply_args, &handle);
  // Older portals pick the path themselves.
  if (handle && request != handle) {
    // Copied now because handle points into reply, which is released below. From here on only
    // signals for the new path are accepted.
    request = handle;
    listen(request);
  }
  // The reply comes from the connection that owns the portal's name.
  const char* portal_sender = d->message_get_sender(reply);
  // A unique name such as :1.7, not the well-known one in kPortal; the signals carry the same
  // form, so the two can be compared.
  const std::string portal = portal_sender ? portal_sender : "";
  d->message_unref(reply);
  // Every message on a bus names its sender; without it no answer could be
  // told from an impostor's.
  if (portal.empty()) return answer;

  // The portal has taken the request, so losing the bus from now on counts as a failure.
  answer.outcome = Outcome::kFailed;
  for (;;) {
    // Looked at once per round, so a stop is noticed after about 100 ms at most while the bus is
    // quiet.
    if (stop) {
      DBusMessage* close = d->message_new_method_call(kPortal, request.c_str(), kRequest, "Close");
      if (close) {
        d->connection_send(bus.get(), close, nullptr);
        // The connection is closed on return, and a Close still waiting in its queue would be
        // lost.
        d->connection_flush(bus.get());
        d->message_unref(close);
      }
      answer.outcome = Outcome::kCancelled;
      break;
    }
    // False once the bus is gone.
    if (!d->connection_read_write(bus.get(), 100)) break;
    bool done = false;
    // One read can bring in several messages, so the queue is emptied before the next wait. Each
    // popped message is ours to release, whether it matched or not.
    while (DBusMessage* m = d->connection_pop_message(bus.get())) {
      const char* path = d->message_get_path(m);
      const char* from = d->message_get_sender(m);
      // The first Response that matches by path and sender settles the outcome; done makes later
      // ones pass unread.
      if (!done && d->message_is_signal(m, kRequest, "Response") && path && request == path && from &&
          !portal.empty() && portal == from) {
        DBusMessageIter it;
        // Stays 2 when the signal doesn't start with a number, which ends as kFailed.
        dbus_uint32_t response = 2;
        if (d->message_iter_init(m, &it) && d->message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
          d->message_iter_get_basic(&it, &response);
          // Moves on to the results dictionary, where UrisOf expects the iterator.
          d->message_iter_next(&it);
        }
        // 0 chosen, 1 cancelled by the player, 2 ended otherwise.
        if (response == 0) {
          // Copies everything out of m before it is released; paths can be empty if no URI named a
          // local file.
          answer.paths = PathsOfUris(UrisOf(*d, &it));
          answer.outcome = Outcome::kChosen;
        } else {
          answer.outcome = response == 1 ? Outcome::kCancelled : Outcome::kFailed;
        }
        done = true;
      }
      d->message_unref(m);
    }
    // Leaves only after the queue is drained and its messages released.
    if (done) break;
  }
  return answer;
}

}  // namespace os::portal
