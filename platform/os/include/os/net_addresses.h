// The machine's network adapters and a small IPv4 UDP socket: what the
// launcher's address service needs of the platform (adapter query, sockets).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os::net {

// One network adapter as the platform lists it, in the platform's order.
struct Adapter {
  std::string friendly_name;      // UTF-8; may be empty
  bool operational_up = false;    // the link is up and running
  bool software_loopback = false;
  bool has_gateway = false;       // a default route leaves through it
  std::vector<uint32_t> ipv4;     // unicast addresses, host byte order
};

// False when the adapter list cannot be had.
bool ListAdapters(std::vector<Adapter>& out);

// Parses dotted IPv4 text strictly (inet_pton): four decimal numbers, no
// leading zeros beyond a lone 0. The result is in host byte order.
bool ParseIpv4(std::string_view text, uint32_t& address);
std::string FormatIpv4(uint32_t address);

// A blocking IPv4 UDP socket, closed by the destructor.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Open();
  bool SetMulticastTtl(int ttl);
  // Binds to 127.0.0.1 or any address with the given port (0 = ephemeral).
  bool Bind(uint32_t address, uint16_t port);
  uint16_t LocalPort() const;
  bool SendTo(uint32_t address, uint16_t port, const void* data, size_t size);
  // Waits up to timeout_us for a datagram: 1 ready, 0 time-out, -1 failure.
  int WaitReadable(int64_t timeout_us);
  // Receives one datagram; returns its size or -1. `from` gets the sender.
  long Receive(void* buffer, size_t size, uint32_t* from = nullptr);

 private:
  int fd_ = -1;
};

}  // namespace os::net
