// The fault relay: one thread, three sockets, a queue of delayed datagrams.
#include "udp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel::test {
namespace {

UniqueFd boundSocket(const char* address, uint16_t* port = nullptr, uint16_t at = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(at);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  socklen_t length = sizeof a;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    throw std::runtime_error(std::string("relay: cannot bind a UDP socket on ") + address + ":" + std::to_string(at));
  }
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

// One TLV at `pos`: its tag, where its content starts and how long it is.
struct Tlv {
  uint8_t tag;
  // An offset from the start of the whole string, not from the enclosing TLV, so content + length
  // is where the next sibling begins.
  size_t content;
  size_t length;
};
// Gives nullopt when the header or the content would run past the end of the string, so callers
// may index anywhere inside a returned TLV.
std::optional<Tlv> tlvAt(const std::string& s, size_t pos) {
  if (pos + 2 > s.size()) return std::nullopt;
  const uint8_t tag = static_cast<uint8_t>(s[pos]);
  size_t length = static_cast<uint8_t>(s[pos + 1]);
  size_t header = 2;
  // Long form: the low seven bits count the length bytes that follow. For 30 82 01 04, count is 2,
  // the length becomes 0x0104 = 260 and the header is 4 bytes. A count of 0 (indefinite length) or
  // above 4 is refused.
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || pos + 2 + count > s.size()) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(s[pos + 2 + i]);
    header += count;
  }
  if (pos + header + length > s.size()) return std::nullopt;
  return Tlv{tag, pos + header, length};
}

// Message, version, community, PDU: the PDU's TLV.
std::optional<Tlv> pduOf(const std::string& s) {
  auto message = tlvAt(s, 0);
  if (!message || message->tag != 0x30) return std::nullopt;
  auto version = tlvAt(s, message->content);
  if (!version) return std::nullopt;
  auto community = tlvAt(s, version->content + version->length);
  if (!community) return std::nullopt;
  return tlvAt(s, community->content + community->length);
}

}  // namespace

// Changes only INTEGER values that are one byte long and overwrites them in place, so no enclosing
// length needs recomputing: 02 01 01 with value 2 becomes 02 01 02. Wider integers and other types
// stay as they are. An unreadable response gives an empty string, which the relay, when it gets
// that as a replacement, takes as "forward the original".
std::string withIntegerValues(const std::string& response, uint8_t value) {
  std::string out = response;
  auto pdu = pduOf(out);
  if (!pdu) return {};
  size_t pos = pdu->content;
  for (int field = 0; field < 3; ++field) {  // request id, error status, error index
    auto t = tlvAt(out, pos);
    if (!t) return {};
    pos = t->content + t->length;
  }
  auto list = tlvAt(out, pos);
  if (!list || list->tag != 0x30) return {};
  for (size_t vb = list->content; vb < list->content + list->length;) {
    auto binding = tlvAt(out, vb);
    if (!binding) return {};
    auto name = tlvAt(out, binding->content);
    if (!name) return {};
    auto v = tlvAt(out, name->content + name->length);
    if (!v) return {};
    if (v->tag == 0x02 && v->length == 1) out[v->content] = static_cast<char>(value);
    // Moves on by the binding's own length, whatever its value was. A TLV takes at least two
    // bytes, so the loop always advances.
    vb = binding->content + binding->length;
  }
  return out;
}

// Adds `delta` to the last byte of the id modulo 256, without a carry: 0x12FF with delta 1 becomes
// 0x1200. The length stays the same, so the rest of the message remains valid.
std::string withRequestIdChanged(const std::string& response, int delta) {
  std::string out = response;
  auto pdu = pduOf(out);
  if (!pdu) return {};
  auto id = tlvAt(out, pdu->content);
  if (!id || id->tag != 0x02 || id->length == 0) return {};
  char& last = out[id->content + id->length - 1];
  last = static_cast<char>(static_cast<uint8_t>(last) + delta);
  return out;
}

UdpRelay::UdpRelay(uint16_t agentPort, RequestRule toAgent, ReplyRule toManager, const char* elsewhereAddress,
                   RelayEndpoint listen)
    : toAgent_(std::move(toAgent)), toManager_(std::move(toManager)) {
  client_ = boundSocket(listen.address, &port_, listen.port);
  upstream_ = boundSocket("127.0.0.1");
  elsewhere_ = boundSocket(elsewhereAddress);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("relay: pipe");
  wakeRead_ = UniqueFd(wake[0]);
  wakeWrite_ = UniqueFd(wake[1]);
  agent_.sin_family = AF_INET;
  agent_.sin_port = htons(agentPort);
  agent_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay() {
  const char stop = 1;
  (void)!::write(wakeWrite_.get(), &stop, 1);
  thread_.join();
}

uint64_t UdpRelay::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

uint64_t UdpRelay::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// Returns a copy made under the lock, since the relay thread may be appending meanwhile.
std::vector<std::chrono::steady_clock::time_point> UdpRelay::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

void UdpRelay::send(int socket, const std::string& datagram) {
  const sockaddr_in& to = socket == upstream_.get() ? agent_ : manager_;
  ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpRelay::run() {
  std::vector<Pending> pending;
  const auto schedule = [&](int socket, std::string datagram, std::chrono::milliseconds delay) {
    if (delay.count() == 0) {
      send(socket, datagram);
      return;
    }
    pending.push_back({std::chrono::steady_clock::now() + delay, socket, std::move(datagram)});
  };
  char buffer[65536];
  for (;;) {
    int wait = -1;
    if (!pending.empty()) {
      const auto next = std::min_element(pending.begin(), pending.end(),
                                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
      wait = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(next->due - std::chrono::steady_clock::now()).count() + 1));
    }
    pollfd fds[3] = {{client_.get(), POLLIN, 0}, {upstream_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 3, wait) < 0) continue;
    if (fds[2].revents) return;

    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        send(it->socket, it->datagram);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }

    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(client_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n > 0) {
        manager_ = from;
        haveManager_ = true;
        const std::string datagram(buffer, static_cast<size_t>(n));
        uint64_t index;
        {
          std::lock_guard lock(mutex_);
          index = ++requests_;
          arrivals_.push_back(now);
        }
        const Verdict v = toAgent_ ? toAgent_(index, datagram) : Verdict{};
        if (v.drop) {
          std::lock_guard lock(mutex_);
          ++dropped_;
        } else {
          schedule(upstream_.get(), v.replacement.empty() ? datagram : v.replacement, v.delay);
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::recvfrom(upstream_.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
      if (n > 0 && haveManager_) {
        const std::string datagram(buffer, static_cast<size_t>(n));
        const Verdict v = toManager_ ? toManager_(++replies_, datagram) : Verdict{};
        if (!v.forgery.empty()) schedule((v.forgeryFromElsewhere ? elsewhere_ : client_).get(), v.forgery, std::chrono::milliseconds(0));
        if (!v.drop)
          schedule((v.fromElsewhere ? elsewhere_ : client_).get(), v.replacement.empty() ? datagram : v.replacement, v.delay);
      }
    }
  }
}

}  // namespace quorvel::test
