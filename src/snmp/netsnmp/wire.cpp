// Counting what a session sends and taking in only what the agent itself sends back.
#include "snmp/netsnmp/wire.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace quorvel::snmp::netsnmp {
namespace {

// net-snmp calls a transport's hooks with the transport alone, and leaves no room in it for a
// caller's state (its `data` belongs to the UDP transport): the hooks find their session's wire
// in this table. Sessions are opened, used and closed under the engine lock, which guards it.
std::map<const netsnmp_transport*, Wire*>& wires() {
  static std::map<const netsnmp_transport*, Wire*> table;
  return table;
}

Wire& wireOf(const netsnmp_transport* transport) { return *wires().at(transport); }

int countingSend(netsnmp_transport* transport, const void* buffer, int size, void** opaque, int* olength) {
  Wire& wire = wireOf(transport);
  ++wire.datagrams;
  return wire.realSend(transport, buffer, size, opaque, olength);
}

// net-snmp's client socket is not connected and matches answers by request id alone, so a
// datagram from any other address or port would be taken as the agent's answer: it is dropped
// here, as if it had never arrived.

bool sameEndpoint(const sockaddr_storage& source, const sockaddr_storage& agent) {
  if (source.ss_family != agent.ss_family) return false;
  if (source.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&source);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&agent);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (source.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&source);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&agent);
    return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  return false;
}

// The source of a received datagram. Each transport leaves it at the start of its opaque data:
// IPv4 as the remote half of an address pair, IPv6 as a bare sockaddr_in6. Anything shorter than
// its family's address is no source at all.
std::optional<sockaddr_storage> sourceOf(const void* opaque, int olength) {
  if (opaque == nullptr || olength < static_cast<int>(sizeof(sa_family_t))) return std::nullopt;
  sockaddr_storage source{};
  const auto family = reinterpret_cast<const sockaddr*>(opaque)->sa_family;
  const size_t need = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0 || static_cast<size_t>(olength) < need) return std::nullopt;
  std::memcpy(&source, opaque, need);
  return source;
}

int agentOnlyRecv(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* olength) {
  Wire& wire = wireOf(transport);
  const int length = wire.realRecv(transport, buffer, size, opaque, olength);
  if (length < 0 || opaque == nullptr || olength == nullptr) return length;
  if (auto source = sourceOf(*opaque, *olength); source && sameEndpoint(*source, wire.agent)) {
    ++wire.fromAgent;
    return length;
  }
  std::free(*opaque);
  *opaque = nullptr;
  *olength = 0;
  return -1;  // a read that found nothing: the wait for the answer goes on
}


}  // namespace

void attachWire(netsnmp_transport* transport, Wire& wire) {
  wire.realSend = transport->f_send;
  wire.realRecv = transport->f_recv;
  transport->f_send = countingSend;
  transport->f_recv = agentOnlyRecv;
  wires()[transport] = &wire;
}

void forgetWire(const netsnmp_transport* transport) { wires().erase(transport); }

void Session::close() noexcept {
  if (session_ == nullptr) return;
  const netsnmp_transport* transport = snmp_sess_transport(session_);
  snmp_sess_close(session_);
  forgetWire(transport);
  session_ = nullptr;
}

Wire& wireOf(void* session) { return wireOf(snmp_sess_transport(session)); }

}  // namespace quorvel::snmp::netsnmp
