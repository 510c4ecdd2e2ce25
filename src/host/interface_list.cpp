// Walking the four interface columns for a headless administrator, who needs the positions ranges name.
#include "host/interface_list.h"

#include "common/numbers.h"
#include "common/step_label.h"
#include "snmp/if_mib.h"

namespace quorvel::host {
namespace {

using Step = BasicStepLabel<std::string>;

// One column's values by walk position.
std::vector<Text> walked(snmp::SnmpManager& manager, const snmp::IfColumn& column, Step& step) {
  step.at("walk of " + toUtf8(column.name));
  manager.Walk(Text(column.oid));
  std::vector<Text> values;
  for (int32_t i = 0; i < manager.ObjCount(); ++i) values.push_back(manager.ObjValue(i));
  return values;
}

// Read as the list window reads them: the leading number, rounded into the column's width.
Text numberAt(const std::vector<Text>& values, size_t i, bool wide) {
  if (i >= values.size()) return u"0";
  const double n = leadingNumber(values[i]);
  return trimmedNumber(wide ? roundToInt32(n) : roundToInt16(n));
}

}  // namespace

ListingError::ListingError(const Failure& failure, const std::string& step)
    : std::runtime_error("ERR: " + toUtf8(failure.description()) + " (" + std::to_string(failure.number()) + ") at " +
                         step) {}

std::vector<Text> listInterfaces(snmp::SnmpManager& m, const Text& host, const CheckSettings& s) {
  Step step("set-up");
  try {
    m.setRemoteHost(host);
    m.setCommunity(s.community);
    m.setSNMPVersion(s.protocol == "1" ? 1 : s.protocol == "3" ? 3 : 2);
    if (s.protocol == "3") {
      m.setUser(s.user);
      m.setAuthenticationPassword(s.authPassword);
      m.setEncryptionPassword(s.privPassword);
      m.setAuthenticationProtocol(authProtocolNumber(s));
      m.setEncryptionAlgorithm(privAlgorithmNumber(s));
      step.at("SNMPv3 discovery");
      m.Discover();
    }
    m.setStoreWalkObjects(true);
    const snmp::IfColumn columns[] = {snmp::kIfIndex, snmp::kIfType, snmp::kIfOperStatus, snmp::kIfDescr};
    // In the order they are walked, for one stream of requests.
    m.planWalks({Text(columns[0].oid), Text(columns[1].oid), Text(columns[2].oid), Text(columns[3].oid)});
    const std::vector<Text> index = walked(m, columns[0], step);
    const std::vector<Text> type = walked(m, columns[1], step);
    const std::vector<Text> status = walked(m, columns[2], step);
    const std::vector<Text> descr = walked(m, columns[3], step);
    step.at("rows");
    std::vector<Text> rows;
    for (size_t i = 0; i < descr.size() && i < index.size(); ++i) {
      rows.push_back(u"Interface " + trimmedNumber(static_cast<int64_t>(i + 1)) + u":" + descr[i] + u" - type=" +
                     numberAt(type, i, false) + u" - status=" + numberAt(status, i, false) + u" - idx=" +
                     numberAt(index, i, true));
    }
    return rows;
  } catch (const Failure& failure) {
    throw ListingError(failure, step.label());
  }
}

}  // namespace quorvel::host
