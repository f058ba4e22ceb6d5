/*
 * Lists the machine's own IPv4 addresses and asks the network's gateway over UPnP for the address
 * it has on the outside. The second path runs in steps: a multicast search collects description
 * addresses, each description is fetched and searched for a connection service, and a SOAP request
 * to that service's control address brings the external address. Text from the network passes
 * through IsLocalHttpUrl before it is contacted, once for the description and once for the control
 * address. Nothing is kept between calls, and a failed step moves on to the next candidate or ends
 * in an empty result.
 */
#include "launcher/net_addresses.h"

#include <chrono>

#include "os/http.h"

namespace launcher {
namespace {

constexpr size_t kAnswerCap = 1 << 20;

bool IsPrefixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Changes ASCII letters only and keeps the length, so a position found in the lowered copy is
// valid in the original text too.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The part of a location or URLBase up to the first "/" after "http://".
std::string BaseOf(std::string_view url) {
  if (url.size() <= 7) return std::string(url);
  const size_t slash = url.find('/', 7);
  return std::string(slash == std::string_view::npos ? url : url.substr(0, slash));
}

}  // namespace

// The first octet is in the top bits. A shift by 22 leaves it and the top two bits of the second
// octet: (100 << 2) | 1 = 401 matches second octets 64 to 127. A shift by 20 leaves four bits, so
// (172 << 4) | 1 matches 16 to 31.
bool IsLocalIpv4(uint32_t a) {
  return (a >> 24) == 10 || (a >> 22) == ((100u << 2) | 1) || (a >> 24) == 127 ||
         (a >> 16) == ((169u << 8) | 254) || (a >> 20) == ((172u << 4) | 1) ||
         (a >> 16) == ((192u << 8) | 168);
}

// Addresses of adapters with a gateway come first, the rest after them, each group in the
// adapters' own order. An adapter with several addresses gives one entry for each address that is
// kept.
std::vector<LocalAddress> LocalIpv4AddressesFrom(const std::vector<os::net::Adapter>& adapters) {
  std::vector<LocalAddress> with_gateway;
  std::vector<LocalAddress> without_gateway;
  for (const os::net::Adapter& adapter : adapters) {
    if (!adapter.operational_up || adapter.software_loopback) continue;
    for (uint32_t a : adapter.ipv4) {
      // Loopback and link-local addresses count as local in IsLocalIpv4 but are left out here,
      // even on an adapter that is up.
      if ((a >> 24) == 127 || (a >> 16) == ((169u << 8) | 254)) continue;
      (adapter.has_gateway ? with_gateway : without_gateway)
          .push_back({os::net::FormatIpv4(a), adapter.friendly_name});
    }
  }
  with_gateway.insert(with_gateway.end(), without_gateway.begin(), without_gateway.end());
  return with_gateway;
}

std::vector<LocalAddress> LocalIpv4Addresses() {
  std::vector<os::net::Adapter> adapters;
  // A failed listing gives an empty list, which a caller cannot tell from a machine without usable
  // addresses.
  if (!os::net::ListAdapters(adapters)) return {};
  return LocalIpv4AddressesFrom(adapters);
}

// "MX: 2" lets devices delay their answers by up to two seconds, so listening for less can miss
// some. The empty line at the end closes the request; without it the header is incomplete.
std::string SearchDatagram(std::string_view search_target) {
  std::string d = "M-SEARCH * HTTP/1.1\r\n";
  d += "HOST: 239.255.255.250:1900\r\n";
  d += "MAN: \"ssdp:discover\"\r\n";
  d += "MX: 2\r\n";
  d += "ST: " + std::string(search_target) + "\r\n\r\n";
  return d;
}

bool IsLocalHttpUrl(std::string_view url) {
  if (url.substr(0, 7) != "http://") return false;
  const std::string_view rest = url.substr(7);
  const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  uint32_t address = 0;
  return os::net::ParseIpv4(host, address) && IsLocalIpv4(address);
}

std::optional<std::string> LocationFromSearchAnswer(std::string_view datagram) {
  if (datagram.size() < 11) return std::nullopt;
  // The header name is matched in a lowered copy because devices write it in any case; the value
  // is cut from the original, since paths can depend on case.
  const std::string lower = LowerAscii(datagram);
  const size_t at = lower.find("\r\nlocation:");
  if (at == std::string::npos) return std::nullopt;
  // 11 is the length of "\r\nlocation:". The leading line break makes the name match only at the
  // start of a line. A value without a closing line break runs to the end of the datagram.
  const size_t start = at + 11;
  const size_t end = datagram.find("\r\n", start);
  std::string_view value =
      datagram.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (!IsLocalHttpUrl(value)) return std::nullopt;
  return std::string(value);
}

std::string ExternalAddressRequestBody(std::string_view service_type) {
  std::string body = "<?xml version=\"1.0\"?>\r\n";
  body +=
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetExternalIPAddress xmlns:u=\"";
  body += service_type;
  body += "\"></u:GetExternalIPAddress></s:Body></s:Envelope>\r\n";
  return body;
}

// An absolute control address is used as it is. One starting with "/" is put after the host of the
// URLBase, or of the location when the URLBase is no http address. Anything else is relative to
// the location's folder: a path "/a/desc.xml" and "ctl" give "/a/ctl".
std::string ControlAddress(std::string_view location, std::string_view url_base,
                           std::string_view control_url) {
  if (control_url.substr(0, 7) == "http://") return std::string(control_url);
  if (!control_url.empty() && control_url.front() == '/') {
    const std::string base =
        url_base.substr(0, 7) == "http://" ? BaseOf(url_base) : BaseOf(location);
    return base + std::string(control_url);
  }
  const size_t last = location.rfind('/');
  const std::string folder =
      last == std::string_view::npos ? std::string() : std::string(location.substr(0, last + 1));
  return folder + std::string(control_url);
}

// Gives the trimmed text of the first element with this name, whatever its namespace prefix. It is
// a plain text search: entities stay undecoded, and the text ends at the first "</", so child
// elements would be part of it. A missing and an empty element both give an empty text.
std::string XmlElementText(std::string_view doc, std::string_view name) {
  if (name.empty()) return {};
  size_t pos = 0;
  while (true) {
    const size_t hit = doc.find(name, pos);
    if (hit == std::string_view::npos) return {};
    pos = hit + 1;
    bool starts = false;
    if (hit > 0 && doc[hit - 1] == '<') {
      starts = true;
    } else if (hit > 1 && doc[hit - 1] == ':') {
      // Walks back over the prefix from the colon: "<u:name" is accepted, while "</u:name" and
      // "<:name" are not, because "<" must stand directly before a prefix of at least one
      // character.
      size_t p = hit - 1;
      while (p > 0 && IsPrefixChar(doc[p - 1])) --p;
      starts = p < hit - 1 && p > 0 && doc[p - 1] == '<';
    }
    if (!starts) continue;
    // The name must end here, otherwise "URLBase" would also match the start of a longer element
    // name.
    const size_t after = hit + name.size();
    if (after >= doc.size() || !(doc[after] == '\t' || doc[after] == ' ' || doc[after] == '>'))
      continue;
    const size_t open_end = doc.find('>', after);
    if (open_end == std::string_view::npos) return {};
    const size_t close = doc.find("</", open_end + 1);
    if (close == std::string_view::npos) return {};
    std::string_view text = doc.substr(open_end + 1, close - open_end - 1);
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
  }
}

// Returns the HTTP status, or 0 when the address is not http or no answer came. Body bytes are
// appended to `answer`, so callers pass an empty string. An answer cut at the cap still returns
// its status.
int32_t UpnpHttpRequest(const std::string& url, const std::string& verb,
                        const std::string& extra_headers, const std::string& body,
                        std::string& answer) {
  if (url.substr(0, 7) != "http://") return 0;
  os::http::Request request;
  request.url = url;
  request.verb = verb;
  request.body = body;
  request.user_agent = "Larkspire";
  // No proxy and no redirects: the request goes to the address the caller checked, and an answer
  // cannot send it on to another host.
  request.use_proxy = false;
  request.follow_redirects = false;
  request.http_only = true;
  request.timeouts = {2500, 2500, 2500, 2500};
  size_t start = 0;
  // Splits at "\r\n" and skips empty pieces, so "A\r\nB\r\n" gives two headers. The last step puts
  // `start` past the end, which ends the loop.
  while (start < extra_headers.size()) {
    size_t end = extra_headers.find("\r\n", start);
    if (end == std::string::npos) end = extra_headers.size();
    if (end > start) request.headers.push_back(extra_headers.substr(start, end - start));
    start = end + 2;
  }
  const os::http::Result result = os::http::Perform(request, nullptr, [&](const char* data, size_t n) {
    // A gateway's answers are small; stop at exactly 1 MiB.
    const size_t room = kAnswerCap - std::min(kAnswerCap, answer.size());
    // With 1048000 bytes held and 4096 arriving, 576 are taken; the size then equals the cap and
    // the return value stops the transfer.
    answer.append(data, std::min(n, room));
    return answer.size() < kAnswerCap;
  });
  if (!result.answered) return 0;
  return result.head.status;
}

ExternalAddress FindExternalAddress() { return FindExternalAddress(GatewaySearch{}); }

// The first gateway that reports a usable address decides. The result's first field is 2 when that
// address is itself a local one, so the gateway sits behind another network, and 1 otherwise.
ExternalAddress FindExternalAddress(const GatewaySearch& search) {
  std::vector<std::string> locations;
  {
    os::net::UdpSocket socket;
    if (socket.Open()) {
      socket.SetMulticastTtl(2);
      for (const char* target : {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                 "urn:schemas-upnp-org:device:InternetGatewayDevice:2"}) {
        const std::string datagram = SearchDatagram(target);
        socket.SendTo(search.address, search.port, datagram.data(), datagram.size());
      }
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(search.listen_ms);
      char buffer[2048];
      while (true) {
        // The wait is worked out anew from one fixed deadline, so a stream of answers cannot
        // prolong the search.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || socket.WaitReadable(left) != 1) break;
        const long n = socket.Receive(buffer, sizeof buffer);
        if (n <= 0) continue;
        const auto location = LocationFromSearchAnswer(std::string_view(buffer, static_cast<size_t>(n)));
        if (!location) continue;
        // A device may answer both search targets, so a location is kept once. Past max_locations
        // new ones are dropped, though listening goes on until the deadline.
        bool known = false;
        for (const auto& l : locations) known |= l == *location;
        if (!known && locations.size() < search.max_locations) locations.push_back(*location);
      }
    }
  }

  for (const std::string& location : locations) {
    std::string description;
    if (UpnpHttpRequest(location, "GET", {}, {}, description) != 200) continue;
    const std::string url_base = XmlElementText(description, "URLBase");
    std::string service_type;
    std::string control_url;
    // All services are searched for the first kind before the second is tried, whatever their
    // order in the description.
    for (const char* wanted : {"WANIPConnection", "WANPPPConnection"}) {
      size_t pos = 0;
      while (service_type.empty()) {
        const size_t open = description.find("<service>", pos);
        if (open == std::string::npos) break;
        const size_t close = description.find("</service>", open);
        if (close == std::string::npos) break;
        // Reading both elements from one service's block keeps a type from being paired with
        // another service's control address.
        const std::string_view block =
            std::string_view(description).substr(open, close - open);
        const std::string type = XmlElementText(block, "serviceType");
        const std::string control = XmlElementText(block, "controlURL");
        // Matching by part accepts any version number in the type; the full type is kept, because
        // the SOAP request has to repeat it.
        if (type.find(wanted) != std::string::npos && !control.empty()) {
          service_type = type;
          control_url = control;
        }
        // 10 is the length of "</service>".
        pos = close + 10;
      }
      if (!service_type.empty()) break;
    }
    if (service_type.empty()) continue;
    const std::string control = ControlAddress(location, url_base, control_url);
    // Only addresses on the local network are ever contacted, whatever the
    // description says.
    if (!IsLocalHttpUrl(control)) continue;
    const std::string headers = "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" +
                                service_type + "#GetExternalIPAddress\"\r\n";
    std::string soap;
    if (UpnpHttpRequest(control, "POST", headers, ExternalAddressRequestBody(service_type), soap) != 200)
      continue;
    const std::string external = XmlElementText(soap, "NewExternalIPAddress");
    uint32_t address = 0;
    // An all-zero address parses but is no usable answer, so the next location is tried.
    if (!os::net::ParseIpv4(external, address) || address == 0) continue;
    return {IsLocalIpv4(address) ? 2 : 1, external};
  }
  return {};
}

}  // namespace launcher
