// Local addresses and the gateway search. Nothing here is sent beyond
// 127.0.0.1: the search goes to a fake gateway on loopback.
#include <gtest/gtest.h>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "launcher/net_addresses.h"

namespace {

using nlohmann::json;
using testing_support::TestServer;

// Tables of inputs pin the helpers behind the gateway search (local ranges, answer parsing,
// element text, URL resolution), then GatewayTest runs the search against a scripted server on
// loopback. A gateway test first writes its routes, then calls Search or UpnpHttpRequest, and then
// compares the result and, in several tests, the requests the server logged. One server process
// serves the whole suite, so routes and log outlive a test: each test sets its own routes, and
// NewRequests skips what was logged before SetUp. A literal that Ip cannot parse is reported
// without stopping the test.
uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(os::net::ParseIpv4(text, a)) << text;
  return a;
}

TEST(LocalAddressRule, Table) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"10.0.0.1", true},        {"100.64.0.1", true},   {"100.72.1.2", true},
      {"100.127.255.255", true}, {"100.128.0.1", false}, {"100.63.255.255", false},
      {"127.0.0.1", true},       {"169.254.3.4", true},  {"172.16.0.1", true},
      {"172.31.255.255", true},  {"172.32.0.1", false},  {"192.168.1.1", true},
      {"192.169.0.1", false},    {"8.8.8.8", false},     {"11.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::IsLocalIpv4(Ip(c.address)), c.local) << c.address;
}

TEST(LocalAddresses, ChoiceAndOrder) {
  std::vector<os::net::Adapter> adapters = {
      {"wifi", true, false, false, {Ip("192.168.5.9"), Ip("169.254.1.1")}},
      {"lo", true, true, false, {Ip("127.0.0.1")}},
      {"ethernet", true, false, true, {Ip("10.1.2.3"), Ip("127.0.0.2"), Ip("10.1.2.4")}},
      {"down", false, false, true, {Ip("10.9.9.9")}},
      {"", true, false, false, {Ip("172.20.0.5")}},
      {"link-local only", true, false, true, {Ip("169.254.7.7")}},
  };
  const auto result = launcher::LocalIpv4AddressesFrom(adapters);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : result) got.emplace_back(a.address, a.adapter);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"10.1.2.3", "ethernet"}, {"10.1.2.4", "ethernet"}, {"192.168.5.9", "wifi"}, {"172.20.0.5", ""}};
  EXPECT_EQ(got, expected);
  // The machine's own list never holds loopback or link-local addresses.
  for (const auto& a : launcher::LocalIpv4Addresses()) {
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the address has this prefix. The list depends on the machine, so only exclusions are checked
    // and an empty list passes.
    EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address;
    EXPECT_NE(a.address.rfind("169.254.", 0), 0u) << a.address;
  }
}

TEST(SearchAnswers, Table) {
  struct Case {
    const char* what;
    std::string datagram;
    const char* location;  // nullptr: ignored
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/desc.xml\r\nST: x\r\n\r\n",
       "http://192.168.1.1:5000/desc.xml"},
      {"lower case, spaces around", "HTTP/1.1 200 OK\r\nlocation:   http://10.0.0.1/d.xml  \r\n",
       "http://10.0.0.1/d.xml"},
      {"at the end without CR LF", "HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1", "http://10.0.0.1"},
      {"public host", "HTTP/1.1 200 OK\r\nLocation: http://8.8.8.8/d.xml\r\n", nullptr},
      {"scheme in capitals", "HTTP/1.1 200 OK\r\nLocation: HTTP://10.0.0.1/d.xml\r\n", nullptr},
      {"https", "HTTP/1.1 200 OK\r\nLocation: https://10.0.0.1/d.xml\r\n", nullptr},
      {"host name", "HTTP/1.1 200 OK\r\nLocation: http://router.lan/d.xml\r\n", nullptr},
      {"first line only", "Location: http://10.0.0.1/d.xml\r\n", nullptr},
      {"too short", "HTTP/1.1 2", nullptr},
      {"no location", "HTTP/1.1 200 OK\r\nST: x\r\n\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto location = launcher::LocationFromSearchAnswer(c.datagram);
    EXPECT_EQ(location.has_value(), c.location != nullptr);
    // A mismatch in presence is already reported above without ending the test, so both sides are
    // checked before either is dereferenced.
    if (location && c.location) {
      EXPECT_EQ(*location, c.location);
    }
  }
}

// An empty result stands for a missing, unclosed or self-closed element alike. Text is trimmed but
// not decoded, so &amp; comes back as written. In the last row the name sits at offset 0 with no
// character before it, which must not count as a tag.
TEST(XmlElementText, Table) {
  struct Case {
    const char* what;
    const char* doc;
    const char* name;
    const char* text;
  } cases[] = {
      {"plain", "<a><controlURL> /ctl </controlURL></a>", "controlURL", "/ctl"},
      {"prefixed", "<a><u:controlURL>/p</u:controlURL></a>", "controlURL", "/p"},
      {"with attributes", "<controlURL id=\"1\">/x</controlURL>", "controlURL", "/x"},
      {"longer name is not it", "<controlURLs>no</controlURLs><controlURL>yes</controlURL>",
       "controlURL", "yes"},
      {"self-closing without a blank is skipped",
       "<controlURL/><controlURL>later</controlURL>", "controlURL", "later"},
      {"self-closing only", "<controlURL/>", "controlURL", ""},
      {"not an element", "controlURL text <x>controlURL</x>", "controlURL", ""},
      {"case matters", "<ControlURL>x</ControlURL>", "controlURL", ""},
      {"no closing", "<controlURL>open", "controlURL", ""},
      {"entities stay", "<NewExternalIPAddress>&amp;</NewExternalIPAddress>", "NewExternalIPAddress",
       "&amp;"},
      {"at the very start", "controlURL>x</a>", "controlURL", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::XmlElementText(c.doc, c.name), c.text) << c.what;
}

// An http base replaces the location, while the ftp base is ignored. A control path with a leading
// slash replaces the whole path; one without it replaces what follows the last slash, so
// /dev/desc.xml and ctl/ip give /dev/ctl/ip. An absolute control URL stands as it is.
TEST(ControlAddress, Resolution) {
  struct Case {
    const char* location;
    const char* base;
    const char* control;
    const char* expected;
  } cases[] = {
      {"http://10.0.0.1:5000/dev/desc.xml", "", "/ctl/ip", "http://10.0.0.1:5000/ctl/ip"},
      {"http://10.0.0.1:5000/dev/desc.xml", "", "ctl/ip", "http://10.0.0.1:5000/dev/ctl/ip"},
      {"http://10.0.0.1:5000/dev/desc.xml", "http://10.0.0.2:80/base/", "/ctl",
       "http://10.0.0.2:80/ctl"},
      {"http://10.0.0.1:5000/dev/desc.xml", "ftp://x/", "/ctl", "http://10.0.0.1:5000/ctl"},
      {"http://10.0.0.1:5000", "", "/ctl", "http://10.0.0.1:5000/ctl"},
      {"http://10.0.0.1/d", "", "http://10.0.0.9/abs", "http://10.0.0.9/abs"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::ControlAddress(c.location, c.base, c.control), c.expected) << c.control;
}

TEST(SearchDatagram, Text) {
  // Compared byte for byte, since each line needs its CR LF and an empty line ends the header. The
  // function is given no address, so HOST names the SSDP multicast group wherever a search is
  // sent.
  EXPECT_EQ(launcher::SearchDatagram("urn:x"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:x\r\n\r\n");
}

// The fake gateway: the test server answers the search on its UDP port and
// serves the description and the control service over HTTP.
class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Runs before each test and marks the current end of the shared log. Without it, exact counts
  // such as the two searches expected below would include requests of earlier tests.
  void SetUp() { before_ = server_->Requests().size(); }

  // The location goes in unchecked, which lets a test announce a gateway outside loopback.
  static std::string Answer(const std::string& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
           "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLocation: " +
           location + "\r\n\r\n";
  }
  // The second control URL has no leading slash, so with a description at /dev/desc.xml it
  // resolves to /dev/ctl/ip, the path the tests script.
  static std::string Description(const std::string& extra_first = "") {
    return "<?xml version=\"1.0\"?><root><device><serviceList>" + extra_first +
           "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
           "<controlURL>/ppp</controlURL></service>"
           "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
           "<controlURL>ctl/ip</controlURL></service>"
           "</serviceList></device></root>";
  }
  // The address is inserted as given, so a test can also report text that is no address.
  static std::string Soap(const std::string& address) {
    return "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetExternalIPAddressResponse>"
           "<NewExternalIPAddress>" + address +
           "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
  }
  launcher::ExternalAddress Search() {
    launcher::GatewaySearch search;
    search.address = 0x7F000001;
    search.port = server_->udp_port();
    search.listen_ms = 400;
    return launcher::FindExternalAddress(search);
  }
  std::vector<json> NewRequests() {
    auto all = server_->Requests();
    // Relies on the log only growing: with before_ at 5 and 7 entries now, the last two are
    // returned.
    return std::vector<json>(all.begin() + static_cast<long>(before_), all.end());
  }

  // Static because gtest makes a new fixture object for each test, and the suite's set-up runs
  // without one.
  static TestServer* server_;
  size_t before_ = 0;
};
TestServer* GatewayTest::server_ = nullptr;

TEST_F(GatewayTest, FindsTheExternalAddressThroughTheIpService) {
  const std::string location = server_->Url("/dev/desc.xml");
  // The same location is announced twice, to show that a repeated answer does not cause a second
  // fetch.
  server_->SetRoutes({{"udp_answers", {Answer(location), Answer(location)}},
                      {"/dev/desc.xml", {{"body", Description()}}},
                      {"/dev/ctl/ip", {{"body", Soap("100.128.0.1")}}}});
  const auto result = Search();
  EXPECT_EQ(result.kind, 1);
  EXPECT_EQ(result.address, "100.128.0.1");

  int searches = 0, descriptions = 0;
  for (const json& r : NewRequests()) {
    if (r["kind"] == "udp") {
      ++searches;
      EXPECT_EQ(r["peer"], "127.0.0.1");
      // The text stops before the version number, so the searches may differ in it.
      EXPECT_NE(std::string(r["body"]).find("ST: urn:schemas-upnp-org:device:InternetGatewayDevice:"),
                std::string::npos);
    } else if (r["path"] == "/dev/desc.xml") {
      ++descriptions;
      EXPECT_EQ(r["method"], "GET");
      EXPECT_EQ(r["headers"]["user-agent"], "Larkspire");
    } else {
      // Any HTTP request other than the description lands here, so a call to /ppp would fail the
      // test.
      EXPECT_EQ(r["path"], "/dev/ctl/ip");  // the WANIP service, though PPP comes first
      EXPECT_EQ(r["method"], "POST");
      EXPECT_EQ(r["headers"]["soapaction"],
                "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
      EXPECT_EQ(r["headers"]["content-type"], "text/xml; charset=\"utf-8\"");
      // This shows that the body is sent as the helper builds it; the wording of the body itself
      // is not checked.
      EXPECT_EQ(r["body"], launcher::ExternalAddressRequestBody(
                               "urn:schemas-upnp-org:service:WANIPConnection:1"));
    }
  }
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(descriptions, 1);  // both answers named one location
}

// An address from a local range is still returned, but as kind 2. An all-zero or unparsable reply
// gives kind 0 and an empty address, just as if no gateway had answered.
TEST_F(GatewayTest, ExternalAddressKinds) {
  struct Case {
    const char* reported;
    int kind;
    const char* address;
  } cases[] = {{"100.72.1.2", 2, "100.72.1.2"}, {"0.0.0.0", 0, ""}, {"not an address", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    const std::string location = server_->Url("/dev/desc.xml");
    server_->SetRoutes({{"udp_answers", {Answer(location)}},
                        {"/dev/desc.xml", {{"body", Description()}}},
                        {"/dev/ctl/ip", {{"body", Soap(c.reported)}}}});
    const auto result = Search();
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.address, c.address);
  }
}

TEST_F(GatewayTest, AddressesOutsideTheLocalNetworkAreNeverContacted) {
  const std::string location = server_->Url("/dev/desc.xml");
  // A URLBase and an absolute control URL pointing away from the network.
  const std::string description =
      "<root><URLBase>http://203.0.113.8:80/</URLBase><serviceList><service><serviceType>"
      "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl</controlURL>"
      "</service></serviceList></root>";
  const std::string absolute =
      "<root><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
      "</serviceType><controlURL>http://203.0.113.9/ctl</controlURL></service></serviceList></root>";
  for (const std::string& doc : {description, absolute}) {
    // The second answer names a public host and has to be dropped before its description is
    // fetched.
    server_->SetRoutes({{"udp_answers", {Answer(location), Answer("http://198.51.100.7/desc.xml")}},
                        {"/dev/desc.xml", {{"body", doc}}}});
    const auto result = Search();
    EXPECT_EQ(result.kind, 0);
  }
  for (const json& r : NewRequests()) {
    if (r["kind"] == "http") {
      EXPECT_EQ(r["path"], "/dev/desc.xml");
    }
  }
}

TEST_F(GatewayTest, FollowsAtMostEightGateways) {
  json answers = json::array();
  // Twelve different paths, so that the removal of repeated locations cannot account for the lower
  // count.
  for (int i = 0; i < 12; ++i) answers.push_back(Answer(server_->Url("/gw" + std::to_string(i))));
  server_->SetRoutes({{"udp_answers", answers}});  // every description is a 404
  EXPECT_EQ(Search().kind, 0);
  int descriptions = 0;
  // The comparison adds 1 for an HTTP entry and 0 for a search. Failed fetches use up the limit
  // too: after eight 404 replies the other four gateways are not tried.
  for (const json& r : NewRequests()) descriptions += r["kind"] == "http";
  EXPECT_EQ(descriptions, 8);
}

TEST_F(GatewayTest, AnswersAreCutAtOneMebibyte) {
  server_->SetRoutes({{"/big", {{"body", std::string(3 << 20, 'x')}}}});
  std::string answer;
  // The cut is not an error: of 3,145,728 bytes the first 1,048,576 are kept and the status is
  // still 200.
  EXPECT_EQ(launcher::UpnpHttpRequest(server_->Url("/big"), "GET", "", "", answer), 200);
  EXPECT_EQ(answer.size(), 1u << 20);
  // A refused scheme gives 0, which is no HTTP status.
  EXPECT_EQ(launcher::UpnpHttpRequest("https://127.0.0.1/x", "GET", "", "", answer), 0);
}

TEST_F(GatewayTest, NoGatewayGivesUnknown) {
  // Clears the routes an earlier test may have left, so no search answers are scripted.
  server_->SetRoutes(json::object());
  const auto result = Search();
  EXPECT_EQ(result.kind, 0);
  EXPECT_EQ(result.address, "");
}

}  // namespace
