#include "launcher/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "os/http.h"

namespace launcher {
namespace {

constexpr const char* kLauncherName = "FS Velvetine Launcher";
constexpr const char* kGameVersion = "0.1.0";
constexpr const char* kApiVersionHeader = "X-GitHub-Api-Version: 2022-11-28";

// Decimal like the platform's wide-string parser: leading blanks, then digits;
// text that is not a number gives 0.
uint64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  return v;
}

// One request in flight: what the answer's head said, and the failure that
// stopped it. Built per call; nothing of it survives the call.
struct HttpRequest {
  int32_t status = 0;
  uint64_t content_length = 0;
  bool rate_limited = false;
  std::string error;

  void TakeHead(const os::http::Head& head) {
    status = head.status;
    content_length = head.has_content_length ? head.content_length : 0;
    if (status == 429 || status == 403) {
      if (const std::string* remaining = head.Find("x-ratelimit-remaining"))
        rate_limited = ParseDecimal(*remaining) == 0;
    }
  }

  // Sends the GET and streams the answer through the callbacks. The head
  // callback sees the final answer (after redirects) before any body byte.
  os::http::Result Send(const std::string& url, const std::optional<std::string>& accept,
                        const std::function<bool(const os::http::Head&)>& on_head,
                        const os::http::BodyCallback& on_body, const std::atomic<bool>* cancel,
                        std::chrono::steady_clock::time_point deadline =
                            std::chrono::steady_clock::time_point::max()) {
    os::http::Request request;
    request.url = url;
    request.cancel = cancel;
    request.deadline = deadline;
    request.user_agent = HttpUserAgent();
    request.headers.push_back(kApiVersionHeader);
    if (accept) request.headers.push_back("Accept: " + *accept);
    request.timeouts = {15000, 15000, 30000, 60000};
    return os::http::Perform(
        request,
        [&](const os::http::Head& head) {
          TakeHead(head);
          return on_head ? on_head(head) : true;
        },
        on_body);
  }
};

// The text of a failed exchange: the platform's, with the reason a refused
// answer head gives.
std::string FailureText(const os::http::Result& result) {
  std::string text = WinHttpErrorText(result.error ? result.error : os::http::kErrorInternal);
  if (!result.refused_head.empty()) text += " (" + result.refused_head + ")";
  return text;
}

// "the answer ended early (2 of 100000 bytes)"; without a Content-Length
// (chunks cut short) only the count that came is known.
std::string EndedEarlyText(const char* what, uint64_t received, uint64_t announced) {
  return std::string("the ") + what + " ended early (" + std::to_string(received) +
         (announced ? " of " + std::to_string(announced) : std::string()) + " bytes)";
}

// Makes room for `need` bytes in `body` (need <= bound) without ever going
// past `bound`: an answer that goes on past the bound is refused, and its
// buffer must not have grown beyond it first. The room doubles, and once
// doubling would reach half the bound it takes the bound at once, so the old
// and the new buffer together (while the bytes are copied) stay within a
// quarter over the bound. A fresh string takes the room, because growing a
// string in place rounds any request below twice its room up to twice it.
void GrowWithin(std::string& body, size_t need, size_t bound) {
  if (need <= body.capacity()) return;
  size_t room = std::max(need, body.capacity() * 2);
  if (room >= bound / 2) room = bound;
  std::string grown;
  grown.reserve(room);
  grown.append(body);
  body.swap(grown);
}

// "60 s" or "250 ms".
std::string DurationText(std::chrono::milliseconds time) {
  const auto ms = time.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string HttpUserAgent() {
  std::string agent = std::string(kLauncherName) + "/" + kGameVersion;
  for (char& c : agent) {
    if (c == ' ') c = '-';
  }
  return agent;
}

std::u16string ToWide(std::string_view text) { return fsv::Utf8ToUtf16(text); }

std::string WinHttpErrorText(uint32_t code) {
  std::string text;
  if (code >= 12000 && code <= 12999) text = os::http::WinHttpMessage(code);
  if (text.empty() && code <= 0x7FFFFFFF) {
    if (const char* system = strerrordesc_np(static_cast<int>(code))) text = system;
  }
  if (text.empty()) return "Error " + std::to_string(code);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

HttpResponse HttpGet(const std::string& url, const std::optional<std::string>& accept,
                     const HttpGetLimits& limits) {
  HttpResponse response;
  HttpRequest request;
  response.body.reserve(static_cast<size_t>(std::min<uint64_t>(64 * 1024, limits.max_body_bytes)));
  bool too_large = false;
  const auto refuse_size = [&] {
    too_large = true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  const os::http::Result result = request.Send(
      url, accept,
      [&](const os::http::Head& head) {
        return head.has_content_length && head.content_length > limits.max_body_bytes ? refuse_size() : true;
      },
      [&](const char* data, size_t n) {
        const uint64_t need = response.body.size() + n;
        if (need > limits.max_body_bytes) return refuse_size();
        GrowWithin(response.body, static_cast<size_t>(need), static_cast<size_t>(limits.max_body_bytes));
        response.body.append(data, n);
        return true;
      },
      limits.cancel, deadline);
  response.status = request.status;
  response.rate_limited = request.rate_limited;
  // Every way the answer can fall short: what arrived stays, the answer does
  // not count.
  if (result.cancelled) {
    response.error = "cancelled";
  } else if (result.past_deadline) {
    response.error = "the answer took longer than " + DurationText(limits.time_limit);
  } else if (too_large) {
    response.error = "the answer is larger than " + fsv::ByteSizeText(limits.max_body_bytes);
  } else if (!result.answered || result.error) {
    response.error = FailureText(result);
  } else if (result.ended_early) {
    response.error = EndedEarlyText("answer", result.body_bytes, request.content_length);
  } else {
    return response;
  }
  response.status = 0;
  return response;
}

bool HttpDownload(const std::string& url, const std::filesystem::path& path,
                  const std::function<void(uint64_t, uint64_t)>& progress,
                  const std::atomic<bool>& cancel, std::string& error) {
  if (!progress) throw std::invalid_argument("HttpDownload needs a progress callback");
  HttpRequest request;
  std::FILE* file = nullptr;
  bool create_failed = false;
  bool write_failed = false;
  bool cancelled = false;
  uint64_t total = 0;
  std::string create_error;
  std::string write_error;

  const auto remove_file = [&] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };

  const os::http::Result result = request.Send(
      url, std::string("application/octet-stream"),
      [&](const os::http::Head& head) {
        if (head.status != 200) return false;  // no file for any other answer
        file = std::fopen(path.c_str(), "wb");
        if (!file) {
          create_failed = true;
          create_error = WinHttpErrorText(static_cast<uint32_t>(errno));
          return false;
        }
        std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
        return true;
      },
      [&](const char* data, size_t n) {
        if (cancel.load()) {
          cancelled = true;
          return false;
        }
        if (std::fwrite(data, 1, n, file) != n) {
          write_failed = true;
          write_error = WinHttpErrorText(static_cast<uint32_t>(errno));
          return false;
        }
        total += n;
        progress(total, request.content_length);
        return true;
      },
      &cancel);

  if (result.cancelled) {
    // The flag ended the exchange, perhaps while the server sent nothing.
    if (file) {
      std::fclose(file);
      remove_file();
    }
    return false;
  }
  if (!result.answered) {
    error = FailureText(result);
    return false;
  }
  if (request.status != 200) {
    error = "HTTP " + std::to_string(request.status);
    return false;
  }
  if (create_failed) {
    error = create_error;
    return false;
  }
  if (file) {
    if (std::fclose(file) != 0 && !write_failed) {
      write_failed = true;
      write_error = WinHttpErrorText(static_cast<uint32_t>(errno));
    }
    file = nullptr;
  }
  if (write_failed) {
    error = write_error;
    remove_file();
    return false;
  }
  if (result.error) {
    error = FailureText(result);
    remove_file();
    return false;
  }
  if (cancelled || cancel.load()) {
    remove_file();
    return false;
  }
  // Whole only when the answer ended as its framing says: all its
  // Content-Length bytes, or the last chunk of a chunked answer.
  if (!result.ended_early && (request.content_length == 0 || request.content_length == total)) return true;
  error = EndedEarlyText("download", total, request.content_length);
  remove_file();
  return false;
}

}  // namespace launcher
