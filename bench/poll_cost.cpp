// In-process cost with the network taken out: the port poll (frmmain::snmp_getData) and the whole
// check (qx_docheck through IDispatch), over a scripted manager that hands back a chassis'
// objects at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/variant.h"
#include "common/text.h"
#include "common/trace.h"
#include "params/params.h"
#include "plugin/internal/test_hooks.h"
#include "poll/frmmain_poll.h"
#include "snmp/scripted_manager.h"

namespace {

using quorvel::Text;
using quorvel::poll::frmmain;
using quorvel::snmp::ScriptedInterface;
using quorvel::snmp::ScriptedSnmpManager;

Text utf16(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

// Rows shaped as the 2,000-interface fixture: 48 ports a slot, every fifth one down, and one
// port in 50 of another type so the type filter has something to drop.
std::vector<ScriptedInterface> chassis(int interfaces) {
  std::vector<ScriptedInterface> rows;
  rows.reserve(static_cast<size_t>(interfaces));
  for (int k = 1; k <= interfaces; ++k) {
    const int slot = (k - 1) / 48 + 1, port = (k - 1) % 48 + 1;
    rows.push_back({k, utf16("Ethernet" + std::to_string(slot) + "/" + std::to_string(port)),
                    k % 50 == 0 ? 24 : 6, k % 5 == 0 ? 2 : 1});
  }
  return rows;
}

struct Poll {
  ScriptedSnmpManager manager;
  frmmain form{quorvel::snmp::forwardingFactory(manager)};
  Text types;
  Text known;

  Poll(int interfaces, const char* ptypes) : types(utf16(ptypes)) {
    manager.setInterfaces(chassis(interfaces));
    Text first;
    run(Text(), first);
    if (first.size() != static_cast<size_t>(interfaces)) throw std::runtime_error("first poll failed");
    known = first;
  }

  Text run(const Text& previous, Text& next) {
    Text report = form.snmp_getData(u"127.0.0.1", u"v2", u"public", u"", u"", 0, 0, u"", types, u"ALL",
                                    previous, next, false);
    manager.clearCalls();  // the record would otherwise grow with every iteration
    return report;
  }
};

void setCounters(benchmark::State& state, int interfaces) {
  state.SetItemsProcessed(state.iterations() * interfaces);
  state.counters["interfaces"] = interfaces;
}

// A check that finds nothing changed: the ifIndex and ifOperStatus walks ("ALL"), plus ifType ("6").
void BM_PollUnchanged(benchmark::State& state, const char* ptypes) {
  const int interfaces = static_cast<int>(state.range(0));
  Poll poll(interfaces, ptypes);
  for (auto _ : state) {
    Text next;
    Text report = poll.run(poll.known, next);
    benchmark::DoNotOptimize(report);
    benchmark::DoNotOptimize(next);
  }
  setCounters(state, interfaces);
}

// A check that finds one port changed: adds the ifDescr walk and the report line.
void BM_PollOneChange(benchmark::State& state, const char* ptypes) {
  const int interfaces = static_cast<int>(state.range(0));
  Poll poll(interfaces, ptypes);
  Text previous = poll.known;
  previous[0] = previous[0] == u'1' ? u'2' : u'1';
  for (auto _ : state) {
    Text next;
    Text report = poll.run(previous, next);
    if (report.empty()) state.SkipWithError("no change found");
    benchmark::DoNotOptimize(report);
  }
  setCounters(state, interfaces);
}

// Trace lines cost their formatting, not a sink's I/O.
class DiscardingSink : public quorvel::TraceSink {
 public:
  void write(std::string_view) noexcept override {}
};

// The host's steps of one check through the binary interface: three puts, qx_docheck, two gets.
void BM_DoCheck(benchmark::State& state, bool change) {
  namespace com = quorvel::com;
  const int interfaces = static_cast<int>(state.range(0));
  quorvel::ScopedTraceSink quiet(std::make_shared<DiscardingSink>());
  ScriptedSnmpManager manager;
  manager.setInterfaces(chassis(interfaces));
  com::ComPtr<IDispatch> object;
  if (quorvel::plugin::createDuvozeviz(quorvel::snmp::forwardingFactory(manager), IID_IDispatch,
                                       object.putVoid()) != S_OK)
    throw std::runtime_error("createDuvozeviz failed");
  const Text base = u"#PTYPE=ALL#ITNP=F#SVER=v2#RPS=F#COMS=public#IRG=ALL#USR=#PWD=#AUP=2#PRP=#ENP=2#DBG=F#SWPCV=1";
  auto run = [&](const Text& parameter) {
    com::putProperty(object.get(), u"qx_hostname", com::Variant::fromText(u"127.0.0.1"));
    com::putProperty(object.get(), u"qx_timeout", com::Variant::fromInt32(60));
    com::putProperty(object.get(), u"qx_parameter", com::Variant::fromText(parameter));
    com::Variant ok = com::callMethod(object.get(), u"qx_docheck");
    com::Variant result = com::getProperty(object.get(), u"qx_result");
    com::Variant after = com::getProperty(object.get(), u"qx_parameter");
    manager.clearCalls();
    return std::make_pair(ok->boolVal != VARIANT_FALSE, com::variantToText(*after));
  };
  // The first check stores what it finds; the timed ones compare against it.
  Text known = quorvel::GetParamValue(run(base).second, u"@@PSTAT");
  if (known.size() != static_cast<size_t>(interfaces)) throw std::runtime_error("first check stored no list");
  if (change) known[0] = known[0] == u'1' ? u'2' : u'1';
  const Text parameter = quorvel::SetParamValue(base, u"@@PSTAT", known);
  for (auto _ : state) {
    auto [ok, after] = run(parameter);
    if (ok == change) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(after);
  }
  setCounters(state, interfaces);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {250, 500, 1000, 2000, 4000}) b->Arg(n);
}

BENCHMARK_CAPTURE(BM_PollUnchanged, ALL, "ALL")->Apply(sizes);
BENCHMARK_CAPTURE(BM_PollUnchanged, type6, "6")->Apply(sizes);
BENCHMARK_CAPTURE(BM_PollOneChange, ALL, "ALL")->Apply(sizes);
BENCHMARK_CAPTURE(BM_DoCheck, unchanged, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DoCheck, oneChange, true)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
