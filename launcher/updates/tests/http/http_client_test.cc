// The HTTP client against a server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "launcher/http_client.h"

// The bytes this program holds through operator new, and their peak: what an
// answer's buffer costs while it grows (the allocator's own retention aside).
namespace {
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_peak_bytes{0};

void* Track(void* p) {
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  for (int64_t peak = g_peak_bytes.load(); live > peak && !g_peak_bytes.compare_exchange_weak(peak, live);) {
  }
  return p;
}
void Untrack(void* p) {
  if (p) g_live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) { return Track(std::malloc(size ? size : 1)); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size ? size : 1);
  return p ? Track(p) : nullptr;
}
[[gnu::noinline]] void operator delete(void* p) noexcept { Untrack(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { Untrack(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { Untrack(p); }

namespace {

using nlohmann::json;
using testing_support::TempFolder;
using testing_support::TestServer;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static json LastRequest() {
    const auto all = server_->Requests();
    return all.empty() ? json() : all.back();
  }
  static TestServer* server_;
  TempFolder folder_;
};
TestServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, RequestCarriesTheHeadersAndTheQuery) {
  server_->SetRoutes({{"/releases", {{"body", "[]"}}}});
  const auto with_accept = launcher::HttpGet(server_->Url("/releases?per_page=20"),
                                             std::string("application/vnd.github+json"));
  EXPECT_EQ(with_accept.status, 200);
  EXPECT_EQ(with_accept.body, "[]");
  EXPECT_EQ(with_accept.error, "");
  json request = LastRequest();
  EXPECT_EQ(request["path"], "/releases?per_page=20");
  EXPECT_EQ(request["headers"]["user-agent"], "FS-Velvetine-Launcher/0.1.0");
  EXPECT_EQ(request["headers"]["x-github-api-version"], "2022-11-28");
  EXPECT_EQ(request["headers"]["accept"], "application/vnd.github+json");

  launcher::HttpGet(server_->Url("/releases"), std::nullopt);
  request = LastRequest();
  EXPECT_FALSE(request["headers"].contains("accept"));
  EXPECT_EQ(std::string(request["headers"]["user-agent"]).find(' '), std::string::npos);
}

TEST_F(HttpClientTest, EveryStatusReachesTheCallerWithItsBody) {
  server_->SetRoutes({{"/gone", {{"status", 404}, {"body", "no such page"}}}});
  const auto answer = launcher::HttpGet(server_->Url("/gone"), std::nullopt);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "no such page");
  EXPECT_EQ(answer.error, "");
  EXPECT_FALSE(answer.rate_limited);
}

TEST_F(HttpClientTest, RateLimitOnlyFor403Or429WithZeroRemaining) {
  struct Case {
    int status;
    const char* remaining;  // nullptr: no header
    bool limited;
  } cases[] = {
      {403, "0", true}, {429, "0", true},  {403, nullptr, false}, {429, "5", false},
      {200, "0", false}, {403, "abc", true}, {500, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + (c.remaining ? c.remaining : "none"));
    json route = {{"status", c.status}, {"body", "{}"}};
    if (c.remaining) route["headers"] = {{"x-ratelimit-remaining", c.remaining}};
    server_->SetRoutes({{"/limit", route}});
    const auto answer = launcher::HttpGet(server_->Url("/limit"), std::nullopt);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.rate_limited, c.limited);
  }
}

TEST_F(HttpClientTest, RedirectIsFollowedAndTheFinalAnswerCounts) {
  server_->SetRoutes({{"/old", {{"redirect", server_->Url("/new")}}},
                      {"/new", {{"status", 201}, {"body", "moved here"}, {"headers", {{"x-ratelimit-remaining", "0"}}}}}});
  const auto answer = launcher::HttpGet(server_->Url("/old"), std::nullopt);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "moved here");
}

// Whatever falls short of a whole answer is a failed read (status 0) with its
// reason, the bytes that arrived kept: a body cut short of its length, one
// over the size limit (announced or not), one slower than the time limit.
TEST_F(HttpClientTest, AnswersThatFallShortAreFailedReads) {
  const auto limits = [](uint64_t bytes, int ms) {
    launcher::HttpGetLimits l;
    l.max_body_bytes = bytes;
    l.time_limit = std::chrono::milliseconds(ms);
    return l;
  };
  const launcher::HttpGetLimits standard;
  constexpr int64_t kAny = -1;  // anything up to the limit
  struct Case {
    const char* what;
    json route;
    launcher::HttpGetLimits limits;
    int status;
    const char* error;
    int64_t kept;
  } cases[] = {
      {"whole", {{"body", "[]"}}, standard, 200, "", 2},
      {"cut short", {{"body", "[]"}, {"length", 100000}}, standard, 0,
       "the answer ended early (2 of 100000 bytes)", 2},
      {"whole in chunks", {{"body", "[1,2,3]"}, {"chunked", 3}}, standard, 200, "", 7},
      {"chunks cut inside a chunk", {{"body", "[1,2,3]"}, {"chunked", 3}, {"send", 5}}, standard, 0,
       "the answer ended early (5 bytes)", 5},
      {"2 GiB announced", {{"fill", int64_t{2} << 30}}, standard, 0, "the answer is larger than 16 MiB", 0},
      {"past 16 MiB unannounced", {{"fill", 17 << 20}, {"no_length", true}}, standard, 0,
       "the answer is larger than 16 MiB", kAny},
      {"exactly the limit", {{"fill", 1000}, {"no_length", true}}, limits(1000, 60000), 200, "", 1000},
      {"a byte over", {{"fill", 1001}, {"no_length", true}}, limits(1000, 60000), 0,
       "the answer is larger than 1000 bytes", kAny},
      // One byte every 0.2 s: the whole answer would take hours. (It stops
      // after 20 bytes, so a client without the limit fails here instead.)
      {"dripping", {{"fill", 100000}, {"drip", 0.2}, {"send", 20}}, limits(16 << 20, 300), 0,
       "the answer took longer than 300 ms", kAny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->SetRoutes({{"/feed", c.route}});
    const auto answer = launcher::HttpGet(server_->Url("/feed"), std::nullopt, c.limits);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.error, c.error);
    if (c.kept == kAny) {
      EXPECT_LE(answer.body.size(), c.limits.max_body_bytes);
    } else {
      EXPECT_EQ(answer.body.size(), static_cast<size_t>(c.kept));
    }
    // The buffer stopped growing at the bound: an answer past it never
    // doubled the buffer beyond it first.
    EXPECT_LE(answer.body.capacity(), c.limits.max_body_bytes);
  }
}

// An answer that announces no length and goes on past the bound never holds
// much more than the bound while its buffer grows: the buffer stops at the
// bound, and the last step to it copies from a quarter of it.
TEST_F(HttpClientTest, AnUnannouncedAnswerPastTheBoundStaysNearTheBound) {
  server_->SetRoutes({{"/feed", {{"fill", 17 << 20}, {"no_length", true}}}});
  const launcher::HttpGetLimits limits;
  const int64_t before = g_live_bytes.load();
  g_peak_bytes = before;
  const auto answer = launcher::HttpGet(server_->Url("/feed"), std::nullopt, limits);
  const int64_t peak = g_peak_bytes.load() - before;
  EXPECT_EQ(answer.error, "the answer is larger than 16 MiB");
  EXPECT_LE(answer.body.capacity(), limits.max_body_bytes);
  EXPECT_LE(peak, static_cast<int64_t>(limits.max_body_bytes) * 5 / 4 + (1 << 20))
      << "held " << peak / 1024 << " KiB for an answer bound to " << limits.max_body_bytes / 1024 << " KiB";
}

// An answer whose length cannot be trusted is no answer, for a GET and for a
// download alike: a Content-Length past 2^64 (it would wrap to 10) or two
// that differ (the last would win). The same length twice is one length.
TEST_F(HttpClientTest, AnswerHeadsWithALengthThatCannotBeTrustedAreRefused) {
  const std::string body = "0123456789";
  const std::string refused = "The server response could not be parsed";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string error;  // empty: a whole answer
  } cases[] = {
      {"2^64 + 10", {"Content-Length: 18446744073709551626"},
       refused + " (its Content-Length is not a number of bytes)"},
      {"more digits than 2^64 has, all but two zeros", {"Content-Length: 0000000000000000000000010"}, ""},
      {"two that differ", {"Content-Length: 10", "Content-Length: 4"}, refused + " (its Content-Length headers differ)"},
      {"two that differ, the true one last", {"Content-Length: 4", "Content-Length: 10"},
       refused + " (its Content-Length headers differ)"},
      {"the same twice", {"Content-Length: 10", "Content-Length: 10"}, ""},
      {"not a plain number", {"Content-Length: 10abc"}, refused + " (its Content-Length is not a number of bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->SetRoutes({{"/head", {{"body", body}, {"no_length", true}, {"header_lines", c.lines}}}});
    const auto answer = launcher::HttpGet(server_->Url("/head"), std::nullopt);
    const auto target = folder_.path() / "head.bin";
    std::atomic<bool> cancel{false};
    std::string error = "keep";
    const bool downloaded =
        launcher::HttpDownload(server_->Url("/head"), target, [](uint64_t, uint64_t) {}, cancel, error);
    if (c.error.empty()) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, body);
      EXPECT_EQ(answer.error, "");
      EXPECT_TRUE(downloaded) << error;
    } else {
      EXPECT_EQ(answer.status, 0);
      EXPECT_EQ(answer.error, c.error);
      EXPECT_FALSE(downloaded);
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(std::filesystem::exists(target), c.error.empty());
    std::filesystem::remove(target);
  }
}

// A cancel from another thread ends a GET or a download at once, also while
// the server sends nothing at all; the download's error stays untouched and
// no file is left.
TEST_F(HttpClientTest, CancelEndsAnExchangeWhileTheServerIsSilent) {
  server_->SetRoutes({{"/stall", {{"body", "late"}, {"delay", 20}}}});
  const auto cancel_once_asked = [](std::atomic<bool>& cancel) {
    const size_t before = server_->Requests().size();
    return std::thread([&cancel, before] {
      while (server_->Requests().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancel = true;
    });
  };
  {
    std::atomic<bool> cancel{false};
    std::thread stopper = cancel_once_asked(cancel);
    launcher::HttpGetLimits limits;
    limits.cancel = &cancel;
    const auto answer = launcher::HttpGet(server_->Url("/stall"), std::nullopt, limits);
    stopper.join();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "cancelled");
  }
  {
    std::atomic<bool> cancel{false};
    std::thread stopper = cancel_once_asked(cancel);
    const auto target = folder_.path() / "stalled.bin";
    std::string error = "keep";
    EXPECT_FALSE(launcher::HttpDownload(server_->Url("/stall"), target, [](uint64_t, uint64_t) {}, cancel, error));
    stopper.join();
    EXPECT_EQ(error, "keep");
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(HttpClientTest, NoAnswerGivesThePlatformText) {
  // Port 9 on loopback: nothing listens there.
  const auto answer = launcher::HttpGet("http://127.0.0.1:9/x", std::nullopt);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "A connection with the server could not be established");
  const auto bad = launcher::HttpGet("ftp://127.0.0.1/x", std::nullopt);
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.error, "The URL does not use a recognized protocol");
}

struct DownloadCase {
  const char* what;
  json route;
  bool ok;
  const char* error;  // expected error text; "keep" = untouched
  bool cancel = false;
};

TEST_F(HttpClientTest, DownloadCases) {
  const std::string body = "0123456789abcdefghij";
  const DownloadCase cases[] = {
      {"whole", {{"body", body}}, true, "keep"},
      {"no length", {{"body", body}, {"no_length", true}}, true, "keep"},
      {"short body", {{"body", body}, {"send", 10}}, false,
       "the download ended early (10 of 20 bytes)"},
      {"in chunks", {{"body", body}, {"chunked", 8}}, true, "keep"},
      // Closed inside the second chunk: no Content-Length to compare with,
      // yet not the answer's end as its framing gives it.
      {"chunks cut inside a chunk", {{"body", body}, {"chunked", 8}, {"send", 12}}, false,
       "the download ended early (12 bytes)"},
      {"not found", {{"status", 404}, {"body", "none"}}, false, "HTTP 404"},
      {"redirected", {{"redirect", "/dl/whole"}}, true, "keep"},
      {"cancelled before the first read", {{"body", body}}, false, "keep", true},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    server_->SetRoutes({{"/dl/case", c.route}, {"/dl/whole", {{"body", body}}}});
    const auto target = folder_.path() / "file.bin";
    std::atomic<bool> cancel{c.cancel};
    std::string error = "keep";
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    const bool ok = launcher::HttpDownload(
        server_->Url("/dl/case"), target, [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); },
        cancel, error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(std::filesystem::exists(target), c.ok);
    if (c.ok) {
      std::string written;
      ASSERT_TRUE(fsv::ReadFileWhole(target, written));
      EXPECT_EQ(written, body);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().first, body.size());
      EXPECT_EQ(calls.back().second, c.route.contains("no_length") || c.route.contains("chunked") ? 0u : body.size());
      EXPECT_EQ(server_->Requests().back()["headers"]["accept"], "application/octet-stream");
    }
    std::filesystem::remove(target);
  }
}

TEST_F(HttpClientTest, DownloadFailsWhenTheFileCannotBeCreated) {
  server_->SetRoutes({{"/dl", {{"body", "data"}}}});
  // A regular file where the target's folder must be.
  ASSERT_TRUE(fsv::WriteFileWhole(folder_.path() / "not-a-folder", "x"));
  std::atomic<bool> cancel{false};
  std::string error;
  EXPECT_FALSE(launcher::HttpDownload(server_->Url("/dl"), folder_.path() / "not-a-folder" / "f.bin",
                                      [](uint64_t, uint64_t) {}, cancel, error));
  EXPECT_EQ(error, "Not a directory");
}

TEST_F(HttpClientTest, DownloadWithoutProgressCallbackIsAProgrammingError) {
  std::atomic<bool> cancel{false};
  std::string error;
  EXPECT_THROW(launcher::HttpDownload(server_->Url("/x"), folder_.path() / "f", {}, cancel, error),
               std::invalid_argument);
}

TEST(HttpErrorText, MessagesAreTrimmedAndUnknownCodesNumbered) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {12007, "The server name or address could not be resolved"},
      {12002, "The operation timed out"},
      {12999, "Error 12999"},
      {99999, "Error 99999"},
      {2, "No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::WinHttpErrorText(c.code), c.text) << c.code;
}

}  // namespace
