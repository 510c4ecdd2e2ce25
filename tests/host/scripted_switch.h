// A switch whose ports, sysUpTime and ifLastChange values a test sets between checks: a scripted
// responder that answers from what the switch is now.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/udp_responder.h"

namespace quorvel::testing {

// One port of the scripted switch; a text left empty has no object (an agent without ifXTable
// has none of name and alias).
struct ScriptedPort {
  uint32_t ifIndex;
  std::string name;
  std::string descr;
  std::string alias;
  int type = 6;
  int admin = 1;
  int oper = 1;
  uint32_t lastChange = 0;  // ifLastChange: the switch's sysUpTime at the port's last change
};

// A switch of ports the test changes between checks; the responder answers from what it is now.
class ScriptedSwitch {
 public:
  explicit ScriptedSwitch(std::vector<ScriptedPort> ports)
      : ports_(std::move(ports)), responder_([this](const test::SnmpRequest& r) { return answer(r); }) {}

  uint16_t port() const { return responder_.port(); }
  void change(const std::function<void(std::vector<ScriptedPort>&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(ports_);
  }
  void withoutAdminStatus() { adminStatus_ = false; }
  // sysUpTime.0 in hundredths of a second; none: the agent has no sysUpTime.
  void setUptime(std::optional<uint32_t> ticks) {
    std::lock_guard lock(mutex_);
    uptime_ = ticks;
  }
  std::optional<uint32_t> uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
  }
  void withoutLastChange() { lastChange_ = false; }
  // Every request that asks for ifName is answered with genErr tied to that binding.
  void failingIfXTable() { failIfName_ = true; }
  // The OIDs of every request so far, dotted.
  std::vector<std::string> askedFor() const {
    std::vector<std::string> oids;
    for (const test::SnmpRequest& r : responder_.requests())
      for (const test::Oid& o : r.oids) {
        std::string dotted;
        for (const uint32_t n : o) dotted += (dotted.empty() ? "" : ".") + std::to_string(n);
        oids.push_back(dotted);
      }
    return oids;
  }

 private:
  std::vector<test::SnmpReply> answer(const test::SnmpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto oid = [](const std::string& prefix, uint32_t instance) {
      return test::parseOid(prefix + "." + std::to_string(instance));
    };
    test::MibTable table;
    table.add(test::VarBind::octets(test::parseOid("1.3.6.1.2.1.1.1.0"), "scripted switch"));
    if (uptime_)
      table.add(test::VarBind::of(test::parseOid("1.3.6.1.2.1.1.3.0"), test::ber::TimeTicks,
                                  test::ber::unsignedInteger(*uptime_)));
    for (const ScriptedPort& p : ports_) {
      table.add(test::VarBind::integer(oid("1.3.6.1.2.1.2.2.1.1", p.ifIndex), p.ifIndex));
      table.add(test::VarBind::octets(oid("1.3.6.1.2.1.2.2.1.2", p.ifIndex), p.descr));
      table.add(test::VarBind::integer(oid("1.3.6.1.2.1.2.2.1.3", p.ifIndex), p.type));
      if (adminStatus_) table.add(test::VarBind::integer(oid("1.3.6.1.2.1.2.2.1.7", p.ifIndex), p.admin));
      table.add(test::VarBind::integer(oid("1.3.6.1.2.1.2.2.1.8", p.ifIndex), p.oper));
      if (lastChange_)
        table.add(test::VarBind::of(oid("1.3.6.1.2.1.2.2.1.9", p.ifIndex), test::ber::TimeTicks,
                                    test::ber::unsignedInteger(p.lastChange)));
      if (!p.name.empty()) table.add(test::VarBind::octets(oid("1.3.6.1.2.1.31.1.1.1.1", p.ifIndex), p.name));
      if (!p.alias.empty()) table.add(test::VarBind::octets(oid("1.3.6.1.2.1.31.1.1.1.18", p.ifIndex), p.alias));
    }
    test::SnmpReply reply = table.answer(request);
    if (failIfName_) {
      const test::Oid ifName = test::parseOid("1.3.6.1.2.1.31.1.1.1.1");
      for (size_t k = 0; k < request.oids.size(); ++k) {
        const test::Oid& asked = request.oids[k];
        if (asked.size() >= ifName.size() && std::equal(ifName.begin(), ifName.end(), asked.begin())) {
          reply.varbinds.clear();
          for (const test::Oid& o : request.oids) reply.varbinds.push_back(test::VarBind::of(o, test::ber::Null));
          reply.errorStatus = 5;  // genErr
          reply.errorIndex = static_cast<int32_t>(k + 1);
        }
      }
    }
    return {reply};
  }

  mutable std::mutex mutex_;
  std::vector<ScriptedPort> ports_;
  std::optional<uint32_t> uptime_ = 100000;  // 16 min
  bool lastChange_ = true;
  bool adminStatus_ = true;
  bool failIfName_ = false;
  test::UdpResponder responder_;
};

inline std::vector<ScriptedPort> fourPorts() {
  return {{1, "Gi1/0/1", "GigabitEthernet1/0/1", "uplink core"},
          {2, "Gi1/0/2", "GigabitEthernet1/0/2", ""},
          {3, "Gi1/0/3", "GigabitEthernet1/0/3", "printer", 6, 1, 2},
          {10, "Vl1", "Vlan1", "", 53}};
}

}  // namespace quorvel::testing
