// A UDP relay on loopback between the manager and an agent that drops, delays, rewrites, forges
// or misdirects datagrams as a test says, and a small BER rewriter for forged replies.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"

namespace quorvel::test {

// What happens to one datagram on its way.
struct Verdict {
  bool drop = false;
  // Sent in place of the datagram (not empty): a rewritten request or reply.
  std::string replacement;
  std::chrono::milliseconds delay{0};
  // Replies only: sent from another socket instead of the relay's own (its address and port
  // differ from the agent's as the manager sees it).
  bool fromElsewhere = false;
  // Sent before the datagram itself, from `forgeryFromElsewhere ? another socket : the relay's`.
  std::string forgery;
  bool forgeryFromElsewhere = false;

  static Verdict lost(bool drop) {
    Verdict v;
    v.drop = drop;
    return v;
  }
  static Verdict after(std::chrono::milliseconds delay) {
    Verdict v;
    v.delay = delay;
    return v;
  }
};

// Where a relay listens: a free port on 127.0.0.1 unless told.
struct RelayEndpoint {
  const char* address = "127.0.0.1";
  uint16_t port = 0;
};

class UdpRelay {
 public:
  // Both calls run on the relay's thread: `toAgent` for each request (n counts from 1), `toManager`
  // for each reply.
  using RequestRule = std::function<Verdict(uint64_t n, const std::string& datagram)>;
  using ReplyRule = std::function<Verdict(uint64_t n, const std::string& datagram)>;

  // `elsewhereAddress`: the source of replies sent "from elsewhere", e.g. "127.0.0.2"; "127.0.0.1"
  // sends them from another port.
  UdpRelay(uint16_t agentPort, RequestRule toAgent, ReplyRule toManager, const char* elsewhereAddress = "127.0.0.1",
           RelayEndpoint listen = {});
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  uint16_t port() const { return port_; }
  uint64_t requests() const;
  uint64_t dropped() const;
  // When each request from the manager arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    int socket;
    std::string datagram;
  };
  void run();
  void send(int socket, const std::string& datagram);

  RequestRule toAgent_;
  ReplyRule toManager_;
  UniqueFd client_;    // the port the manager talks to
  UniqueFd upstream_;  // towards the agent
  UniqueFd elsewhere_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  uint16_t port_ = 0;
  sockaddr_in agent_{};
  sockaddr_in manager_{};
  bool haveManager_ = false;
  mutable std::mutex mutex_;
  uint64_t requests_ = 0;
  uint64_t dropped_ = 0;
  uint64_t replies_ = 0;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  std::thread thread_;
};

// A copy of an SNMP response whose one-byte INTEGER values in the variable bindings are all
// `value`, so that a forged reply can be told from the real one. Empty when it cannot be parsed.
std::string withIntegerValues(const std::string& response, uint8_t value);

// A copy with the request id changed by `delta` (same length; empty when it cannot be parsed).
std::string withRequestIdChanged(const std::string& response, int delta);

}  // namespace quorvel::test
