// One HTTP exchange on libcurl: the transport under the launcher's HTTP
// client and the gateway search. Blocking; every call owns its connection and
// closes it before returning, so calls on several threads never share state.
// libcurl is loaded when an exchange begins and none runs, and let go with
// what it loaded when the last running one ends, so that between exchanges
// only the few pages of its libraries that refuse to unload stay resident.
//
// Failures are reported as the platform's error codes: the WinHTTP range
// (12000 to 12999) for network failures, errno values for local ones, so the
// caller turns them into texts with ErrorText.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os::http {

// Error codes of the WinHTTP range that this transport reports.
enum ErrorCode : uint32_t {
  kErrorTimeout = 12002,
  kErrorInternal = 12004,
  kErrorInvalidUrl = 12005,
  kErrorUnrecognizedScheme = 12006,
  kErrorNameNotResolved = 12007,
  kErrorCannotConnect = 12029,
  kErrorConnectionError = 12030,
  kErrorInvalidServerResponse = 12152,
  kErrorRedirectFailed = 12156,
  kErrorSecureFailure = 12175,
};

struct Timeouts {
  int resolve_ms = 15000;
  int connect_ms = 15000;
  int send_ms = 30000;
  int receive_ms = 60000;  // longest wait for the next bytes of the answer
};

// The final answer's status line and headers, handed over before the body.
struct Head {
  int status = 0;
  bool has_content_length = false;
  uint64_t content_length = 0;
  // Headers of the final answer (after redirects), names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  // Value of a header by its lower-case name; nullptr when absent.
  const std::string* Find(std::string_view lower_name) const;
};

struct Request {
  std::string url;
  std::string verb = "GET";
  std::vector<std::string> headers;  // "Name: value", without line ends
  std::string body;
  std::string user_agent;
  Timeouts timeouts;
  bool use_proxy = true;       // the system's proxy settings (environment)
  bool follow_redirects = true;  // never from https to http
  bool http_only = false;      // refuse every scheme but http
  std::string ca_file;         // tests: trust this certificate file, not the system's
  // The whole exchange ends by this time (name resolution to the last body
  // byte), however the server paces its answer. None by default.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Another thread sets it to end the exchange; seen within 50 ms even while
  // the server sends nothing. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

struct Result {
  bool answered = false;   // a status line and headers arrived
  Head head;
  uint32_t error = 0;      // set when the exchange failed (also after answered)
  bool aborted = false;    // a callback asked to stop
  bool cancelled = false;  // the request's cancel flag ended it
  bool past_deadline = false;  // the request's deadline ended it (error is then kErrorTimeout)
  // The answer did not end as its framing says: the connection closed before
  // Content-Length bytes, or inside a chunk or before the last chunk.
  bool ended_early = false;
  // Why the final answer's head was refused (a Content-Length that is not a
  // number below 2^64, two that differ); error is then
  // kErrorInvalidServerResponse and answered false.
  std::string refused_head;
  uint64_t body_bytes = 0;   // body bytes received (of the final answer)
  std::string effective_url;
};

// Called once with the final answer's head; return false to stop before the
// body is read. May be empty.
using HeadCallback = std::function<bool(const Head&)>;
// Called for each piece of the body as it arrives; return false to stop.
using BodyCallback = std::function<bool(const char* data, size_t size)>;

Result Perform(const Request& request, const HeadCallback& on_head, const BodyCallback& on_body);

// The text of a WinHTTP-range code from our own table, or empty when the code
// has none.
std::string WinHttpMessage(uint32_t code);

}  // namespace os::http
