// No secret leaves the plug-in or the host outside the state file: checks and the dialog run
// with a recognisable community and passwords, and everything they wrote is searched for them,
// in clear and in base64 (the form the parameter string stores passwords in).
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "check_object.h"
#include "common/trace.h"
#include "fake_switch.h"
#include "host/host_runner.h"
#include "host_object.h"
#include "params/base64.h"
#include "params/params.h"
#include "plugin/internal/test_hooks.h"
#include "snmp/scripted_manager.h"
#include "support/agents.h"

namespace quorvel::reliability {
namespace {
namespace fs = std::filesystem;
using com::Variant;

const Text kCommunity = u"Qv-community-7731";
const Text kAuthPassword = u"Qv-auth-pass-5519";
const Text kPrivPassword = u"Qv-priv-pass-8842";

// Every form a secret could leak in.
std::vector<std::string> secretForms() {
  std::vector<std::string> forms;
  for (const Text& secret : {kCommunity, kAuthPassword, kPrivPassword}) {
    forms.push_back(toUtf8(secret));
    forms.push_back(toUtf8(Base64Encode(secret)));
  }
  return forms;
}

void expectNoSecret(const std::string& text, const std::string& where) {
  for (const std::string& form : secretForms()) EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << where;
}

// Parameter strings that take the check down every path that traces: debug listings, a change
// report, a poll's error report, SNMPv3 set-up with both passwords, a failed discovery, 3DES.
std::vector<Text> parameters() {
  const Text pwd = Base64Encode(kAuthPassword), prp = Base64Encode(kPrivPassword);
  const Text base = u"#PTYPE=ALL#ITNP=T#SVER=v2#RPS=T#COMS=" + kCommunity + u"#IRG=ALL#USR=monitor#PWD=" + pwd +
                    u"#AUP=2#PRP=" + prp + u"#ENP=2#DBG=T#SWPCV=1#";
  return {
      base,
      SetParamValue(base, u"@@PSTAT", u"2222"),
      SetParamValue(SetParamValue(base, u"IRG", u"1,,2"), u"PTYPE", u"6"),
      SetParamValue(base, u"SVER", u"v3"),
      SetParamValue(SetParamValue(base, u"SVER", u"v3"), u"ENP", u"3"),
      SetParamValue(SetParamValue(base, u"SVER", u"v3"), u"PRP", u"=bad"),
  };
}

TEST(Secrets, ChecksThroughTheHostWriteNoneOutsideTheStateFile) {
  FakeSwitch fakeSwitch("1212");
  testing::ScratchDir dir;
  const fs::path registry = dir / "registry";
  const std::map<std::string, std::string> env{{"QUORVEL_REGISTRY", ""},
                                               {"QUORVEL_SNMP_TIMEOUT", "1"},
                                               {"QUORVEL_SNMP_PORT", std::to_string(fakeSwitch.port())}};
  auto host = [&](const std::vector<std::string>& args, std::map<std::string, std::string> extra) {
    extra.insert(env.begin(), env.end());
    return testing::runHost(args, extra, dir.path());
  };
  ASSERT_EQ(host({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH}, {}).exitCode, 0);

  std::string everything;  // all the host printed
  int n = 0;
  for (const Text& parameter : parameters()) {
    for (const bool traceToStderr : {true, false}) {
      SCOPED_TRACE(toUtf8(parameter) + (traceToStderr ? " --trace" : " file sink"));
      const fs::path state = dir / ("state" + std::to_string(n++));
      testing::writeFile(state, toUtf8(parameter));
      std::vector<std::string> args{"check", "--registry", registry.string(), "--state", state.string()};
      if (traceToStderr) args.push_back("--trace");
      args.push_back("127.0.0.1");
      const testing::HostRun r = host(args, {{"QUORVEL_TRACE", traceToStderr ? "" : (dir / "trace").string()}});
      EXPECT_NE(r.exitCode, -1) << "ended by a signal";
      if (traceToStderr) {
        EXPECT_NE(r.err.find("reset = TRUE"), std::string::npos) << r.err;
      }
      everything += r.out + r.err;
      // The secrets did reach the check: the state keeps them, as the host persists them.
      const std::string kept = testing::readFile(state);
      EXPECT_NE(kept.find(toUtf8(kCommunity)), std::string::npos);
    }
  }
  expectNoSecret(everything, "the host's output");
  ASSERT_TRUE(fs::exists(dir / "trace"));
  EXPECT_NE(testing::readFile(dir / "trace").find("COM CHECK: RES: "), std::string::npos);
  // Every file but the states: the trace file, the registry, captured output, locks.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("state") && !entry.path().string().ends_with(".lock")) continue;
    expectNoSecret(testing::readFile(entry.path()), entry.path().filename().string());
  }
}

// The same paths in the process, over a scripted switch whose SNMPv3 discovery succeeds, with the
// trace in memory.
TEST(Secrets, ChecksInTheProcessTraceNoneToMemory) {
  snmp::ScriptedSnmpManager manager;
  manager.setInterfaces({{1, u"Port 1", 6, 1}, {2, u"Port 2", 6, 2}, {3, u"Uplink", 24, 1}, {4, u"Port 4", 6, 2}});
  auto sink = std::make_shared<MemoryTraceSink>();
  ScopedTraceSink scoped(sink);
  for (const Text& parameter : parameters()) {
    com::ComPtr<IDispatch> object;
    ASSERT_EQ(plugin::createDuvozeviz(snmp::forwardingFactory(manager), IID_IDispatch, object.putVoid()), S_OK);
    put(object.get(), u"qx_hostname", Variant::fromText(u"192.0.2.9"));
    put(object.get(), u"qx_parameter", Variant::fromText(parameter));
    check(object.get());
    expectNoSecret(toUtf8(text(object.get(), u"qx_result")), "qx_result");
  }
  // Debug on: the interface lines were traced, so the scan looked at a full trace.
  std::string all;
  for (const auto& line : sink->lines()) all += line + "\n";
  EXPECT_NE(all.find("Interface 1:Port 1 - type=6 - status=1"), std::string::npos) << all;
  expectNoSecret(all, "the memory trace");
  EXPECT_NE(manager.count("Community=" + toUtf8(kCommunity)), 0u) << "the community reached the manager";
}

// The dialog, shown offscreen by the plug-in's own application, saved with OK; and opened on a
// privacy password that does not decode, which it names in the trace without its value.
TEST(Secrets, TheDialogTracesNone) {
  testing::ScratchDir dir;
  const fs::path trace = dir / "trace";
  ::setenv("QUORVEL_TRACE", trace.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PluginLibrary library;
  ASSERT_TRUE(library.loaded());
  const Text good = parameters().front();
  const Text undecodable = SetParamValue(good, u"PRP", u"=bad");
  for (const Text& parameter : {good, undecodable}) {
    auto object = library.create();
    ASSERT_TRUE(object);
    IDispatch* hostname = HostObject::make([](VARIANT* result) {
      QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (widget->objectName() != QLatin1String("frmmain") || !widget->isVisible()) continue;
          widget->findChild<QPushButton*>(QStringLiteral("btOK"))->click();
        }
      });
      return textResult(result, u"127.0.0.1");
    });
    put(object.get(), u"qx_hostname", Variant::fromDispatch(hostname));
    hostname->Release();
    put(object.get(), u"qx_parameter", Variant::fromText(parameter));
    com::callMethod(object.get(), u"qx_showGUI");
    const Text saved = text(object.get(), u"qx_parameter");
    EXPECT_EQ(GetParamValue(saved, u"COMS"), kCommunity) << "the dialog saved the configuration";
    EXPECT_EQ(GetParamValue(saved, u"PWD"), Base64Encode(kAuthPassword));
  }
  const std::string written = testing::readFile(trace);
  EXPECT_NE(written.find("PRP"), std::string::npos) << "the undecodable key is named: " << written;
  EXPECT_EQ(written.find("=bad"), std::string::npos) << "but not its value: " << written;
  expectNoSecret(written, "the dialog's trace");
}

// The default sink, syslog: the host's checks run in a mount namespace whose /dev is the test's
// own, with /dev/log a socket the test reads (root only).
TEST(Secrets, ChecksTraceNoneToSyslog) {
  if (::geteuid() != 0) {
    if (test::inCi()) FAIL() << "a /dev/log of the test's own needs root";
    GTEST_SKIP() << "a /dev/log of the test's own needs root";
  }
  FakeSwitch fakeSwitch("1212");
  testing::ScratchDir dir;
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const fs::path oldDev = dir / "dev";
  fs::create_directory(oldDev);
  ASSERT_EQ(::mount("/dev", oldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount("quorvel-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755"), 0) << std::strerror(errno);
  for (const char* node : {"null", "zero", "random", "urandom", "full"}) {
    testing::writeFile(fs::path("/dev") / node, "");
    ASSERT_EQ(::mount((oldDev / node).c_str(), (fs::path("/dev") / node).c_str(), nullptr, MS_BIND, nullptr), 0) << node;
  }
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  ASSERT_EQ(::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  std::string received;
  const auto drain = [&] {
    char buffer[65536];
    for (ssize_t n; (n = ::recv(log, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) received.append(buffer, size_t(n)) += '\n';
  };

  const fs::path registry = dir / "registry";
  const std::map<std::string, std::string> env{{"QUORVEL_REGISTRY", ""}, {"QUORVEL_TRACE", ""},
                                               {"QUORVEL_SNMP_TIMEOUT", "1"},
                                               {"QUORVEL_SNMP_PORT", std::to_string(fakeSwitch.port())}};
  ASSERT_EQ(testing::runHost({"register", "--registry", registry.string(), QUORVEL_LIBRARY_PATH}, env, dir.path()).exitCode, 0);
  std::string printed;
  int n = 0;
  for (const Text& parameter : parameters()) {
    const fs::path state = dir / ("state" + std::to_string(n++));
    testing::writeFile(state, toUtf8(parameter));
    const testing::HostRun r = testing::runHost(
        {"check", "--registry", registry.string(), "--state", state.string(), "127.0.0.1"}, env, dir.path());
    EXPECT_NE(r.exitCode, -1);
    printed += r.out + r.err;
    drain();
  }
  ::close(log);
  ::umount2("/dev", MNT_DETACH);
  ::umount2(oldDev.c_str(), MNT_DETACH);
  EXPECT_NE(received.find("quorvel["), std::string::npos) << "the checks traced to syslog: " << received;
  EXPECT_NE(received.find("COM CHECK: RES: "), std::string::npos) << received;
  expectNoSecret(received, "syslog");
  expectNoSecret(printed, "the host's output");
}

}  // namespace
}  // namespace quorvel::reliability
