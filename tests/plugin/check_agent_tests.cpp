// Checks end to end: libquorvel.so through its exports, polling snmpsim on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "com/activation.h"
#include "com/variant.h"
#include "params/params.h"
#include "support/agents.h"
#include "support/plugin_library.h"

namespace quorvel::testing {
namespace {
using com::Variant;

// One ifOperStatus digit for each of the 25 interfaces in walk order; the last digit belongs to
// the loopback, instance 100.
const std::string kSwitch24Status = "1215127121152171221512711";
const Text kDialogString =
    u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0#PRP=#ENP=0#DBG=F#SWPCV=1#";

// The library writes its trace to this file; it is named before the library is first loaded.
std::string traceFile() {
  // The process id keeps test processes that run side by side from writing to one file.
  static const std::string path = "/tmp/quorvel-check-agent-trace-" + std::to_string(::getpid());
  return path;
}

class AgentCheck : public ::testing::Test {
 protected:
  // The order matters: the agent comes first because its port goes into the environment, and the
  // library is touched only after that.
  void start(const char* fixture) {
    agent = std::make_unique<test::SnmpSimAgent>(
        test::SnmpSimAgent::serving(test::fixturePath(std::string("snmpsim/") + fixture)));
    ::setenv("QUORVEL_SNMP_PORT", std::to_string(agent->port()).c_str(), 1);
    ::setenv("QUORVEL_SNMP_TIMEOUT", "5", 1);
    ::setenv("QUORVEL_TRACE", traceFile().c_str(), 1);
    ASSERT_NE(test::PluginLibrary::shared().handle(), nullptr) << ::dlerror();
    raw = test::PluginLibrary::shared().createObject();
    ASSERT_NE(raw, nullptr);
    set(u"qx_hostname", Variant::fromText(u"127.0.0.1"));
  }
  void TearDown() override {
    if (raw != nullptr) raw->Release();
  }
  // The tests of this suite share the file, so it is removed after the last of them.
  static void TearDownTestSuite() { ::unlink(traceFile().c_str()); }

  void set(const char16_t* name, const Variant& value) { com::putProperty(raw, name, value); }
  std::string text(const char16_t* name) { return toUtf8(com::variantToText(*com::getProperty(raw, name))); }
  bool check(const Text& parameter) {
    set(u"qx_parameter", Variant::fromText(parameter));
    return check();
  }
  // Checks with whatever string the object holds, which is how a test runs a second check on what
  // the first one stored.
  bool check() { return com::callMethod(raw, u"qx_docheck")->boolVal == VARIANT_TRUE; }
  static std::vector<std::string> traceLines() {
    std::ifstream in(traceFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<test::SnmpSimAgent> agent;
  _duvozeviz* raw = nullptr;
};

TEST_F(AgentCheck, FirstCheckStoresTheStatusAndTheNextFindsItUnchanged) {
  QUORVEL_REQUIRE_SNMPSIM();
  start("switch24.snmprec");
  EXPECT_TRUE(check(kDialogString));
  EXPECT_EQ(text(u"qx_result"), "25 interfaces");
  // Each position's interface is its ifIndex instance: 1 to 24, and 100 for the loopback.
  const std::string stored = toUtf8(kDialogString) + "@@PSTAT=" + kSwitch24Status + "#@@PIDX=1-24,100#";
  EXPECT_EQ(text(u"qx_parameter"), stored);
  EXPECT_TRUE(check());
  EXPECT_EQ(text(u"qx_parameter"), stored);
}

TEST_F(AgentCheck, ResultFormsWithTheFixturesCounts) {
  QUORVEL_REQUIRE_SNMPSIM();
  start("switch52.snmprec");
  // The number in brackets counts the interfaces of the selected type and is left out for exactly
  // "ALL". Of the 52 interfaces 46 have type 6; the range 5-28 covers 24 positions, all of that
  // type; lower-case "all" selects none.
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"#PTYPE=ALL#COMS=public#IRG=ALL#", "52 interfaces"},
      {u"#PTYPE=6#COMS=public#IRG=ALL#", "52 interfaces (46)"},
      {u"#PTYPE=all#COMS=public#IRG=ALL#", "52 interfaces (0)"},
      {u"#PTYPE=6#COMS=public#IRG=5-28#", "24 interfaces (24)"},
  };
  for (const auto& [parameter, result] : cases) {
    EXPECT_TRUE(check(parameter)) << toUtf8(parameter);
    EXPECT_EQ(text(u"qx_result"), result) << toUtf8(parameter);
  }
}

TEST_F(AgentCheck, APortGoingDownIsReportedAndStoredOnlyWithReset) {
  QUORVEL_REQUIRE_SNMPSIM();
  start("switch24.snmprec");
  const Text stored = kDialogString + u"@@PSTAT=" + fromUtf8(kSwitch24Status) + u"#";
  // Sets ifOperStatus of instance 5 to 2, down; the remembered list has 1, up, as its fifth digit.
  agent->setInteger("1.3.6.1.2.1.2.2.1.8.5", 2);
  const std::string change = "Port 5 changed from up to down\r\n";
  // Without reset the old status stays stored, so the second pass reports the same change again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(check(stored));
    EXPECT_EQ(text(u"qx_result"), change);
    EXPECT_EQ(text(u"qx_parameter"), toUtf8(stored));
  }
  Text reset = SetParamValue(stored, u"RPS", u"T");
  reset = SetParamValue(reset, u"ITNP", u"T");
  // Reset affects what is stored, not the answer: this check still reports the change and returns
  // false.
  EXPECT_FALSE(check(reset));
  EXPECT_EQ(text(u"qx_result"), "25 interfaces - " + change);
  std::string down = kSwitch24Status;
  down[4] = '2';
  // A string without "@@PIDX" gains it, right after the status list, when the status is stored.
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(SetParamValue(reset, u"@@PSTAT", fromUtf8(down))) + "@@PIDX=1-24,100#");
  // The port is still down, but the stored list now says so, and there is no change left to
  // report.
  EXPECT_TRUE(check());
  EXPECT_EQ(text(u"qx_result"), "25 interfaces");
}

TEST_F(AgentCheck, ThePollsErrorReportIsPassedThroughWithTheStatusUntouched) {
  QUORVEL_REQUIRE_SNMPSIM();
  start("switch24.snmprec");
  ::truncate(traceFile().c_str(), 0);
  const Text stored = SetParamValue(kDialogString + u"@@PSTAT=" + fromUtf8(kSwitch24Status) + u"#", u"RPS", u"T");
  // The range asks for positions up to 30 where there are 25 interfaces, which ends in the poll's
  // error report. Reset is on, so an unchanged string shows that this failed poll stored nothing.
  EXPECT_FALSE(check(SetParamValue(stored, u"IRG", u"1-30")));
  const std::string result = text(u"qx_result");
  EXPECT_EQ(result.rfind("ERR ", 0), 0u) << result;
  EXPECT_EQ(text(u"qx_parameter"), toUtf8(SetParamValue(stored, u"IRG", u"1-30")));
  const auto lines = traceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "reset = TRUE");
  for (const auto& line : lines) EXPECT_EQ(line.find("COM CHECK"), std::string::npos) << line;

  ::truncate(traceFile().c_str(), 0);
  EXPECT_TRUE(check(stored));
  const auto good = traceLines();
  // With at least three lines, the second last one cannot be the "reset" line at the front.
  ASSERT_GE(good.size(), 3u);
  EXPECT_EQ(good.front(), "reset = TRUE");
  EXPECT_EQ(good[good.size() - 2], "COM CHECK: RES: 25 interfaces");
  EXPECT_EQ(good.back().rfind("COM CHECK: OUT: ", 0), 0u);
  // Nothing of the community reaches the trace.
  for (const auto& line : good) EXPECT_EQ(line.find("public"), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvel::testing
