// DebugTrace and the sinks it writes to: syslog, stderr, a file, or memory in tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorvel {

// Writes one trace line, as given, to the current sink. Never fails, never blocks on I/O errors.
void DebugTrace(TextView line);

// False when the current sink drops every line (QUORVEL_TRACE=/dev/null): a line that costs
// something to make (a date, a table's worth of text) need not be made at all. Every line a
// caller makes still goes to DebugTrace as it always did.
bool traceWanted() noexcept;

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // One record, UTF-8, without any line end.
  virtual void write(std::string_view line) noexcept = 0;
  // True for a sink that keeps nothing, whatever it is given.
  virtual bool dropsEverything() const noexcept { return false; }
};

// Keeps the lines in memory; tests read them back.
class MemoryTraceSink : public TraceSink {
 public:
  void write(std::string_view line) noexcept override;
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The sink chosen by QUORVEL_TRACE: unset → syslog (ident "quorvel", debug level),
// "stderr" → standard error, "/dev/null" → nowhere, anything else → that file, appended.
std::shared_ptr<TraceSink> makeTraceSinkFromEnvironment();

// Replaces the current sink (nullptr restores the environment's choice); returns the old one.
std::shared_ptr<TraceSink> setTraceSink(std::shared_ptr<TraceSink> sink);

// Installs a sink for the lifetime of a scope (tests).
class ScopedTraceSink {
 public:
  explicit ScopedTraceSink(std::shared_ptr<TraceSink> sink) : previous_(setTraceSink(std::move(sink))) {}
  ~ScopedTraceSink() { setTraceSink(std::move(previous_)); }
  ScopedTraceSink(const ScopedTraceSink&) = delete;
  ScopedTraceSink& operator=(const ScopedTraceSink&) = delete;

 private:
  std::shared_ptr<TraceSink> previous_;
};

}  // namespace quorvel
