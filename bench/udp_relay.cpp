// quorvel-udp-relay: a loopback UDP relay that holds every datagram a fixed time each way, to put a
// network's round trip between a manager and an agent, and counts the datagrams it passes.
//
//   quorvel-udp-relay --target-port PORT [--listen-port PORT] [--delay-ms MS] [--count-file FILE]
//
// Prints "port N" on standard output once it listens on 127.0.0.1:N, then runs until a signal
// ends it. With --count-file, the file always holds "requests N\nresponses M\n" (fixed width).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"

namespace {

using quorvel::UniqueFd;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quorvel-udp-relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

UniqueFd udpSocket(uint16_t bindPort) {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) die("socket");
  // Room for a burst of held datagrams: a 2,000-row walk by GetNext can queue many at once.
  int size = 4 << 20;
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in a = loopback(bindPort);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  return s;
}

uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) die("getsockname");
  return ntohs(a.sin_port);
}

struct Held {
  int64_t releaseNs;
  int fd;             // socket to send from
  sockaddr_in to;     // where to
  std::vector<char> data;
};

// One upstream socket per client address, so answers find their way back.
struct Client {
  sockaddr_in address;
  UniqueFd upstream;
};

uint64_t addressKey(const sockaddr_in& a) {
  return (uint64_t{ntohl(a.sin_addr.s_addr)} << 16) | ntohs(a.sin_port);
}

class Counts {
 public:
  explicit Counts(const char* file) {
    if (file == nullptr) return;
    fd_ = UniqueFd(::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd_.get() < 0) die(std::string("open ") + file);
    write();
  }
  void request() {
    ++requests_;
    write();
  }
  void response() {
    ++responses_;
    write();
  }

 private:
  void write() {
    if (fd_.get() < 0) return;
    char line[64];
    int n = std::snprintf(line, sizeof line, "requests %012llu\nresponses %012llu\n",
                          static_cast<unsigned long long>(requests_),
                          static_cast<unsigned long long>(responses_));
    if (::pwrite(fd_.get(), line, static_cast<size_t>(n), 0) != n) die("write count file");
  }
  UniqueFd fd_;
  uint64_t requests_ = 0;
  uint64_t responses_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  long listenPort = 0, targetPort = -1, delayMs = 5;
  const char* countFile = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--listen-port") listenPort = std::strtol(argv[i + 1], nullptr, 10);
    else if (key == "--target-port") targetPort = std::strtol(argv[i + 1], nullptr, 10);
    else if (key == "--delay-ms") delayMs = std::strtol(argv[i + 1], nullptr, 10);
    else if (key == "--count-file") countFile = argv[i + 1];
    else {
      std::fprintf(stderr, "quorvel-udp-relay: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc % 2 == 0 || targetPort <= 0 || targetPort > 65535 || listenPort < 0 || listenPort > 65535 ||
      delayMs < 0) {
    std::fprintf(stderr,
                 "usage: quorvel-udp-relay --target-port PORT [--listen-port PORT] [--delay-ms MS] "
                 "[--count-file FILE]\n");
    return 2;
  }
  const int64_t delayNs = delayMs * 1'000'000;
  const sockaddr_in target = loopback(static_cast<uint16_t>(targetPort));

  UniqueFd front = udpSocket(static_cast<uint16_t>(listenPort));
  Counts counts(countFile);
  std::printf("port %u\n", boundPort(front.get()));
  std::fflush(stdout);

  std::map<uint64_t, Client> clients;
  std::map<int, const Client*> byUpstream;
  std::deque<Held> held;  // one fixed delay: release order is arrival order
  std::vector<char> buffer(65536);

  for (;;) {
    int64_t now = nowNs();
    while (!held.empty() && held.front().releaseNs <= now) {
      Held& h = held.front();
      // A full socket buffer on loopback drops the datagram, as a network would.
      (void)::sendto(h.fd, h.data.data(), h.data.size(), 0, reinterpret_cast<sockaddr*>(&h.to), sizeof h.to);
      held.pop_front();
    }

    std::vector<pollfd> fds;
    fds.push_back({front.get(), POLLIN, 0});
    for (auto& [fd, client] : byUpstream) fds.push_back({fd, POLLIN, 0});
    timespec wait{};
    timespec* waitp = nullptr;
    if (!held.empty()) {
      int64_t left = held.front().releaseNs - nowNs();
      if (left < 0) left = 0;
      wait.tv_sec = left / 1'000'000'000;
      wait.tv_nsec = left % 1'000'000'000;
      waitp = &wait;
    }
    int ready = ::ppoll(fds.data(), fds.size(), waitp, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      die("ppoll");
    }
    if (ready == 0) continue;

    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(p.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) break;
          die("recvfrom");
        }
        int64_t release = nowNs() + delayNs;
        if (p.fd == front.get()) {
          auto [it, added] = clients.try_emplace(addressKey(from));
          if (added) {
            it->second.address = from;
            it->second.upstream = udpSocket(0);
            byUpstream[it->second.upstream.get()] = &it->second;
          }
          held.push_back({release, it->second.upstream.get(), target, {buffer.begin(), buffer.begin() + n}});
          counts.request();
        } else {
          const Client* client = byUpstream.at(p.fd);
          held.push_back({release, front.get(), client->address, {buffer.begin(), buffer.begin() + n}});
          counts.response();
        }
      }
    }
  }
}
