// check_quorvel's requests: the size it learns from the agent and keeps in either memory, never
// more requests than the fixed stream, a slow agent that is not sent copies of what it is working
// on, and a table past what the kit's counts could hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_runner.h"
#include "support/agents.h"
#include "support/hostile_agents.h"
#include "support/udp_responder.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SnmpReply;
using test::SnmpRequest;
using test::VarBind;

test::Oid ifOid(int column, uint32_t instance) {
  return test::parseOid("1.3.6.1.2.1.2.2.1." + std::to_string(column) + "." + std::to_string(instance));
}

// A switch of `ports` interfaces (ifIndex 1 to ports, named by ifDescr "portN", all up), whose
// answers a twist may change and which may take its time over each request, one after another.
class Switch {
 public:
  Switch(uint32_t ports, test::Twist twist = {}, std::chrono::milliseconds each = {})
      : twist_(std::move(twist)), each_(each), responder_([this](const SnmpRequest& r) { return answer(r); }) {
    table_.add(VarBind::of(test::parseOid("1.3.6.1.2.1.1.3.0"), test::ber::TimeTicks, test::ber::unsignedInteger(4000000)));
    for (uint32_t k = 1; k <= ports; ++k) {
      table_.add(VarBind::octets(ifOid(2, k), "port" + std::to_string(k)));
      table_.add(VarBind::integer(ifOid(3, k), 6));
      table_.add(VarBind::integer(ifOid(7, k), 1));
      table_.add(VarBind::integer(ifOid(8, k), 1));
      table_.add(VarBind::of(ifOid(9, k), test::ber::TimeTicks, test::ber::unsignedInteger(100)));
    }
  }
  uint16_t port() const { return responder_.port(); }
  void setOper(uint32_t instance, int status) {
    std::lock_guard lock(mutex_);
    table_.add(VarBind::integer(ifOid(8, instance), status));
  }
  std::vector<SnmpRequest> requests() const { return responder_.requests(); }

 private:
  std::vector<SnmpReply> answer(const SnmpRequest& r) {
    if (each_.count() > 0) std::this_thread::sleep_for(each_);
    std::lock_guard lock(mutex_);
    SnmpReply honest = table_.answer(r);
    return twist_ ? twist_(r, std::move(honest)) : std::vector<SnmpReply>{std::move(honest)};
  }

  std::mutex mutex_;
  test::MibTable table_;
  test::Twist twist_;
  std::chrono::milliseconds each_;
  test::UdpResponder responder_;
};

// Agents that answer GetBulk with fewer bindings than asked: cut anywhere, as RFC 3416 allows, or
// whole rows within their most (snmpd, snmpsim); tooBig beyond a size; one binding an answer.
test::Twist cutAt(size_t most) {
  return [most](const SnmpRequest&, SnmpReply honest) {
    if (honest.varbinds.size() > most) honest.varbinds.resize(most);
    return std::vector<SnmpReply>{honest};
  };
}
test::Twist wholeRowsWithin(size_t most) {
  return [most](const SnmpRequest& r, SnmpReply honest) {
    const size_t s = static_cast<size_t>(std::max(0, r.nonRepeaters));
    const size_t n = r.oids.size() > s ? r.oids.size() - s : 1;
    const size_t keep = s + n * ((most - s) / n);
    if (r.pduType == test::ber::GetBulkRequest && honest.varbinds.size() > keep) honest.varbinds.resize(keep);
    return std::vector<SnmpReply>{honest};
  };
}
test::Twist tooBigBeyond(size_t most) {
  return [most](const SnmpRequest&, SnmpReply honest) {
    if (honest.varbinds.size() > most) {
      honest.varbinds.clear();
      honest.errorStatus = 1;
    }
    return std::vector<SnmpReply>{honest};
  };
}

enum class Memory { StateFile, Result };

class PluginRequests : public ::testing::TestWithParam<Memory> {
 protected:
  // One check; with the memory in the result, the previous output is handed back. `report`
  // collects the requests the manager counts.
  HostRun check(uint16_t port, std::map<std::string, std::string> env = {}, const std::string& id = "a") {
    std::vector<std::string> args{"-H", "127.0.0.1", "-p", std::to_string(port), "-v"};
    if (GetParam() == Memory::StateFile) {
      args.insert(args.end(), {"--state-dir", (dir / "states").string(), "--state-id", id});
    } else {
      args.insert(args.end(), {"--memory", "result", "--state-id", id});
      if (!previous[id].empty()) args.insert(args.end(), {"--previous", previous[id]});
    }
    env["QUORVEL_TRACE"] = "";
    env["QUORVEL_SNMP_REQUEST_REPORT"] = (dir / "requests").string();
    fs::remove(dir / "requests");
    HostRun r = runPlugin(args, env, dir.path());
    if (GetParam() == Memory::Result && r.exitCode != 3) previous[id] = r.out;
    return r;
  }
  // The requests the last check made, by the manager's count.
  uint64_t requestsOfLastCheck() const {
    uint64_t total = 0;
    std::istringstream lines(readFile(dir / "requests"));
    for (std::string word, count; lines >> word;)
      if (word == "requests" && lines >> count) total += std::stoull(count);
    return total;
  }
  // The request size the memory keeps ("@@PREP" of the one state file, or the memory line's
  // REPS field); none when it keeps none.
  std::optional<uint32_t> rememberedSize(const std::string& id = "a") const {
    std::string field;
    if (GetParam() == Memory::StateFile) {
      std::vector<fs::path> states;
      for (const auto& entry : fs::directory_iterator(dir / "states"))
        if (entry.path().extension() == ".state") states.push_back(entry.path());
      EXPECT_EQ(states.size(), 1u);
      if (states.empty()) return std::nullopt;
      const std::string state = readFile(states.front());
      const size_t at = state.find("#@@PREP=");
      if (at != std::string::npos) field = state.substr(at + 8, state.find('#', at + 8) - at - 8);
    } else {
      const std::string& out = previous.at(id);
      const std::string line = out.substr(out.rfind("quorvel-memory="));
      std::vector<std::string> fields;
      for (size_t b = 0, e = 0; e != std::string::npos; b = e + 1) {
        e = line.find(':', b);
        fields.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
      }
      field = fields.size() == 11 ? fields[9] : "";
    }
    if (field.empty()) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(field));
  }

  test::ScratchDir dir;
  std::map<std::string, std::string> previous;  // each check's last output, by state id
};

// The size starts at 25, comes down to what an agent that cuts its answers short gives (a row
// more, so that its next answer shows its most at once) or to half on tooBig, grows while
// answers come whole; each check starts where the memory says the last one ended, and a size
// fixed by QUORVEL_SNMP_MAX_REPETITIONS is used as it is and leaves the memory's alone.
TEST_P(PluginRequests, TheSizeIsLearntAndTheMemoryKeepsIt) {
  struct Case {
    const char* name;
    test::Twist twist;
    uint32_t afterFirst;  // 200 interfaces: ifOperStatus, ifAdminStatus, ifLastChange and sysUpTime
    uint32_t afterSecond;
  } cases[] = {
      // Each cut answer gives ifOperStatus, the first of each row, one object more: it ends
      // first, and the last requests carry two columns.
      {"answers cut at 40 bindings", cutAt(40), 40 / 2 + 1, 40 / 2 + 1},
      {"whole rows within 50 bindings", wholeRowsWithin(50), 48 / 3 + 1, 48 / 3 + 1},
      {"tooBig beyond 30 bindings", tooBigBeyond(30), 6, 6},
      {"as many as asked", {}, 200, 333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "states");
    previous.clear();
    Switch sw(200, c.twist);
    // What the first request of a check that begins now asks for, once it has run.
    size_t before = 0;
    const auto firstAsked = [&] { return sw.requests().at(before).maxRepetitions; };
    HostRun r = check(sw.port());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(firstAsked(), 25) << "no size remembered: 25";
    EXPECT_EQ(rememberedSize(), c.afterFirst) << r.out;

    before = sw.requests().size();
    r = check(sw.port());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(firstAsked(), static_cast<int32_t>(c.afterFirst)) << "where the last check ended";
    EXPECT_EQ(rememberedSize(), c.afterSecond);

    before = sw.requests().size();
    r = check(sw.port(), {{"QUORVEL_SNMP_MAX_REPETITIONS", "7"}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(firstAsked(), 7) << "the setting fixes it";
    EXPECT_EQ(rememberedSize(), c.afterSecond) << "and leaves the learnt one for later";
  }
}

// For the same columns the learnt size never makes more requests than the fixed size of 25 (the
// stream as it was), on the fixtures and on agents that cut, refuse or litter their answers.
TEST_P(PluginRequests, NeverMoreRequestsThanTheFixedStream) {
  QUORVEL_REQUIRE_SNMPSIM();
  struct Case {
    std::string name;
    std::function<uint16_t()> port;
  };
  std::vector<std::unique_ptr<test::SnmpSimAgent>> sims;
  std::vector<std::unique_ptr<Switch>> switches;
  std::vector<Case> cases;
  for (const char* fixture : {"switch24", "switch52", "chassis2000"}) {
    sims.push_back(std::make_unique<test::SnmpSimAgent>(
        test::SnmpSimAgent::serving(test::fixturePath(std::string("snmpsim/") + fixture + ".snmprec"))));
    cases.push_back({fixture, [s = sims.back().get()] { return s->port(); }});
  }
  const std::pair<const char*, test::Twist> twists[] = {
      {"cut at 40 bindings", cutAt(40)},           {"whole rows within 50 bindings", wholeRowsWithin(50)},
      {"tooBig beyond 30 bindings", tooBigBeyond(30)}, {"one binding an answer", cutAt(1)},
      {"strays before each answer", test::strays(true)}, {"as many as asked", {}}};
  for (const auto& [name, twist] : twists) {
    switches.push_back(std::make_unique<Switch>(300, twist));
    cases.push_back({name, [s = switches.back().get()] { return s->port(); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t fixed[2], learnt[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(check(c.port(), {{"QUORVEL_SNMP_MAX_REPETITIONS", "25"}}, c.name + "-fixed").exitCode, 0);
      fixed[k] = requestsOfLastCheck();
      ASSERT_EQ(check(c.port(), {}, c.name + "-learnt").exitCode, 0);
      learnt[k] = requestsOfLastCheck();
    }
    EXPECT_LE(learnt[0], fixed[0]) << "the first check";
    EXPECT_LE(learnt[1], fixed[1]) << "the second";
    EXPECT_GT(fixed[1], 0u);
  }
}

// An agent that takes 0.4 s over each request, one after another, at the default -t 10: a
// 200-interface check ends in time, and no request is sent again before its answer could come.
TEST_P(PluginRequests, ASlowAgentIsNotSentCopiesOfWhatItIsWorkingOn) {
  Switch sw(200, {}, 400ms);
  for (int k = 0; k < 2; ++k) {
    const auto start = Clock::now();
    const HostRun r = check(sw.port());
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(startsWith(r.out, "PORTS OK - 200 interfaces | "));
    EXPECT_LT(took, 10s);
  }
  std::map<int32_t, size_t> sends;
  for (const SnmpRequest& request : sw.requests()) ++sends[request.requestId];
  size_t most = 0;
  for (const auto& [id, n] : sends) most = std::max(most, n);
  EXPECT_LE(most, 2u) << sends.size() << " requests";
}

// 40,000 interfaces, past the 32,767 objects a walk of the kit could count: every row is there,
// and a port beyond that count that goes down is found and named.
TEST_P(PluginRequests, ATablePastTheKitsCount) {
  Switch sw(40000);
  HostRun r = check(sw.port());
  ASSERT_EQ(r.exitCode, 0) << r.out.substr(0, 400);
  EXPECT_TRUE(startsWith(r.out, "PORTS OK - 40000 interfaces | interfaces=40000;;;0 selected=40000;;;0 changed=0;;;0 up=40000;;;0 down=0;;;0 "));
  sw.setOper(35001, 2);
  r = check(sw.port());
  EXPECT_EQ(r.exitCode, 2) << r.out.substr(0, 400);
  EXPECT_TRUE(startsWith(r.out, "PORTS CRITICAL - 1 change: port35001 changed from up to down | interfaces=40000;;;0 "
                                "selected=40000;;;0 changed=1;;;0 up=39999;;;0 down=1;;;0 "));
}

INSTANTIATE_TEST_SUITE_P(Memories, PluginRequests, ::testing::Values(Memory::StateFile, Memory::Result),
                         [](const auto& info) { return info.param == Memory::StateFile ? "StateFile" : "Result"; });

}  // namespace
}  // namespace quorvel::testing
