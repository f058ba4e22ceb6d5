// HTTP exchanges on libcurl with the behaviour the launcher's client expects
// of the platform stack: redirects followed but never from https to http,
// the final answer's headers, certificates verified, a short body delivered
// as received, time-outs per step, and an overall deadline and a cancel flag
// that end an exchange however slowly the server answers.
//
// libcurl is loaded for the exchanges, not linked: with its TLS, LDAP,
// Kerberos and SSH libraries it is a quarter of the programs' libraries, and
// loading them at every start cost 10 ms before main, for a network that most
// starts never use; unloaded again once no exchange runs, they hold no memory
// while the launcher rests. Loaded privately (RTLD_LOCAL), its symbols also
// stay out of the lookups of every library loaded after it.
#include "os/http.h"

#include <curl/curl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "os/library.h"

namespace os::http {
namespace {

// The calls of libcurl this client makes, bound once.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
};

// A shared object the dynamic loader has mapped: its name and load address.
using LoadedObject = std::pair<std::string, uintptr_t>;

std::vector<LoadedObject> LoadedObjects() {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        static_cast<std::vector<LoadedObject>*>(out)->emplace_back(info->dlpi_name ? info->dlpi_name : "",
                                                                  info->dlpi_addr);
        return 0;
      },
      &objects);
  return objects;
}

// Asks the system to take back the pages of the objects of `brought_in` that
// are still mapped, and keeps just those in it. Only a hint: pages shared
// with other processes or written to (with no swap to put them) stay; the
// rest are read again from their file when next used. Kernels without the
// request ignore it.
void PageOutStayed(std::vector<LoadedObject>& brought_in) {
  struct Walk {
    const std::vector<LoadedObject>& brought_in;
    std::vector<LoadedObject> stayed;
    uintptr_t page;
  } walk{brought_in, {}, static_cast<uintptr_t>(sysconf(_SC_PAGESIZE))};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& w = *static_cast<Walk*>(data);
        LoadedObject object(info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr);
        if (std::find(w.brought_in.begin(), w.brought_in.end(), object) == w.brought_in.end()) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(w.page - 1);
          const uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + w.page - 1) & ~(w.page - 1);
          madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
        }
        w.stayed.push_back(std::move(object));
        return 0;
      },
      &walk);
  brought_in = std::move(walk.stayed);
}

// libcurl, loaded while exchanges run. The first exchange to begin loads and
// initialises it; the last to end cleans it up and unloads it with what it
// pulled in, so a launcher resting on a page does not keep its TLS, LDAP,
// Kerberos and SSH libraries resident for a check that ended long ago. The
// next exchange loads it again (a few milliseconds on a worker).
//
// Every call into libcurl runs inside an exchange that holds a use, and
// libcurl's own threads (the name resolver's) are joined before a transfer's
// handles are cleaned up, so nothing of it runs once the last use is gone.
// Some of the libraries it loads stay mapped whatever is asked (those marked
// never to be unloaded, such as OpenSSL's); the rest go, and the pages of
// those that stay are handed back to the system (they come back from the
// file when the next exchange runs their code).
class CurlLoader {
 public:
  // The api with a use taken, or null when libcurl is missing or lacks a
  // call (the exchange then fails as an internal error).
  const CurlApi* Acquire() {
    std::lock_guard lock(mutex_);
    if (users_ == 0 && !Load()) return nullptr;
    ++users_;
    return &api_;
  }

  void Release() {
    std::lock_guard lock(mutex_);
    if (--users_ > 0) return;
    global_cleanup_();
    api_ = CurlApi{};
    library_.Unload();
    PageOutStayed(brought_in_);
  }

 private:
  bool Load() {
    const std::vector<LoadedObject> before = LoadedObjects();
    if (!library_.Load("libcurl.so.4", LibraryPlace::kSystem)) return false;
    // Those that stayed from an earlier load are still counted as its own.
    for (LoadedObject& object : LoadedObjects()) {
      if (std::find(before.begin(), before.end(), object) == before.end()) brought_in_.push_back(std::move(object));
    }
    CurlApi& a = api_;
    const bool bound = library_.Bind("curl_global_init", a.global_init) &&
                       library_.Bind("curl_global_cleanup", global_cleanup_) &&
                       library_.Bind("curl_easy_init", a.easy_init) &&
                       library_.Bind("curl_easy_setopt", a.easy_setopt) &&
                       library_.Bind("curl_easy_getinfo", a.easy_getinfo) &&
                       library_.Bind("curl_easy_cleanup", a.easy_cleanup) &&
                       library_.Bind("curl_slist_append", a.slist_append) &&
                       library_.Bind("curl_slist_free_all", a.slist_free_all) &&
                       library_.Bind("curl_multi_init", a.multi_init) &&
                       library_.Bind("curl_multi_add_handle", a.multi_add_handle) &&
                       library_.Bind("curl_multi_remove_handle", a.multi_remove_handle) &&
                       library_.Bind("curl_multi_perform", a.multi_perform) &&
                       library_.Bind("curl_multi_poll", a.multi_poll) &&
                       library_.Bind("curl_multi_info_read", a.multi_info_read) &&
                       library_.Bind("curl_multi_cleanup", a.multi_cleanup);
    if (bound && a.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
    api_ = CurlApi{};
    library_.Unload();
    return false;
  }

  std::mutex mutex_;
  Library library_;
  std::vector<LoadedObject> brought_in_;  // what loading libcurl mapped (and still maps)
  CurlApi api_;
  void (*global_cleanup_)() = nullptr;
  int users_ = 0;
};

CurlLoader& Loader() {
  // Never destroyed: an exchange may still run on a worker while static
  // objects are destroyed at exit, and it ends by releasing its use.
  static CurlLoader& loader = *new CurlLoader;
  return loader;
}

// A use of libcurl for the length of one exchange.
class CurlUse {
 public:
  CurlUse() : api_(Loader().Acquire()) {}
  ~CurlUse() {
    if (api_) Loader().Release();
  }
  CurlUse(const CurlUse&) = delete;
  CurlUse& operator=(const CurlUse&) = delete;
  const CurlApi* api() const { return api_; }

 private:
  const CurlApi* api_;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool StartsWithLower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return Lower(text.substr(0, prefix.size())) == prefix;
}

// A Content-Length value: decimal digits only, below 2^64.
bool ParseContentLength(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

struct Transfer {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  const HeadCallback* on_head = nullptr;
  const BodyCallback* on_body = nullptr;
  Result* result = nullptr;
  Head pending;              // headers of the answer being received
  std::string pending_refusal;  // why the head being received cannot be taken; empty when it can
  bool head_delivered = false;
  bool head_refused = false;  // the final answer's head was refused (pending_refusal says why)
  bool stopped_by_callback = false;
  bool timed_out = false;
  int receive_ms = 0;
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  std::chrono::steady_clock::time_point last_activity;

  // Hands the head of the final answer over once; false when the caller
  // asked to stop.
  bool DeliverHead() {
    if (head_delivered) return !head_refused;
    head_delivered = true;
    if (!pending_refusal.empty()) {
      head_refused = true;
      result->refused_head = pending_refusal;
      return false;
    }
    long code = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    pending.status = static_cast<int>(code);
    result->answered = true;
    result->head = pending;
    if (*on_head && !(*on_head)(result->head)) {
      stopped_by_callback = true;
      return false;
    }
    return true;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (StartsWithLower(line, "http/")) {
    // A new status line: an interim or redirect answer came before; only the
    // last answer's headers count.
    t->pending = Head{};
    t->pending_refusal.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = Lower(TrimSpace(line.substr(0, colon)));
  std::string value(TrimSpace(line.substr(colon + 1)));
  if (name == "content-length") {
    // The body's framing: a length that is not a plain number, that does not
    // fit in 64 bits (it would wrap to a small one), or a second header that
    // says otherwise leaves no telling where the answer ends.
    uint64_t v = 0;
    if (!ParseContentLength(value, v)) {
      t->pending_refusal = "its Content-Length is not a number of bytes";
    } else if (t->pending.has_content_length && t->pending.content_length != v) {
      t->pending_refusal = "its Content-Length headers differ";
    }
    t->pending.has_content_length = true;
    t->pending.content_length = v;
  }
  t->pending.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->DeliverHead()) return 0;
  t->last_activity = std::chrono::steady_clock::now();
  if (n == 0) return 0;
  t->result->body_bytes += n;
  if (*t->on_body && !(*t->on_body)(data, n)) {
    t->stopped_by_callback = true;
    return 0;
  }
  return n;
}

// Stands in for a per-read receive time-out: the transfer ends when no byte
// has moved for receive_ms once the connection is up.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t pretransfer = 0;
  t->api->easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0 || dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > std::chrono::milliseconds(t->receive_ms)) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

uint32_t MapError(CURLcode code, bool redirected) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return kErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return redirected ? kErrorRedirectFailed : kErrorUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorNameNotResolved;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimeout;
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnect;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrorRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kErrorSecureFailure;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kErrorConnectionError;
    default:
      return kErrorInternal;
  }
}

// Runs the transfer on a multi handle, waking at least every 50 ms to look
// at the cancel flag and the deadline, so neither waits for the server. The
// transfer's own result, or nothing when the flag or the deadline ended it
// (then `result` says which).
std::optional<CURLcode> RunTransfer(const CurlApi& api, CURL* curl, const Request& request, Result& result) {
  constexpr auto kWake = std::chrono::milliseconds(50);
  CURLM* multi = api.multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (api.multi_add_handle(multi, curl) != CURLM_OK) {
    api.multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  std::optional<CURLcode> code;
  for (;;) {
    if (request.cancel && request.cancel->load()) {
      result.cancelled = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= request.deadline) {
      result.past_deadline = true;
      break;
    }
    int running = 0;
    if (api.multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = api.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
      }
      if (!code) code = CURLE_FAILED_INIT;
      break;
    }
    const auto until = std::min(request.deadline - now, std::chrono::steady_clock::duration(kWake));
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until);
    api.multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  api.multi_remove_handle(multi, curl);
  api.multi_cleanup(multi);
  return code;
}

}  // namespace

const std::string* Head::Find(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

Result Perform(const Request& request, const HeadCallback& on_head, const BodyCallback& on_body) {
  Result result;
  const CurlUse use;
  const CurlApi* api = use.api();
  CURL* curl = api ? api->easy_init() : nullptr;
  if (!curl) {
    result.error = kErrorInternal;
    return result;
  }
  Transfer t;
  t.api = api;
  t.curl = curl;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.result = &result;
  t.receive_ms = request.timeouts.receive_ms;
  t.last_activity = std::chrono::steady_clock::now();

  const bool https = StartsWithLower(request.url, "https://");
  api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.http_only ? "http" : "http,https");
  if (request.follow_redirects) {
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Once on TLS, a redirect may not fall back to plain http.
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.http_only ? "http" : (https ? "https" : "http,https"));
  }
  if (!request.user_agent.empty()) api->easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Loopback is never reached through a proxy; otherwise the environment's
  // proxy settings apply unless the caller wants a direct connection.
  api->easy_setopt(curl, CURLOPT_NOPROXY, request.use_proxy ? "localhost,127.0.0.1,::1" : "*");
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.timeouts.resolve_ms + request.timeouts.connect_ms));
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) api->easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = api->slist_append(headers, h.c_str());
  // curl adds "Accept: */*" unless told otherwise; send only what was asked.
  bool has_accept = false;
  for (const auto& h : request.headers) has_accept |= StartsWithLower(h, "accept:");
  if (!has_accept) headers = api->slist_append(headers, "Accept:");
  headers = api->slist_append(headers, "Expect:");
  api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.verb == "POST") {
    api->easy_setopt(curl, CURLOPT_POST, 1L);
    api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.verb != "GET") {
    api->easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  api->easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  api->easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const std::optional<CURLcode> ran = RunTransfer(*api, curl, request, result);
  const CURLcode code = ran.value_or(CURLE_ABORTED_BY_CALLBACK);
  long redirects = 0;
  api->easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  char* redirect_url = nullptr;
  api->easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect_url);
  char* effective = nullptr;
  if (api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result.effective_url = effective;

  if (result.cancelled) {
    // Nothing else to report: the caller asked for the end.
  } else if (result.past_deadline) {
    result.error = kErrorTimeout;
  } else if (t.head_refused) {
    // The final answer's head cannot be taken: whatever came, it is no answer.
    result.error = kErrorInvalidServerResponse;
  } else if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
    // An answer without a body still has its head.
    if (!t.head_delivered && !t.DeliverHead()) {
      if (t.head_refused) result.error = kErrorInvalidServerResponse;
      else result.aborted = true;
    }
    // The connection closed inside the body as its framing gives it: before
    // Content-Length bytes, or inside a chunk or before the last chunk.
    result.ended_early = !t.head_refused && code == CURLE_PARTIAL_FILE;
  } else if (t.stopped_by_callback) {
    result.aborted = true;
  } else if (t.timed_out) {
    result.error = kErrorTimeout;
  } else {
    result.error = MapError(code, redirects > 0 || redirect_url != nullptr);
  }
  api->slist_free_all(headers);
  api->easy_cleanup(curl);
  return result;
}

std::string WinHttpMessage(uint32_t code) {
  switch (code) {
    case kErrorTimeout: return "The operation timed out.\r\n";
    case kErrorInternal: return "An internal error occurred.\r\n";
    case kErrorInvalidUrl: return "The URL is invalid.\r\n";
    case kErrorUnrecognizedScheme: return "The URL does not use a recognized protocol.\r\n";
    case kErrorNameNotResolved: return "The server name or address could not be resolved.\r\n";
    case kErrorCannotConnect: return "A connection with the server could not be established.\r\n";
    case kErrorConnectionError: return "The connection with the server was reset or terminated.\r\n";
    case kErrorInvalidServerResponse: return "The server response could not be parsed.\r\n";
    case kErrorRedirectFailed: return "The redirection failed because it would change to an insecure protocol or was refused.\r\n";
    case kErrorSecureFailure: return "A security error occurred while connecting to the server.\r\n";
    default: return {};
  }
}

}  // namespace os::http
