// The datagrams of one session: its transport's counting send, its receive that drops whatever
// does not come from the agent, and the session that owns them.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "snmp/netsnmp/engine.h"

namespace quorvel::snmp::netsnmp {

using SendFunction = int (*)(netsnmp_transport*, const void*, int, void**, int*);
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);

// One session's transport: its own send and receive, the endpoint answers must come from, the
// datagrams sent (first sends and repeats) and the datagrams that came from the agent.
struct Wire {
  SendFunction realSend = nullptr;
  ReceiveFunction realRecv = nullptr;
  sockaddr_storage agent{};
  uint64_t datagrams = 0;
  uint64_t fromAgent = 0;
};

// Hooks `transport` so that it counts its sends into `wire` and hands on only the agent's
// datagrams; the wire is found again through the transport until forgetWire.
void attachWire(netsnmp_transport* transport, Wire& wire);
void forgetWire(const netsnmp_transport* transport);

// A net-snmp session and the wire its transport counts on; closing it forgets the wire.
class Session {
 public:
  Session(void* session, std::unique_ptr<Wire> wire) : session_(session), wire_(std::move(wire)) {}
  ~Session() { close(); }
  Session(Session&& other) noexcept
      : session_(std::exchange(other.session_, nullptr)), wire_(std::move(other.wire_)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      close();
      session_ = std::exchange(other.session_, nullptr);
      wire_ = std::move(other.wire_);
    }
    return *this;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void* get() const noexcept { return session_; }

 private:
  void close() noexcept;

  void* session_;
  std::unique_ptr<Wire> wire_;
};

// The wire of an open session.
Wire& wireOf(void* session);

}  // namespace quorvel::snmp::netsnmp
