// A form over a scripted manager with a memory trace, and a call of snmp_getData with defaults.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/library_values.h"
#include "common/text.h"
#include "common/trace.h"
#include "poll/frmmain_poll.h"
#include "snmp/scripted_manager.h"

namespace quorvel::poll::testing {

using snmp::kIfDescr;
using snmp::kIfIndex;
using snmp::kIfOperStatus;
using snmp::kIfType;
using snmp::oidOf;

// What the caller's strNewStatus holds before a poll that must not write it.
inline const Text kUntouched = u"untouched";

struct Args {
  Text host = u"127.0.0.1";
  Text version = u"v2";
  Text community = u"s3cr3t-community";
  Text user = u"monitor";
  Text authPassword = u"auth-pass-phrase";
  int16_t authProtocol = 2;
  int16_t encryption = 2;
  Text privPassword = u"priv-pass-phrase";
  Text types = u"ALL";
  Text range = u"ALL";
  Text previous{};
  bool debug = false;
};

class PollTest : public ::testing::Test {
 protected:
  // Five up-and-running ethernet ports with distinct statuses: the list of all five is "12357".
  void SetUp() override {
    manager.setInterfaces({{1, u"Port 1", 6, 1},
                           {2, u"Port 2", 6, 2},
                           {3, u"Port 3", 6, 3},
                           {4, u"Port 4", 6, 5},
                           {5, u"Port 5", 6, 7}});
  }

  std::string poll(const Args& a = {}) {
    const Text result = form.snmp_getData(a.host, a.version, a.community, a.user, a.authPassword, a.authProtocol,
                                          a.encryption, a.privPassword, a.types, a.range, a.previous, newStatus,
                                          a.debug);
    return toUtf8(result);
  }

  std::string status() const { return toUtf8(newStatus); }
  std::vector<std::string> trace() const { return sink->lines(); }

  snmp::ScriptedSnmpManager manager;
  frmmain form{snmp::forwardingFactory(manager)};
  Text newStatus = kUntouched;
  std::shared_ptr<MemoryTraceSink> sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scopedSink{sink};
};

}  // namespace quorvel::poll::testing
