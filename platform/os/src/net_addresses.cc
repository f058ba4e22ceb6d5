#include "os/net_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace os::net {
namespace {

// Interfaces that carry a default route, from the kernel's routing table.
std::set<std::string> InterfacesWithGateway() {
  std::set<std::string> out;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column titles
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    if (!(fields >> name >> destination >> gateway)) continue;
    // An all-zero destination is the default route; a zero gateway means the route has no next
    // hop, so it doesn't count.
    if (destination == "00000000" && gateway != "00000000") out.insert(name);
  }
  return out;
}

}  // namespace

bool ListAdapters(std::vector<Adapter>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  const std::set<std::string> gateways = InterfacesWithGateway();
  // getifaddrs gives an entry per address, so an interface can come up several times; entries are
  // merged by name.
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    Adapter* adapter = nullptr;
    for (Adapter& a : out) {
      if (a.friendly_name == it->ifa_name) adapter = &a;
    }
    if (!adapter) {
      out.push_back({});
      // Valid only until the next push_back, hence the fresh search for each entry.
      adapter = &out.back();
      adapter->friendly_name = it->ifa_name;
      adapter->operational_up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
      adapter->software_loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
      adapter->has_gateway = gateways.count(it->ifa_name) != 0;
    }
    // An interface without an IPv4 address stays listed with an empty ipv4.
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      adapter->ipv4.push_back(ntohl(sin->sin_addr.s_addr));
    }
  }
  freeifaddrs(list);
  return true;
}

bool ParseIpv4(std::string_view text, uint32_t& address) {
  if (text.empty() || text.size() > 15) return false;
  char buffer[16];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  in_addr a{};
  if (inet_pton(AF_INET, buffer, &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

std::string FormatIpv4(uint32_t a) {
  char buffer[16];
  // 0xC0A80001 gives 192.168.0.1.
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                a & 255);
  return buffer;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) close(fd_);
}

bool UdpSocket::Open() {
  // Reopening drops the old socket along with its binding and options.
  if (fd_ >= 0) close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd_ >= 0;
}

bool UdpSocket::SetMulticastTtl(int ttl) {
  const unsigned char value = static_cast<unsigned char>(ttl);
  return fd_ >= 0 && setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) == 0;
}

bool UdpSocket::Bind(uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  return fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

// Tells which port the kernel picked after a Bind to port 0; 0 here means failure.
uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
  return ntohs(sin.sin_port);
}

bool UdpSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t size) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  return fd_ >= 0 && sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin) ==
                         static_cast<ssize_t>(size);
}

int UdpSocket::WaitReadable(int64_t timeout_us) {
  if (fd_ < 0) return -1;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd_, &set);
  timeval tv{};
  // 1500000 splits into 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout_us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout_us % 1000000);
  const int r = select(fd_ + 1, &set, nullptr, nullptr, &tv);
  return r < 0 ? -1 : (r == 0 ? 0 : 1);
}

long UdpSocket::Receive(void* buffer, size_t size, uint32_t* from) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  const ssize_t n = recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&sin), &len);
  // Left untouched on failure; n of 0 is an empty datagram, not an end.
  if (n >= 0 && from) *from = ntohl(sin.sin_addr.s_addr);
  return static_cast<long>(n);
}

}  // namespace os::net
