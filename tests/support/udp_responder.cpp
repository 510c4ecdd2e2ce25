// The scripted responder: a minimal BER codec and a receive loop on its own thread.
#include "udp_responder.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel::test {

// Answers SNMP datagrams on loopback with whatever a test's script returns. A constructor binds
// the sockets and starts a thread that loops in run(): each datagram is decoded into a request,
// recorded under the mutex, handed to the script, and the replies are encoded and sent back to the
// sender. With a raw script the decoding is skipped and the bytes go to it as they came. The ber
// functions build and take apart the nested tag-length-content elements that both directions use,
// and MibTable computes ordinary GetNext and GetBulk answers for scripts that want them.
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

// Lengths below 128 take one byte. Longer ones take a byte with the high bit set that counts the
// length bytes after it, so 300 becomes 82 01 2C.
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

// Emits low bytes first and stops once the rest is pure sign and the top bit already written
// agrees with it. Thus 128 needs two bytes, 00 80, while -128 fits in one, 80.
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
  // A leading zero keeps a value with its top bit set from reading as negative: 200 becomes 00 C8.
  if (out.front() & 0x80) out.insert(out.begin(), '\0');
  return out;
}

// Each arc is written in groups of seven bits, high bit set on all but the last byte: 300 becomes
// 82 2C. The first two arcs share one number, so 1.3 starts with 43.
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

// On failure `in` is left as it was; on success the content is a view into the same buffer, which
// must outlive it.
std::optional<Tlv> read(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  uint8_t tag = static_cast<uint8_t>(in[0]);
  size_t len = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  if (len & 0x80) {
    size_t count = len & 0x7F;
    // A count of zero would be the indefinite form, which is refused. The size check also ensures
    // that the subtraction below cannot wrap.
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
  auto tlv = read(in);
  if (!tlv || tlv->tag != Integer || tlv->content.empty() || tlv->content.size() > 8) return std::nullopt;
  // The first byte goes through int8_t to carry the sign: FF 7F starts at -1 and ends at -129.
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
      // Undoes the shared first number: 43 gives 1.3. From 80 up the first arc is 2, so 1079 gives
      // 2.999.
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

}  // namespace ber

namespace {

std::optional<SnmpRequest> decode(std::string_view datagram) {
  auto message = ber::read(datagram);
  if (!message || message->tag != ber::Sequence) return std::nullopt;
  auto in = message->content;
  SnmpRequest request;
  auto version = ber::readInteger(in);
  auto community = ber::read(in);
  auto pdu = ber::read(in);
  if (!version || !community || !pdu || community->tag != ber::OctetString) return std::nullopt;
  request.version = static_cast<int>(*version);
  request.community = std::string(community->content);
  request.pduType = pdu->tag;
  auto body = pdu->content;
  // The three integers are consumed from `body` in declaration order, which must match their order
  // in the PDU.
  auto id = ber::readInteger(body), a = ber::readInteger(body), b = ber::readInteger(body);
  auto list = ber::read(body);
  if (!id || !a || !b || !list) return std::nullopt;
  request.requestId = static_cast<int32_t>(*id);
  request.nonRepeaters = static_cast<int32_t>(*a);
  request.maxRepetitions = static_cast<int32_t>(*b);
  auto vbs = list->content;
  while (!vbs.empty()) {
    auto vb = ber::read(vbs);
    if (!vb) return std::nullopt;
    // Only the name is kept; the value bound to it is ignored.
    auto inner = vb->content;
    auto name = ber::read(inner);
    if (!name || name->tag != ber::ObjectId) return std::nullopt;
    request.oids.push_back(*ber::readOid(name->content));
  }
  return request;
}

std::string encodeReply(const SnmpRequest& request, const SnmpReply& reply) {
  std::string list;
  for (const auto& vb : reply.varbinds)
    list += ber::encode(ber::Sequence, ber::encode(ber::ObjectId, ber::oid(vb.oid)) + ber::encode(vb.type, vb.content));
  // The sum is made in 64 bits, so an offset of 1 on id 2147483647 yields 2147483648 instead of
  // overflowing.
  std::string pdu = ber::encode(ber::Integer, ber::integer(int64_t{request.requestId} + reply.requestIdOffset)) +
                    ber::encode(ber::Integer, ber::integer(reply.errorStatus)) +
                    ber::encode(ber::Integer, ber::integer(reply.errorIndex)) + ber::encode(ber::Sequence, list);
  return ber::encode(ber::Sequence, ber::encode(ber::Integer, ber::integer(request.version)) +
                                        ber::encode(ber::OctetString, request.community) +
                                        ber::encode(ber::Response, pdu));
}

}  // namespace

namespace {

// A UDP socket bound to loopback on a port the kernel picks; its port is returned in `port`.
UniqueFd loopbackSocket(bool ipv6, uint16_t* port) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    length = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a4;
  }
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("responder: cannot bind a UDP socket on ") + (ipv6 ? "::1" : "127.0.0.1"));
  }
  *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

// RFC 3416: GetNext answers each binding with its next object; GetBulk answers row after row,
// one binding per requested OID, each going on from its own last object, and stops after a row
// that is all endOfMibView. v1 answers the first binding past the end with noSuchName.
SnmpReply MibTable::answer(const SnmpRequest& request) const {
  SnmpReply reply;
  if (request.oids.empty()) return reply;
  const bool bulk = request.pduType == ber::GetBulkRequest;
  const int rows = bulk ? std::max(1, int(request.maxRepetitions)) : 1;
  // GetBulk's non-repeaters come first, each answered once by the object after it.
  const size_t single = bulk ? std::min(request.oids.size(), size_t(std::max(0, int(request.nonRepeaters)))) : 0;
  for (size_t k = 0; k < single; ++k) {
    const auto next = objects_.upper_bound(request.oids[k]);
    reply.varbinds.push_back(next == objects_.end() ? VarBind::of(request.oids[k], ber::EndOfMibView) : next->second);
  }
  std::vector<Oid> last(request.oids.begin() + static_cast<long>(single), request.oids.end());
  for (int row = 0; row < rows && !last.empty(); ++row) {
    bool allEnded = true;
    for (size_t k = 0; k < last.size(); ++k) {
      const auto next = objects_.upper_bound(last[k]);
      if (next == objects_.end()) {
        if (request.version == 0) {
          reply.varbinds.clear();
          for (const Oid& asked : request.oids) reply.varbinds.push_back(VarBind::of(asked, ber::Null));
          reply.errorStatus = 2;  // noSuchName
          reply.errorIndex = static_cast<int32_t>(k + 1);
          return reply;
        }
        reply.varbinds.push_back(VarBind::of(last[k], ber::EndOfMibView));
        continue;
      }
      allEnded = false;
      reply.varbinds.push_back(next->second);
      last[k] = next->first;
    }
    if (allEnded) break;
  }
  return reply;
}

UdpResponder::UdpResponder(Script script, bool ipv6) : script_(std::move(script)), ipv6_(ipv6) { start(); }

UdpResponder::UdpResponder(RawScript script, bool ipv6) : rawScript_(std::move(script)), ipv6_(ipv6) { start(); }

void UdpResponder::start() {
  uint16_t unused = 0;
  socket_ = loopbackSocket(ipv6_, &port_);
  forger_ = loopbackSocket(ipv6_, &unused);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("responder: pipe");
  wakeRead_ = UniqueFd(wake[0]);
  wakeWrite_ = UniqueFd(wake[1]);
  thread_ = std::thread([this] { run(); });
}

UdpResponder::~UdpResponder() {
  char stop = 1;
  (void)!::write(wakeWrite_.get(), &stop, 1);
  thread_.join();
}

std::vector<SnmpRequest> UdpResponder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::chrono::steady_clock::time_point> UdpResponder::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

void UdpResponder::run() {
  pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char buffer[65536];
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t n = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n <= 0) continue;
    const auto arrived = std::chrono::steady_clock::now();
    const std::string datagram(buffer, static_cast<size_t>(n));
    std::optional<SnmpRequest> request;
    if (!rawScript_) {
      request = decode(datagram);
      if (!request) continue;
    }
    ++seen_;
    {
      std::lock_guard lock(mutex_);
      if (request) requests_.push_back(*request);
      arrivals_.push_back(arrived);
    }
    for (const auto& reply : rawScript_ ? rawScript_(datagram) : script_(*request)) {
      if (!reply.useRaw && !request) continue;  // the raw form answers with datagrams only
      const std::string out = reply.useRaw ? reply.raw : encodeReply(*request, reply);
      ::sendto((reply.fromAnotherPort ? forger_ : socket_).get(), out.data(), out.size(), 0,
               reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  }
}

}  // namespace quorvel::test
