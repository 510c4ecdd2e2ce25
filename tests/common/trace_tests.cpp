// DebugTrace and its sinks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/trace.h"
#include "support/scratch_dir.h"

using namespace quorvel;

TEST(DebugTrace, WritesTheLineAsGivenToTheInstalledSink) {
  // The test keeps its own share of the sink so that it can read the lines back.
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scope(sink);
  DebugTrace(u"SWITCH START");
  DebugTrace(u"Port \u00e9");
  DebugTrace(u"");
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"SWITCH START", "Port \xc3\xa9", ""}));
}

TEST(DebugTrace, FileSinkAppendsOneLinePerRecord) {
  // An array and not a pointer to a literal, because mkstemp writes the name it chose over the Xs.
  char path[] = "/tmp/quorvel-trace-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the sink is made.
    std::ofstream(path) << "before\n";
    setenv("QUORVEL_TRACE", path, 1);
    ScopedTraceSink scope(makeTraceSinkFromEnvironment());
    DebugTrace(u"one");
    DebugTrace(u"two");
    unsetenv("QUORVEL_TRACE");
  }
  // Read after the block, when the scope has ended. The first line shows that the file was not
  // truncated.
  EXPECT_EQ(test::readFile(path), "before\none\ntwo\n");
  ::unlink(path);
}

// QUORVEL_TRACE=/dev/null keeps nothing, and says so: a caller may leave its lines unmade. Every
// other sink wants them, a file that is empty or gone included.
TEST(DebugTrace, OnlyTheNullDeviceWantsNoLines) {
  // The spelling counts and not the file behind it: "/dev//null" reaches the same device and still
  // wants its lines.
  const struct Case {
    const char* value;  // nullptr: unset
    bool wanted;
  } cases[] = {{"/dev/null", false}, {"stderr", true}, {nullptr, true}, {"", true},
               {"/nonexistent-dir/trace.log", true}, {"/dev/null/trace.log", true}, {"/dev//null", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) setenv("QUORVEL_TRACE", c.value, 1);
    else unsetenv("QUORVEL_TRACE");
    ScopedTraceSink scope(makeTraceSinkFromEnvironment());
    // Unset before the question is put, so the answer has to come from the sink already installed
    // and not from the variable's present value.
    unsetenv("QUORVEL_TRACE");
    EXPECT_EQ(traceWanted(), c.wanted);
  }
  {
    ScopedTraceSink memory(std::make_shared<MemoryTraceSink>());
    EXPECT_TRUE(traceWanted());
  }
}

TEST(DebugTrace, AnUnwritableFileNeverFailsTheCaller) {
  setenv("QUORVEL_TRACE", "/nonexistent-dir/trace.log", 1);
  ScopedTraceSink scope(makeTraceSinkFromEnvironment());
  unsetenv("QUORVEL_TRACE");
  // The folder does not exist, so the file cannot be opened. The test passes if the call simply
  // returns, as an exception would fail it.
  DebugTrace(u"dropped");
  SUCCEED();
}

TEST(DebugTrace, SyslogSinkNeverFailsWithoutADaemon) {
  unsetenv("QUORVEL_TRACE");
  ScopedTraceSink scope(makeTraceSinkFromEnvironment());
  // Whether a daemon listens is not checked; the lines only have to be taken without an exception,
  // with or without one.
  for (int k = 0; k < 1000; ++k) DebugTrace(u"line for syslog");
  SUCCEED();
}
