// Loading, checking and unloading the library again and again, as a host whose worker threads run
// the checks: net-snmp is set up once per process and stays, so no load's memory is lost (under
// LeakSanitizer, in the sanitizer build, a lost load fails the run).
#include <dlfcn.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com/activation.h"
#include "com/com.h"
#include "com/variant.h"
#include "common/environment.h"
#include "plugin/duvozeviz_interface.h"
#include "support/plugin_library.h"
#include "support/udp_responder.h"

namespace quorvel::test {
namespace {

// One check object and one check on a thread that has ended before the library is unloaded, as a
// host's worker runs it: nothing of the check's thread keeps the library loaded.
bool checkOnAWorker(const PluginLibrary& library, uint16_t port) {
  bool outcome = false;
  std::thread worker([&] {
    ScopedEnvironment env({{"QUORVEL_SNMP_PORT", std::to_string(port)}, {"QUORVEL_SNMP_TIMEOUT", "2"}});
    com::ComPtr<IClassFactory> factory;
    com::ComPtr<IDispatch> object;
    ASSERT_EQ(library.getClassObject(CLSID_duvozeviz, IID_IClassFactory, factory.putVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.putVoid()), S_OK);
    com::putProperty(object.get(), u"qx_hostname", com::Variant::fromText(u"127.0.0.1"));
    com::putProperty(object.get(), u"qx_parameter",
                     com::Variant::fromText(u"#PTYPE=ALL#ITNP=T#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=0"
                                            u"#PRP=#ENP=0#DBG=F#"));
    const com::Variant result = com::callMethod(object.get(), u"qx_docheck");
    outcome = result->vt == VT_BOOL && result->boolVal == VARIANT_TRUE;
  });
  worker.join();
  return outcome;
}

TEST(LoadCycles, TwentyLoadsChecksAndUnloadsSetUpNetSnmpOnce) {
  MibTable table;
  for (uint32_t k = 1; k <= 3; ++k) {
    table.add(VarBind::integer({1, 3, 6, 1, 2, 1, 2, 2, 1, 1, k}, k));
    table.add(VarBind::integer({1, 3, 6, 1, 2, 1, 2, 2, 1, 8, k}, 1));
  }
  UdpResponder agent([&](const SnmpRequest& r) { return std::vector{table.answer(r)}; });
  ScopedEnvironment trace({{"QUORVEL_TRACE", std::string("/dev/null")}});
  const std::string library = QUORVEL_LIBRARY_PATH;
  for (int cycle = 1; cycle <= 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    PluginLibrary loaded(library);
    ASSERT_TRUE(loaded.loaded());
    // While the library still links the toolkit, Qt stays: its OpenMP runtime (through libb2)
    // keeps 8 bytes a load that it never frees. Without Qt in the library, nothing is pinned.
    (void)::dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    EXPECT_TRUE(checkOnAWorker(loaded, agent.port()));
    loaded.close();
    // Each load is a load of its own, while net-snmp, set up by the first, stays.
    EXPECT_FALSE(mapped(library)) << "the library stayed loaded";
    EXPECT_TRUE(mapped("libnetsnmp.so")) << "net-snmp was unloaded with the library";
  }
}

}  // namespace
}  // namespace quorvel::test
