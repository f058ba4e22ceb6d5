// The launcher's HTTP client: the few blocking operations through which the
// update code talks to the release feed and fetches update files. Called on
// worker threads only (the update check task, the update installation), never
// on the UI thread. Every failure comes back as a ready-to-show UTF-8 text;
// nothing is logged. No cache, no cookies, no retry, no connection kept.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

struct HttpResponse {
  int32_t status = 0;       // 0 when no answer came or reading the body failed
  std::string body;         // as received, not decoded
  std::string error;        // empty on success
  bool rate_limited = false;  // a 403 or 429 whose "x-ratelimit-remaining" reads 0
};

// Bounds of one HttpGet, so a server cannot take the launcher's memory or
// keep a check (and the launcher's close) waiting by sending slowly.
struct HttpGetLimits {
  // The callers read a release list or a checksum file of some kilobytes.
  uint64_t max_body_bytes = uint64_t{16} << 20;
  // The whole exchange, from the request to the last byte of the answer.
  std::chrono::milliseconds time_limit{60000};
  // Set by another thread to end the exchange at once. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

// One GET, the whole answer read into memory. `accept` absent: no Accept
// header. Status 0 with the reason when no whole answer came: besides the
// network's failures, an answer that did not end as its framing says (short
// of its Content-Length: "the answer ended early (2 of 100000 bytes)"; cut
// inside its chunks: "the answer ended early (5 bytes)"), one whose length
// cannot be trusted (a Content-Length past 2^64, two that differ), larger
// than the limit ("the answer is larger than 16 MiB"; the buffer never grows
// past the limit), slower than the time limit ("the answer took longer than
// 60 s") or cancelled ("cancelled"). What arrived stays in `body`.
HttpResponse HttpGet(const std::string& url, const std::optional<std::string>& accept,
                     const HttpGetLimits& limits = {});

// One GET streamed into the file at `path`. `progress` (bytes so far, total;
// total 0 without a Content-Length) must be set: an empty callable throws
// std::invalid_argument. `error` is overwritten on failure and left untouched
// on success and on cancel. True when the whole answer is in the file, as
// its framing says (all its Content-Length bytes, or the last of its chunks;
// else "the download ended early (10 of 20 bytes)" or "(10 bytes)"); on
// every failure no file is left behind. `cancel` is seen within 50 ms, also
// while the server sends nothing.
bool HttpDownload(const std::string& url, const std::filesystem::path& path,
                  const std::function<void(uint64_t, uint64_t)>& progress,
                  const std::atomic<bool>& cancel, std::string& error);

// Text of a network (12000 to 12999) or system error code; "Error N" when the
// code has no message. Trailing CR, LF, spaces and full stops are removed.
std::string WinHttpErrorText(uint32_t code);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string ToWide(std::string_view text);

// "FS-Velvetine-Launcher/0.1.0": the launcher's name and the game version,
// spaces turned into "-".
std::string HttpUserAgent();

}  // namespace launcher
