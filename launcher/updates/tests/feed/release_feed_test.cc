// Version grammar and order, the feed's parsing, the fetch against a local
// server, and the update check task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "launcher/release_feed.h"
#include "launcher/update_check.h"

namespace {

using nlohmann::json;
using testing_support::TestServer;

// Rejected rows still pin the numbers, because parsing stops where the text fails and keeps what
// it has read: "7" gives major 7 but no valid version. Callers must look at valid before using the
// rest. A number takes at most six digits: "1.2345678" becomes minor 234567 with the leftover 8
// ignored, while "1000000.0" reads 100000 and then meets a digit where the dot has to be, so it is
// invalid.
TEST(ParseVersion, Grammar) {
  struct Case {
    const char* text;
    bool valid;
    int major, minor, patch;
    // Kept apart from the text because "1.2.3-" has a suffix that is empty, which the suffix
    // string alone could not tell from "1.2.3".
    bool has_suffix;
    // What follows the '-', cut before any '+': "V2.0.0-beta.1+exp.5" leaves "beta.1", and build
    // data alone, as in "1.2.3+build.7", is no suffix.
    const char* suffix;
  } cases[] = {
      {"v1.2.3", true, 1, 2, 3, false, ""},
      {"1.2.3", true, 1, 2, 3, false, ""},
      {"1.2", true, 1, 2, 0, false, ""},
      {"V2.0.0-beta.1+exp.5", true, 2, 0, 0, true, "beta.1"},
      {"1.2.3+build.7", true, 1, 2, 3, false, ""},
      {"1.2.3.4", true, 1, 2, 3, false, ""},
      {"1.2.3-", true, 1, 2, 3, true, ""},
      {"1.2-rc", true, 1, 2, 0, true, "rc"},
      {"1.2.-rc", true, 1, 2, 0, true, "rc"},
      {"1.2345678", true, 1, 234567, 0, false, ""},
      {"1000000.0", false, 100000, 0, 0, false, ""},
      {"7", false, 7, 0, 0, false, ""},
      {"v", false, 0, 0, 0, false, ""},
      {"nightly", false, 0, 0, 0, false, ""},
      {"release-1.2", false, 0, 0, 0, false, ""},
      {"", false, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const launcher::Version v = launcher::ParseVersion(c.text);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.has_suffix, c.has_suffix);
    EXPECT_EQ(v.suffix, c.suffix);
  }
}

TEST(VersionLess, OrderIsStrictAndFollowsPreReleaseRules) {
  // Each orders strictly before the next.
  const char* chain[] = {"1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-alpha.beta", "1.2.3-beta",
                         "1.2.3-beta.2", "1.2.3-beta.11", "1.2.3-rc.1",      "1.2.3",
                         "1.2.10",       "1.10.0",        "2.0.0"};
  const size_t n = sizeof chain / sizeof chain[0];
  for (size_t i = 0; i < n; ++i) {
    // Compares the full square of 11 by 11 pairs, not just neighbours. The diagonal shows that no
    // version is less than itself, and the lower half that no pair is less in both directions;
    // sorting with this comparison needs both.
    for (size_t j = 0; j < n; ++j) {
      const auto a = launcher::ParseVersion(chain[i]);
      const auto b = launcher::ParseVersion(chain[j]);
      EXPECT_EQ(launcher::VersionLess(a, b), i < j) << chain[i] << " < " << chain[j];
    }
  }
  // Pairs written differently that must rank the same: the leading v and the build data do not
  // count, a numeric suffix part drops its leading zeros (01 is 1), and a missing patch is 0.
  struct Equal {
    const char* a;
    const char* b;
  } equal[] = {{"v1.2.3", "1.2.3"},         {"1.2.3+abc", "1.2.3"},
               {"1.2.3-rc.01", "1.2.3-rc.1"}, {"1.2", "1.2.0"}};
  for (const Equal& e : equal) {
    const auto a = launcher::ParseVersion(e.a);
    const auto b = launcher::ParseVersion(e.b);
    // There is no equality call here, so sameness is shown by neither side being less; one
    // direction alone would also pass for a pair that is ordered the other way.
    EXPECT_FALSE(launcher::VersionLess(a, b)) << e.a << " vs " << e.b;
    EXPECT_FALSE(launcher::VersionLess(b, a)) << e.a << " vs " << e.b;
  }
  // Ten digits are text, and text orders after numbers.
  EXPECT_TRUE(launcher::VersionLess(launcher::ParseVersion("1.0.0-999999999"),
                                    launcher::ParseVersion("1.0.0-1000000000")));
  // This pair proves the rule where the one above cannot, since 999999999 is also the smaller
  // number. Ten zeros have the value 0 and begin with a lower character than "9", so both a
  // numeric and a character comparison would give the opposite answer.
  EXPECT_TRUE(launcher::VersionLess(launcher::ParseVersion("1.0.0-9"),
                                    launcher::ParseVersion("1.0.0-0000000000")));
}

// Builds one asset entry of a feed. Keys in `extra` are merged last, so they add to the name and
// address or replace them; the default is an empty object because the merge accepts only objects.
json Asset(const std::string& name, const std::string& url, json extra = json::object()) {
  json a = {{"name", name}, {"browser_download_url", url}};
  a.update(extra);
  return a;
}

// Each row's assets go through the real path: wrapped in a release, turned into text and parsed
// again, so the choice of archive and the reading of its digest, size and checksum address are
// tested together.
TEST(ParseReleaseFeed, ArchiveChoiceAndDigest) {
  struct Case {
    const char* what;
    json assets;
    const char* archive;
    // Filled only from a digest that starts with "sha256:" in lower case, and then lower-cased
    // itself; "SHA256:abc" counts as another kind and leaves this empty.
    const char* sha;
    // The address of the asset named like the chosen archive plus ".sha256". In the first row "u2"
    // belongs to the other archive and must not be taken.
    const char* checksum_url;
    // In bytes; 0 when the asset gives no size, and a fraction is cut off, so 12.9 becomes 12.
    uint64_t size;
  } cases[] = {
      // This launcher runs on Linux: of a Windows and a Linux archive it
      // takes the Linux one, with that one's size and checksum file.
      {"this platform's zip and its checksum file",
       json::array({Asset("fsv-windows.zip", "u1", {{"size", 66}}), Asset("fsv-windows.zip.sha256", "u2"),
                    Asset("fsv-linux.zip", "u3", {{"size", 77}}), Asset("fsv-linux.zip.sha256", "u4")}),
       "fsv-linux.zip", "", "u4", 77},
      {"one archive only, whatever it names", json::array({Asset("fsv-windows.zip", "u1")}), "fsv-windows.zip",
       "", "", 0},
      {"no zip at all", json::array({Asset("notes.txt", "u1")}), "", "", "", 0},
      {"digest lower-cased",
       json::array({Asset("a.zip", "u", {{"digest", "sha256:ABCDEF"}, {"size", 12.9}})}), "a.zip",
       "abcdef", "", 12},
      {"digest of another kind", json::array({Asset("a.zip", "u", {{"digest", "SHA256:abc"}})}),
       "a.zip", "", "", 0},
      {"assets not an array", json::object(), "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // json::array makes the outer level a list of one release. The inner braces hold pairs that
    // start with a string, which the JSON library turns into an object.
    const json feed = json::array({{{"tag_name", "v1.0.0"}, {"assets", c.assets}}});
    const launcher::UpdateCheck check = launcher::ParseReleaseFeed(feed.dump());
    // Stops the whole test, later rows included, because the reads of releases[0] below need a
    // parsed list with one element.
    ASSERT_TRUE(check.ok) << check.error;
    ASSERT_EQ(check.releases.size(), 1u);
    const launcher::Release& r = check.releases[0];
    EXPECT_EQ(r.archive_name, c.archive);
    EXPECT_EQ(r.archive_sha256, c.sha);
    EXPECT_EQ(r.checksum_url, c.checksum_url);
    EXPECT_EQ(r.archive_size, c.size);
  }
}

// The archive of a release for each platform, by the names of its assets.
TEST(ParseReleaseFeed, ArchiveForThePlatform) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string_view platform;
    // An index into all the names, not into the archives alone: with "notes.txt" first, the only
    // zip is 1. kNoArchive when no name is a zip.
    size_t chosen;
  } cases[] = {
      {"Linux and Windows archives, on Linux", {"fsv-windows.zip", "fsv-linux.zip"}, "linux", 1},
      {"Linux and Windows archives, on Windows", {"fsv-linux.zip", "fsv-windows.zip", "fsv-windows.zip.sha256"},
       "windows", 1},
      {"the last of this platform's", {"x-windows.zip", "y-windows.ZIP"}, "windows", 1},
      {"capital Windows is not the word, but names no other platform", {"a.zip", "b-Windows.zip"}, "windows", 0},
      {"a neutral archive before another platform's", {"fsv-windows.zip", "fsv.zip"}, "linux", 1},
      {"another platform's in capitals is not neutral", {"FSV-Windows.zip", "fsv.zip"}, "linux", 1},
      {"only other platforms': the first, as before", {"fsv-windows.zip", "fsv-macos.zip"}, "linux", 0},
      {"one archive", {"notes.txt", "fsv-windows.zip"}, "linux", 1},
      {"no archive", {"notes.txt", "fsv-linux.tar.gz"}, "linux", launcher::kNoArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows fix an order of preference: the last archive naming this platform, then one naming
    // no platform, then the first archive. The platform's word must be lower case to match, but
    // another platform's word counts in any case.
    EXPECT_EQ(launcher::ChooseArchiveAsset(c.names, c.platform), c.chosen);
  }
}

// The depth limit counts brackets outside texts only. In the 32-level row the list and the release
// object make two and the 30 nested arrays the rest. In the row with brackets inside a text, an
// escaped quote and an escaped backslash precede the closing quote, so the count must follow
// escapes to know where the text ends.
TEST(ParseReleaseFeed, WholeAnswers) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    // Null where only the failure matters and the wording is left open; the check below still
    // demands some text.
    const char* error;
    std::vector<std::string> tags;  // in list order
  } cases[] = {
      {"empty array", "[]", true, "", {}},
      {"empty object", "{}", true, "", {}},
      {"single release object", R"({"tag_name":"v0.3.0","name":"Three"})", true, "", {"v0.3.0"}},
      {"html page", "<html><body>rate limited</body></html>", false, "unexpected answer", {}},
      {"json number", "42", false, "unexpected answer", {}},
      // Not the shape of a release list: an error, never "no update".
      {"200,000 arrays deep", std::string(200000, '[') + std::string(200000, ']'), false,
       "unexpected answer: nested deeper than 32 levels", {}},
      {"a list of lists", "[[],[1]]", false, "unexpected answer: not a list of releases", {}},
      {"a list of texts", R"(["v1.0.0"])", false, "unexpected answer: not a list of releases", {}},
      {"brackets inside texts do not count",
       R"([{"tag_name":"v0.4.0","body":")" + std::string(100, '[') + R"(\"\\"}])", true, "", {"v0.4.0"}},
      {"32 levels are a feed",
       R"([{"tag_name":"v0.5.0","x":)" + std::string(30, '[') + std::string(30, ']') + "}]", true, "", {"v0.5.0"}},
      {"drafts, bad tags and non-objects left out, newest first",
       R"([{"tag_name":"v0.1.5"},{"tag_name":"v0.9.0","draft":true},{"tag_name":"nightly"},7,
           {"tag_name":"v0.2.0-rc.1","prerelease":true},{"tag_name":"v0.2.0"}])",
       true, "", {"v0.2.0", "v0.2.0-rc.1", "v0.1.5"}},
      {"draft that is not a boolean", R"([{"tag_name":"v1.0.0","draft":"no"}])", false, nullptr, {}},
      {"prerelease that is not a boolean", R"([{"tag_name":"v1.0.0","prerelease":1}])", false, nullptr, {}},
      {"size that is not a number",
       R"([{"tag_name":"v1.0.0","assets":[{"name":"a.zip","size":"big"}]}])", false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const launcher::UpdateCheck check = launcher::ParseReleaseFeed(c.body);
    EXPECT_EQ(check.ok, c.ok);
    if (c.error) {
      EXPECT_EQ(check.error, c.error);
    }
    if (!c.ok) {
      EXPECT_FALSE(check.error.empty());
    }
    std::vector<std::string> tags;
    for (const auto& r : check.releases) tags.push_back(r.tag);
    // Failed rows expect an empty list, so one badly typed field, such as a draft of "no", leaves
    // no half-read releases behind.
    EXPECT_EQ(tags, c.tags);
  }
}

TEST(ParseReleaseFeed, StringFieldsAndPrerelease) {
  const auto check = launcher::ParseReleaseFeed(
      R"([{"tag_name":"v1.0.0","name":"Caf\u00e9","body":"notes","published_at":"2026-01-02T03:04:05Z",
           "html_url":"https://example.invalid/r","prerelease":true,"assets":[]},
          {"tag_name":"v0.9.0","name":5}])");
  ASSERT_TRUE(check.ok);
  ASSERT_EQ(check.releases.size(), 2u);
  EXPECT_EQ(check.releases[0].name, "Caf\xC3\xA9");
  EXPECT_EQ(check.releases[0].body, "notes");
  EXPECT_EQ(check.releases[0].published_at, "2026-01-02T03:04:05Z");
  EXPECT_TRUE(check.releases[0].prerelease);
  // A name of the wrong type costs only the name, unlike a wrongly typed draft, prerelease or
  // size, which fails the whole answer.
  EXPECT_EQ(check.releases[1].name, "");  // not a string
}

TEST(UpdateCheck, NewerReleaseAndFindRelease) {
  const auto check = launcher::ParseReleaseFeed(
      R"([{"tag_name":"v0.2.0","prerelease":true},{"tag_name":"v0.1.5"}])");
  const auto current = launcher::ParseVersion("0.1.0");
  ASSERT_NE(check.NewerRelease(current, false), nullptr);
  // v0.2.0 has no suffix in its tag and is passed over because of the feed's prerelease flag
  // alone, so the flag counts as well as the version text.
  EXPECT_EQ(check.NewerRelease(current, false)->tag, "v0.1.5");
  EXPECT_EQ(check.NewerRelease(current, true)->tag, "v0.2.0");
  EXPECT_EQ(check.NewerRelease(launcher::ParseVersion("0.1.5"), false), nullptr);

  const auto same = launcher::ParseReleaseFeed(R"([{"tag_name":"0.1.0"}])");
  EXPECT_EQ(same.NewerRelease(current, true), nullptr);

  EXPECT_EQ(check.FindRelease(launcher::ParseVersion("0.1.5"))->tag, "v0.1.5");
  // The lookup matches the whole version: the tag's leading v makes no difference, but a suffix
  // does, so 0.1.5-rc does not find v0.1.5.
  EXPECT_EQ(check.FindRelease(launcher::ParseVersion("0.1.5-rc")), nullptr);
  EXPECT_EQ(check.FindRelease(launcher::ParseVersion("0.3.0")), nullptr);
}

TEST(UpdateUrls, OnlyHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.invalid/repos/x/releases?per_page=20", true},
      {"HTTPS://host/x", true},
      {"http://127.0.0.1:8080/feed", true},
      {"http://127.45.0.1/feed", true},
      {"http://localhost:99/feed", true},
      {"http://[::1]:99/feed", true},
      {"http://example.com/feed", false},
      {"http://127.0.0.1.evil.example/feed", false},
      {"http://127.0.0.1@evil.example/feed", false},
      {"http://192.168.1.1/feed", false},
      {"ftp://127.0.0.1/feed", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::IsAllowedUpdateUrl(c.url), c.allowed) << c.url;
}

// One server serves the whole suite, so its list of requests outlives a single test. Tests that
// count requests take the number first and compare against it.
class FeedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Static because the suite's set-up and tear-down are static and every test gets a fixture
  // object of its own.
  static TestServer* server_;
};
TestServer* FeedServerTest::server_ = nullptr;

TEST_F(FeedServerTest, FetchReleasesAnswers) {
  struct Case {
    const char* what;
    json route;
    bool ok;
    // Set for the 403 that also says no requests remain; the plain 404 leaves it false, though
    // both are failures.
    bool rate_limited;
    const char* error;
    size_t releases;
  } cases[] = {
      {"list", {{"body", R"([{"tag_name":"v0.2.0"},{"tag_name":"v0.1.1"}])"}}, true, false, "", 2},
      {"not found", {{"status", 404}, {"body", "{}"}}, false, false, "HTTP 404", 0},
      {"rate limited",
       {{"status", 403}, {"body", "{}"}, {"headers", {{"x-ratelimit-remaining", "0"}}}},
       false, true, "HTTP 403", 0},
      {"html", {{"body", "<!doctype html><p>hi</p>"}}, false, false, "unexpected answer", 0},
      // An empty list of a claimed 100,000 bytes is no answer, not "no update".
      {"cut short", {{"body", "[]"}, {"length", 100000}}, false, false,
       "the answer ended early (2 of 100000 bytes)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The route is keyed by the path alone, while the address fetched below carries a query.
    server_->SetRoutes({{"/repos/x/releases", c.route}});
    const auto check = launcher::FetchReleases(server_->Url("/repos/x/releases?per_page=20"));
    EXPECT_EQ(check.ok, c.ok);
    EXPECT_EQ(check.rate_limited, c.rate_limited);
    // In the cut-short row "[]" would parse as a good empty list, so the error can only come from
    // comparing the 2 bytes received with the 100000 announced.
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.releases.size(), c.releases);
  }
  const json request = server_->Requests().back();
  EXPECT_EQ(request["headers"]["accept"], "application/vnd.github+json");
  EXPECT_EQ(request["path"], "/repos/x/releases?per_page=20");
}

TEST_F(FeedServerTest, PlainHttpFeedIsRefusedWithoutAsking) {
  const auto check = launcher::FetchReleases("http://feed.example.invalid/releases");
  EXPECT_FALSE(check.ok);
  // The wording shows that the address itself was refused; a host under .invalid does not resolve,
  // so an attempted request would have failed with a different error.
  EXPECT_EQ(check.error,
            "the update address is refused because it does not use https: "
            "http://feed.example.invalid/releases");
}

TEST_F(FeedServerTest, OneCheckAtATimeAndTakingTheResult) {
  // The half-second delay keeps the first check running while the assertions about a running check
  // are made.
  server_->SetRoutes({{"/slow", {{"body", R"([{"tag_name":"v0.2.0"}])"}, {"delay", 0.5}}},
                      {"/fails", {{"status", 500}}}});
  const size_t before = server_->Requests().size();
  std::future<launcher::UpdateCheck> task;
  std::optional<launcher::UpdateCheck> last;
  EXPECT_FALSE(launcher::StartUpdateCheck(task, ""));  // no address: never checks
  EXPECT_FALSE(task.valid());
  EXPECT_TRUE(launcher::StartUpdateCheck(task, server_->Url("/slow")));
  EXPECT_TRUE(launcher::UpdateCheckRunning(task));
  EXPECT_FALSE(launcher::StartUpdateCheck(task, server_->Url("/slow")));  // a second press
  // Taking from a running check neither waits nor touches the last result.
  EXPECT_FALSE(launcher::TakeUpdateCheck(task, last));
  EXPECT_FALSE(last.has_value());
  task.wait();
  EXPECT_TRUE(launcher::TakeUpdateCheck(task, last));
  // Taking the result empties the future, which is what lets the next check start.
  EXPECT_FALSE(task.valid());
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(last->releases.size(), 1u);
  // Exactly one request reached the server: neither the empty address nor the second press sent
  // any.
  EXPECT_EQ(server_->Requests().size(), before + 1);

  // A failed check replaces the result but reports no success.
  ASSERT_TRUE(launcher::StartUpdateCheck(task, server_->Url("/fails")));
  task.wait();
  // False means either still running or failed, so a caller has to look at `last` to tell the two
  // apart.
  EXPECT_FALSE(launcher::TakeUpdateCheck(task, last));
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->ok);
  EXPECT_EQ(last->error, "HTTP 500");
}

// A feed that drips one byte at a time: the check ends as a failed check at
// its time limit, or at once when it is stopped (the launcher closing), and
// neither counts as a successful check.
TEST_F(FeedServerTest, ADrippingFeedEndsAtTheLimitOrWhenStopped) {
  // It stops after 20 bytes, so a check without the limit fails here instead
  // of waiting for hours.
  server_->SetRoutes({{"/drip", {{"fill", 100000}, {"drip", 0.2}, {"send", 20}}},
                      {"/silent", {{"body", "[]"}, {"delay", 20}}}});
  std::future<launcher::UpdateCheck> task;
  std::optional<launcher::UpdateCheck> last;
  launcher::HttpGetLimits limits;
  // Far below the four seconds or so that 20 bytes at 0.2 seconds each take, so the limit strikes
  // while bytes are still arriving; a limit on idle time alone might not.
  limits.time_limit = std::chrono::milliseconds(300);
  ASSERT_TRUE(launcher::StartUpdateCheck(task, server_->Url("/drip"), nullptr, limits));
  task.wait();
  EXPECT_FALSE(launcher::TakeUpdateCheck(task, last));
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->ok);
  EXPECT_EQ(last->error, "the answer took longer than 300 ms");

  // Shared ownership, so the flag stays alive for the check running on another thread as well as
  // for this test.
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  // Taken before the start so that the loop below can wait for the request to arrive; the stop
  // then hits a check that is waiting for its answer, not one that has yet to connect.
  const size_t before = server_->Requests().size();
  ASSERT_TRUE(launcher::StartUpdateCheck(task, server_->Url("/silent"), stop));
  while (server_->Requests().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(launcher::UpdateCheckRunning(task));
  stop->store(true);
  task.wait();
  EXPECT_FALSE(launcher::TakeUpdateCheck(task, last));
  // `last` still held the time-limit error from the first half, so this also shows that a stopped
  // check replaces the earlier result. Had the stop been ignored, the "[]" sent after 20 seconds
  // would have counted as a success.
  EXPECT_EQ(last->error, "cancelled");
}

TEST(UpdateCheckTask, OfferFollowsThePreReleaseOption) {
  std::optional<launcher::UpdateCheck> last;
  // Before any check has finished there is nothing to offer, even with pre-releases allowed.
  EXPECT_EQ(launcher::OfferedRelease(last, true), nullptr);
  last = launcher::ParseReleaseFeed(R"([{"tag_name":"v0.2.0-rc.1","prerelease":true},{"tag_name":"v0.1.0"}])");
  // The result is null although v0.1.0 is a full release: being listed and allowed by the option
  // is not enough to be offered.
  EXPECT_EQ(launcher::OfferedRelease(last, false), nullptr);
  ASSERT_NE(launcher::OfferedRelease(last, true), nullptr);
  EXPECT_EQ(launcher::OfferedRelease(last, true)->tag, "v0.2.0-rc.1");
}

TEST(UpdateCheckTask, FeedAddressAndStartRule) {
  EXPECT_EQ(launcher::ChooseUpdateFeed(std::string("http://127.0.0.1:5/f")), "http://127.0.0.1:5/f");
  // An empty override counts as none and falls back to the default; it does not switch checking
  // off.
  EXPECT_EQ(launcher::ChooseUpdateFeed(std::string("")), launcher::DefaultUpdateFeed());
  EXPECT_EQ(launcher::ChooseUpdateFeed(std::nullopt), launcher::DefaultUpdateFeed());
  const std::string feed = launcher::DefaultUpdateFeed();
  EXPECT_EQ(feed.rfind("https://", 0), 0u);
  EXPECT_NE(feed.find("/repos/Tamberlow/FSVelvRecomp/releases?per_page=20"), std::string::npos);
  // The one combination that checks; each line below changes a single input and must turn the
  // check off.
  EXPECT_TRUE(launcher::ShouldCheckAtStart(false, true, feed));
  EXPECT_FALSE(launcher::ShouldCheckAtStart(true, true, feed));
  EXPECT_FALSE(launcher::ShouldCheckAtStart(false, false, feed));
  EXPECT_FALSE(launcher::ShouldCheckAtStart(false, true, ""));
}

}  // namespace
