// What a host process sets up for itself: no core dumps and a watchdog.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"

namespace quorvel::host {

// The community and the passwords are in clear in a host's memory: no core dump, no ptrace by
// the same user. Called first thing in main.
void makeNonDumpable();

// A time limit of the host's own, independent of anything the library does: after `limit`
// `expire` runs on the watchdog's thread, and it must end the process (write, then _exit).
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<void()> expire);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From here on the watchdog never fires. Blocks for good when it already has (the process
  // is then ending), so that nothing after finish() runs half.
  void finish();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

// The end of a check's own, a little before the watchdog's at `start` + `seconds`: what waits
// until then (SNMP, the state's lock) ends by itself and says why in words.
inline std::chrono::steady_clock::time_point deadlineBefore(std::chrono::steady_clock::time_point start,
                                                             int64_t seconds) {
  const std::chrono::milliseconds whole(1000 * seconds);
  return start + whole - std::min<std::chrono::milliseconds>(std::chrono::milliseconds(250), whole / 10);
}

}  // namespace quorvel::host
