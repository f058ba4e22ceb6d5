// Local network addresses and the internet gateway's external address (UPnP),
// for online play between friends. Both services block (the gateway search
// for about 3 s), report no errors and log nothing; callers keep them off the
// UI thread. No state is shared between calls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/net_addresses.h"

namespace launcher {

struct LocalAddress {
  std::string address;  // dotted IPv4
  std::string adapter;  // the adapter's friendly name; may be empty
};

struct ExternalAddress {
  int32_t kind = 0;     // 0 unknown, 1 public, 2 itself local (shared address)
  std::string address;  // as the gateway sent it; empty for kind 0
};

// 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16.
bool IsLocalIpv4(uint32_t address);

std::vector<LocalAddress> LocalIpv4Addresses();
// The same choice and order over an adapter list (adapters with a gateway
// first; loopback, down adapters, 127.x and 169.254.x left out).
std::vector<LocalAddress> LocalIpv4AddressesFrom(const std::vector<os::net::Adapter>& adapters);

// Where the search goes and how long it listens; the defaults are the SSDP
// multicast group. Tests point it at a fake gateway on 127.0.0.1.
struct GatewaySearch {
  uint32_t address = 0xEFFFFFFA;  // 239.255.255.250
  uint16_t port = 1900;
  int listen_ms = 3000;
  size_t max_locations = 8;  // gateways followed at most, in answer order
};

ExternalAddress FindExternalAddress();
ExternalAddress FindExternalAddress(const GatewaySearch& search);

// The search datagram for one search target.
std::string SearchDatagram(std::string_view search_target);
// The device location an answer names, when it is an http:// address whose
// host is a local IPv4 address; nothing otherwise.
std::optional<std::string> LocationFromSearchAnswer(std::string_view datagram);
// True for "http://<local IPv4>[:port][/...]": the only addresses the gateway
// search ever contacts.
bool IsLocalHttpUrl(std::string_view url);

// The SOAP request body of GetExternalIPAddress for a service type.
std::string ExternalAddressRequestBody(std::string_view service_type);
// The control address of a service from the location, the description's
// URLBase (may be empty) and the service's control URL.
std::string ControlAddress(std::string_view location, std::string_view url_base,
                           std::string_view control_url);

// One plain-http exchange: returns the status (0 when no answer came) and
// appends the body to `answer`, at most 1 MiB of it. `extra_headers` holds
// header lines ended by CR LF (may be empty).
int32_t UpnpHttpRequest(const std::string& url, const std::string& verb,
                        const std::string& extra_headers, const std::string& body,
                        std::string& answer);

// The text of the first element `name` (optionally namespace-prefixed), with
// white space trimmed; empty when there is none. No entity decoding.
std::string XmlElementText(std::string_view document, std::string_view name);

}  // namespace launcher
