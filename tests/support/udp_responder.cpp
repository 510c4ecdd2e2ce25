// The scripted responder: a minimal BER codec and a receive loop on its own thread.
#include "udp_responder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace quorvel::test {

Oid parseOid(const std::string& dotted) {
  Oid oid;
  size_t pos = dotted.starts_with('.') ? 1 : 0;
  while (pos < dotted.size()) {
    size_t end = dotted.find('.', pos);
    if (end == std::string::npos) end = dotted.size();
    oid.push_back(static_cast<uint32_t>(std::stoul(dotted.substr(pos, end - pos))));
    pos = end + 1;
  }
  return oid;
}

namespace ber {

std::string encode(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else {
    std::string len;
    while (n) {
      len.insert(len.begin(), static_cast<char>(n & 0xFF));
      n >>= 8;
    }
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  return out + content;
}

std::string integer(int64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (!((value == 0 && !(out.front() & 0x80)) || (value == -1 && (out.front() & 0x80))));
  return out;
}

std::string unsignedInteger(uint64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  } while (value);
  if (out.front() & 0x80) out.insert(out.begin(), '\0');
  return out;
}

std::string oid(const Oid& oid) {
  std::string out;
  auto put = [&out](uint32_t v) {
    std::string bytes(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    out += bytes;
  };
  if (oid.size() >= 2) {
    put(oid[0] * 40 + oid[1]);
    for (size_t i = 2; i < oid.size(); ++i) put(oid[i]);
  } else if (oid.size() == 1) {
    put(oid[0] * 40);
  }
  return out;
}

}  // namespace ber

namespace {

// Reads one TLV; nullopt on anything malformed.
struct Tlv {
  uint8_t tag;
  std::string_view content;
};
std::optional<Tlv> readTlv(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  uint8_t tag = static_cast<uint8_t>(in[0]);
  size_t len = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  if (len & 0x80) {
    size_t count = len & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | static_cast<uint8_t>(in[2 + i]);
    header += count;
  }
  if (in.size() - header < len) return std::nullopt;
  Tlv tlv{tag, in.substr(header, len)};
  in.remove_prefix(header + len);
  return tlv;
}

std::optional<int64_t> readInteger(std::string_view& in) {
  auto tlv = readTlv(in);
  if (!tlv || tlv->tag != ber::Integer || tlv->content.empty() || tlv->content.size() > 8) return std::nullopt;
  int64_t v = static_cast<int8_t>(tlv->content[0]);
  for (size_t i = 1; i < tlv->content.size(); ++i) v = (v << 8) | static_cast<uint8_t>(tlv->content[i]);
  return v;
}

std::optional<Oid> readOid(std::string_view content) {
  Oid oid;
  uint64_t v = 0;
  bool first = true;
  for (char c : content) {
    v = (v << 7) | (static_cast<uint8_t>(c) & 0x7F);
    if (static_cast<uint8_t>(c) & 0x80) continue;
    if (first) {
      oid.push_back(static_cast<uint32_t>(v < 80 ? v / 40 : 2));
      oid.push_back(static_cast<uint32_t>(v < 80 ? v % 40 : v - 80));
      first = false;
    } else {
      oid.push_back(static_cast<uint32_t>(v));
    }
    v = 0;
  }
  return oid;
}

std::optional<SnmpRequest> decode(std::string_view datagram) {
  auto message = readTlv(datagram);
  if (!message || message->tag != ber::Sequence) return std::nullopt;
  auto in = message->content;
  SnmpRequest request;
  auto version = readInteger(in);
  auto community = readTlv(in);
  auto pdu = readTlv(in);
  if (!version || !community || !pdu || community->tag != ber::OctetString) return std::nullopt;
  request.version = static_cast<int>(*version);
  request.community = std::string(community->content);
  request.pduType = pdu->tag;
  auto body = pdu->content;
  auto id = readInteger(body), a = readInteger(body), b = readInteger(body);
  auto list = readTlv(body);
  if (!id || !a || !b || !list) return std::nullopt;
  request.requestId = static_cast<int32_t>(*id);
  request.nonRepeaters = static_cast<int32_t>(*a);
  request.maxRepetitions = static_cast<int32_t>(*b);
  auto vbs = list->content;
  while (!vbs.empty()) {
    auto vb = readTlv(vbs);
    if (!vb) return std::nullopt;
    auto inner = vb->content;
    auto name = readTlv(inner);
    if (!name || name->tag != ber::ObjectId) return std::nullopt;
    request.oids.push_back(*readOid(name->content));
  }
  return request;
}

std::string encodeReply(const SnmpRequest& request, const SnmpReply& reply) {
  std::string list;
  for (const auto& vb : reply.varbinds)
    list += ber::encode(ber::Sequence, ber::encode(ber::ObjectId, ber::oid(vb.oid)) + ber::encode(vb.type, vb.content));
  std::string pdu = ber::encode(ber::Integer, ber::integer(int64_t{request.requestId} + reply.requestIdOffset)) +
                    ber::encode(ber::Integer, ber::integer(reply.errorStatus)) +
                    ber::encode(ber::Integer, ber::integer(reply.errorIndex)) + ber::encode(ber::Sequence, list);
  return ber::encode(ber::Sequence, ber::encode(ber::Integer, ber::integer(request.version)) +
                                        ber::encode(ber::OctetString, request.community) +
                                        ber::encode(ber::Response, pdu));
}

}  // namespace

UdpResponder::UdpResponder(Script script) : script_(std::move(script)) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(wake_) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("responder: cannot bind a loopback UDP socket");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

UdpResponder::~UdpResponder() {
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  ::close(socket_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::vector<SnmpRequest> UdpResponder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UdpResponder::run() {
  pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char buffer[65536];
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n <= 0) continue;
    auto request = decode(std::string_view(buffer, static_cast<size_t>(n)));
    if (!request) continue;
    ++seen_;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    for (const auto& reply : script_(*request)) {
      std::string datagram = reply.useRaw ? reply.raw : encodeReply(*request, reply);
      ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  }
}

}  // namespace quorvel::test
