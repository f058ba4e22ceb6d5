// The platform layer under the launcher's updates: the HTTP transport's TLS
// and redirect rules against a local https server, SHA-256 against
// sha256sum, and the IPv4 helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "os/http.h"
#include "os/net_addresses.h"
#include "os/sha256.h"

namespace {

using testing_support::Quote;
using testing_support::TempFolder;
using testing_support::TestServer;

std::string RunCapture(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A TLS server with a certificate for 127.0.0.1 made for this test run, and
// a plain server beside it.
class HttpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    cert_ = (folder_->path() / "cert.pem").string();
    const std::string key = (folder_->path() / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " + Quote(key) + " -out " + Quote(cert_) +
        " >/dev/null 2>&1";
    ASSERT_EQ(testing_support::Shell(command), 0);
    tls_ = new TestServer(cert_, key);
    plain_ = new TestServer();
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete plain_;
    delete folder_;
  }
  static os::http::Result Get(const std::string& url, bool trust, std::string* body = nullptr) {
    os::http::Request request;
    request.url = url;
    if (trust) request.ca_file = cert_;
    return os::http::Perform(request, nullptr, [&](const char* d, size_t n) {
      if (body) body->append(d, n);
      return true;
    });
  }
  static TempFolder* folder_;
  static TestServer* tls_;
  static TestServer* plain_;
  static std::string cert_;
};
TempFolder* HttpTransportTest::folder_ = nullptr;
TestServer* HttpTransportTest::tls_ = nullptr;
TestServer* HttpTransportTest::plain_ = nullptr;
std::string HttpTransportTest::cert_;

TEST_F(HttpTransportTest, RedirectsNeverLeaveTls) {
  plain_->SetRoutes({{"/plain", {{"body", "plain text"}}},
                     {"/up", {{"redirect", tls_->Url("/secure")}}}});
  tls_->SetRoutes({{"/secure", {{"body", "secret"}}},
                   {"/to-tls", {{"redirect", tls_->Url("/secure")}, {"headers", {{"x-first", "1"}}}}},
                   {"/to-plain", {{"redirect", plain_->Url("/plain")}}}});
  std::string body;
  auto result = Get(tls_->Url("/to-tls"), true, &body);
  EXPECT_EQ(result.error, 0u);
  EXPECT_EQ(result.head.status, 200);
  EXPECT_EQ(body, "secret");
  EXPECT_EQ(result.head.Find("x-first"), nullptr);  // only the final answer's headers

  body.clear();
  result = Get(tls_->Url("/to-plain"), true, &body);
  EXPECT_EQ(result.error, os::http::kErrorRedirectFailed);
  EXPECT_EQ(body, "");
  EXPECT_EQ(plain_->Requests().size(), 0u);  // the plain server was never asked

  // From plain http, going up to https is fine.
  body.clear();
  result = Get(plain_->Url("/up"), true, &body);
  EXPECT_EQ(result.head.status, 200);
  EXPECT_EQ(body, "secret");
}

TEST_F(HttpTransportTest, UntrustedCertificateIsASecureFailure) {
  tls_->SetRoutes({{"/secure", {{"body", "secret"}}}});
  const auto result = Get(tls_->Url("/secure"), false);
  EXPECT_FALSE(result.answered);
  EXPECT_EQ(result.error, os::http::kErrorSecureFailure);
}

TEST_F(HttpTransportTest, SilentServerRunsIntoTheReceiveTimeout) {
  plain_->SetRoutes({{"/slow", {{"body", "late"}, {"delay", 3}}}});
  os::http::Request request;
  request.url = plain_->Url("/slow");
  request.timeouts.receive_ms = 300;
  const auto result = os::http::Perform(request, nullptr, nullptr);
  EXPECT_FALSE(result.answered);
  EXPECT_EQ(result.error, os::http::kErrorTimeout);
}

// The libraries of the HTTP library mapped into this process now (only it
// loads them here).
std::vector<std::string> HttpLibrariesMapped() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* name : {"libcurl.so", "libldap", "libssh2.so", "libgnutls.so"}) {
      if (line.find(name) != std::string::npos &&
          std::find(found.begin(), found.end(), name) == found.end())
        found.push_back(name);
    }
  }
  return found;
}

// The resident pages of the libraries named that hold nothing written (the
// file's own bytes) and that no other process maps, in KiB.
long CleanResidentKiB(std::initializer_list<const char*> names) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool counted = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.find('-') < space) {  // a mapping's first line
      counted = false;
      for (const char* name : names) counted |= line.find(name) != std::string::npos;
    } else if (counted && line.rfind("Private_Clean:", 0) == 0) {
      kib += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return kib;
}

// Reads a byte of every page the libraries named map, so that all of their
// pages are resident.
void TouchEveryPage(std::initializer_list<const char*> names) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    bool wanted = false;
    for (const char* name : names) wanted |= line.find(name) != std::string::npos;
    uintptr_t start = 0, end = 0;
    char read = 0;
    if (!wanted || std::sscanf(line.c_str(), "%lx-%lx %c", &start, &end, &read) != 3 || read != 'r') continue;
    for (uintptr_t at = start; at < end; at += 4096) (void)*reinterpret_cast<const volatile char*>(at);
  }
}

// OpenSSL's TLS library and PKCS #11's, loaded here only by the HTTP library,
// are marked never to be unloaded.
constexpr std::initializer_list<const char*> kStayingTlsLibraries = {"libssl.so", "libp11-kit.so"};

// The sanitizer build keeps every system library loaded until exit
// (tools/sanitizers/keep_system_libraries.cc); there the unloads are not
// seen, while everything else is tested alike.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnloadsSeen = false;
#else
constexpr bool kUnloadsSeen = true;
#endif

// The HTTP library stays loaded while any exchange runs and is let go with
// what it loaded when the last one ends, on whichever thread; the next
// exchange loads it again, and threads that ran exchanges end after it went.
// The TLS libraries that refuse to be unloaded give their pages back.
TEST_F(HttpTransportTest, LibraryGoesWithTheLastExchangeAndComesBackForTheNext) {
  plain_->SetRoutes({{"/a", {{"body", "first"}}}, {"/slow", {{"body", "late"}, {"delay", 2}}}});
  tls_->SetRoutes({{"/b", {{"body", "second"}}}});

  // A holds its exchange open in its head callback until told to go on.
  std::promise<void> a_in_exchange, a_go_on;
  std::string a_body;
  os::http::Result a_result;
  long tls_pages_during = 0;
  std::thread a([&] {
    os::http::Request request;
    request.url = plain_->Url("/a");
    const auto go_on = a_go_on.get_future();
    a_result = os::http::Perform(
        request,
        [&](const os::http::Head&) {
          a_in_exchange.set_value();
          go_on.wait();
          return true;
        },
        [&](const char* d, size_t n) {
          a_body.append(d, n);
          return true;
        });
  });
  a_in_exchange.get_future().wait();

  // B begins and ends over TLS while A runs: A's use keeps the library.
  std::string b_body;
  EXPECT_EQ(Get(tls_->Url("/b"), true, &b_body).head.status, 200);
  EXPECT_EQ(b_body, "second");
  EXPECT_FALSE(HttpLibrariesMapped().empty()) << "unloaded while an exchange still ran";
  TouchEveryPage(kStayingTlsLibraries);
  tls_pages_during = CleanResidentKiB(kStayingTlsLibraries);

  // A ends last and lets the library go on its own thread, then the thread ends.
  a_go_on.set_value();
  a.join();
  EXPECT_EQ(a_result.error, 0u);
  EXPECT_EQ(a_body, "first");
  if (kUnloadsSeen) {
    EXPECT_EQ(HttpLibrariesMapped(), std::vector<std::string>{});
  }
  EXPECT_LE(CleanResidentKiB(kStayingTlsLibraries), tls_pages_during / 4) << "of " << tls_pages_during << " KiB";

  // Loaded again for the next exchanges: by name (the resolver's thread),
  // over TLS, and one cancelled while the server keeps silent.
  std::string c_body;
  std::thread c([&] {
    os::http::Request request;
    request.url = "http://localhost:" + std::to_string(plain_->http_port()) + "/a";
    os::http::Perform(request, nullptr, [&](const char* d, size_t n) {
      c_body.append(d, n);
      return true;
    });
  });
  c.join();
  EXPECT_EQ(c_body, "first");
  b_body.clear();
  EXPECT_EQ(Get(tls_->Url("/b"), true, &b_body).error, 0u);
  EXPECT_EQ(b_body, "second");
  // Pages of the libraries that stayed are given back after each load.
  TouchEveryPage(kStayingTlsLibraries);
  const long tls_pages_before_last = CleanResidentKiB(kStayingTlsLibraries);
  std::atomic<bool> cancel{false};
  os::http::Request slow;
  slow.url = plain_->Url("/slow");
  slow.cancel = &cancel;
  std::thread canceller([&] {
    while (plain_->Requests().empty() || plain_->Requests().back()["path"] != "/slow")
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the server's log
    cancel = true;
  });
  EXPECT_TRUE(os::http::Perform(slow, nullptr, nullptr).cancelled);
  canceller.join();
  if (kUnloadsSeen) {
    EXPECT_EQ(HttpLibrariesMapped(), std::vector<std::string>{});
  }
  EXPECT_LE(CleanResidentKiB(kStayingTlsLibraries), tls_pages_before_last / 4) << "of " << tls_pages_before_last << " KiB";
}

TEST(Sha256, KnownDigestsAndPiecesAgree) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    os::Sha256 hash;
    ASSERT_TRUE(hash.Update(c.input.data(), c.input.size()));
    std::array<uint8_t, 32> digest{};
    ASSERT_TRUE(hash.Finish(digest));
    EXPECT_EQ(os::HexLower(digest), c.hex);
    EXPECT_FALSE(hash.Update("x", 1));  // finished: takes no more
  }
}

TEST(Sha256, MatchesSha256sumOnAFile) {
  TempFolder folder;
  std::string data;
  for (uint32_t i = 0; i < 3000000; ++i) data.push_back(static_cast<char>((i * 7919u) >> 3));
  const auto file = folder.path() / "data.bin";
  ASSERT_TRUE(fsv::WriteFileWhole(file, data));
  os::Sha256 hash;
  for (size_t at = 0; at < data.size(); at += 1 << 20)
    ASSERT_TRUE(hash.Update(data.data() + at, std::min<size_t>(1 << 20, data.size() - at)));
  std::array<uint8_t, 32> digest{};
  ASSERT_TRUE(hash.Finish(digest));
  const std::string tool = RunCapture("sha256sum " + Quote(file.string()));
  EXPECT_EQ(os::HexLower(digest), tool.substr(0, 64));
}

TEST(Ipv4, ParseIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"192.168.1.20", true, 0xC0A80114}, {"0.0.0.0", true, 0},  {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.1.1.1", false, 0},           {"1.2.3", false, 0},    {"01.2.3.4", false, 0},
      {" 1.2.3.4", false, 0},            {"1.2.3.4 ", false, 0}, {"", false, 0},
      {"1.2.3.4.5", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(os::net::ParseIpv4(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(os::net::FormatIpv4(value), c.text);
    }
  }
}

TEST(UdpSocket, LoopbackRoundTrip) {
  os::net::UdpSocket a, b;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_TRUE(b.Bind(0x7F000001, 0));
  ASSERT_TRUE(a.SendTo(0x7F000001, b.LocalPort(), "ping", 4));
  ASSERT_EQ(b.WaitReadable(2000000), 1);
  char buffer[16];
  uint32_t from = 0;
  EXPECT_EQ(b.Receive(buffer, sizeof buffer, &from), 4);
  EXPECT_EQ(from, 0x7F000001u);
  EXPECT_EQ(b.WaitReadable(1000), 0);
}

}  // namespace
