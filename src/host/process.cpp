// Core dumps off, and the watchdog's thread.
#include "host/process.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/settings.h"

namespace quorvel::host {

void makeNonDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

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
