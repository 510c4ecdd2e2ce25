// Check objects of the built library for reliability tests: configured, checked, timed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <utility>

#include "com/activation.h"
#include "com/com.h"
#include "com/variant.h"
#include "plugin/duvozeviz_interface.h"
#include "support/plugin_library.h"

namespace quorvel::reliability {

using test::mapped;
using test::PluginLibrary;

// Checks of this process ask the agent on that loopback port, give up after 2 seconds and
// trace to `trace` (a file, or /dev/null).
inline void checkAgainst(uint16_t port, const std::string& trace) {
  ::setenv("QUORVEL_SNMP_PORT", std::to_string(port).c_str(), 1);
  ::setenv("QUORVEL_SNMP_TIMEOUT", "2", 1);
  ::setenv("QUORVEL_TRACE", trace.c_str(), 1);
}

inline void put(IDispatch* object, const char16_t* name, const com::Variant& value) {
  com::putProperty(object, name, value);
}

inline Text text(IDispatch* object, const char16_t* name) {
  return com::variantToText(*com::getProperty(object, name));
}

// A check object for the switch on 127.0.0.1, with a time-out and that parameter string.
inline com::ComPtr<IDispatch> configuredObject(const PluginLibrary& library, const Text& parameter) {
  com::ComPtr<IDispatch> object = library.create();
  EXPECT_TRUE(object);
  if (!object) return object;
  put(object.get(), u"qx_hostname", com::Variant::fromText(u"127.0.0.1"));
  put(object.get(), u"qx_timeout", com::Variant::fromInt32(30));
  put(object.get(), u"qx_parameter", com::Variant::fromText(parameter));
  return object;
}

// Runs qx_docheck; the outcome, and how long it took.
struct CheckRun {
  bool outcome = false;
  std::chrono::milliseconds took{0};
};
inline CheckRun check(IDispatch* object) {
  const auto start = std::chrono::steady_clock::now();
  const com::Variant outcome = com::callMethod(object, u"qx_docheck");
  CheckRun run;
  run.outcome = outcome.type() == VT_BOOL && outcome->boolVal == VARIANT_TRUE;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

}  // namespace quorvel::reliability
