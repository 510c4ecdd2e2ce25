// Test helper: one interface listing of a fresh form against an agent on 127.0.0.1, with the
// window's rows, the returned text and the trace.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtTest>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/trace.h"
#include "dialog/frm_interfaces.h"
#include "dialog/interface_listing.h"
#include "listing_window_watcher.h"
#include "poll/frmmain_poll.h"
#include "snmp/snmp_manager.h"
#include "support/agents.h"

// A missing agent skips, or fails with CI=true.
#define REQUIRE_SNMPSIM()                                                     \
  do {                                                                        \
    const std::string why = ::quorvel::test::missingProgram(::quorvel::test::kSnmpSimDaemon); \
    if (!why.empty()) {                                                       \
      if (::quorvel::test::inCi()) QFAIL(why.c_str());                        \
      QSKIP(why.c_str());                                                     \
    }                                                                         \
  } while (0)

namespace quorvel::dialog::testing {

struct Listed {
  Text result;
  QStringList rows;
  int opened = 0;
  std::vector<std::string> trace;
  uint64_t requests = 0;
};

struct Call {
  Text version = u"v2";
  Text community = u"public";
  Text user;
  Text password;
  int16_t auth = 1;
  int16_t enc = 1;
  Text privPassword;

  // The fixtures' SNMPv3 user: HMAC-SHA-96 and AES.
  static Call v3ShaAes() {
    Call c;
    c.version = u"v3";
    c.community = u"not-used";
    c.user = u"shaaes";
    c.password = fromUtf8(test::kAuthPassword);
    c.privPassword = fromUtf8(test::kPrivPassword);
    c.auth = 2;
    c.enc = 2;
    return c;
  }
};

// One listing with a fresh form whose manager talks to 127.0.0.1:port; without a factory the
// form makes its production manager.
inline Listed listAt(uint16_t port, const Call& c, std::function<void(frmInterfaces&)> inspect = {},
                     snmp::SnmpManagerFactory factory = {}) {
  // Under Qt's lock of the environment: Qt Test's watchdog thread reads it meanwhile, and a
  // variable set the plain way for the first time may move the whole environment under it.
  qputenv("QUORVEL_SNMP_PORT", QByteArray::number(port));
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scope(sink);
  std::optional<poll::frmmain> form;
  if (factory) form.emplace(std::move(factory));
  else form.emplace();
  Listed out;
  {
    ListingWindowWatcher watcher(std::move(inspect));
    out.result = snmp_DebugData(*form, u"127.0.0.1", c.version, c.community, c.user, c.password, c.auth,
                                c.enc, c.privPassword);
    out.rows = watcher.rows;
    out.opened = watcher.opened;
  }
  out.requests = form->SNMPMgr1().requestCounter().requests;
  out.trace = sink->lines();
  return out;
}

}  // namespace quorvel::dialog::testing
