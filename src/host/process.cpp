// Core dumps off, the trace captured or dropped, and the watchdog's thread.
#include "host/process.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/settings.h"

namespace quorvel::host {

void makeNonDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

TraceCapture::TraceCapture(bool keep) {
  if (keep) fd_ = UniqueFd(::memfd_create("quorvel-trace", MFD_CLOEXEC));
  // The library's file sink opens its path for each line; /proc/self/fd reaches the memfd.
  const std::string sink = fd_ ? "/proc/self/fd/" + std::to_string(fd_.get()) : "/dev/null";
  setSetting(Setting::Trace, sink);
}

std::vector<std::string> TraceCapture::lines() const {
  std::vector<std::string> lines;
  if (!fd_) return lines;
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  // A record may hold a change report's CR LF line ends; each of its lines is shown on its own.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    begin = end + 1;
  }
  return lines;
}

Watchdog::Watchdog(std::chrono::seconds limit, std::function<void()> expire) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  thread_ = std::thread([this, deadline, expire = std::move(expire)] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline, [this] { return finished_; })) return;
    expire();  // ends the process while holding the lock, so finish() cannot return
  });
}

Watchdog::~Watchdog() {
  finish();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  wake_.notify_all();
}

}  // namespace quorvel::host
