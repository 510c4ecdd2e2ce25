// Walking the four interface columns for a headless administrator, who needs the positions ranges name.
#include "host/interface_list.h"

#include "common/numbers.h"
#include "common/step_label.h"
#include "poll/interface_rows.h"
#include "snmp/if_mib.h"

namespace quorvel::host {
namespace {

using Step = BasicStepLabel<std::string>;

// The values of one column by row, the rows being the objects of the ifIndex walk: another
// column's objects join them by instance, as in the dialog's list window, so that a column with
// a hole neither shifts the rows after it nor drops the last ones. A row without the object is
// empty.
std::vector<Text> walked(snmp::SnmpManager& manager, const snmp::IfColumn& column, const poll::InterfaceRows& rows,
                         size_t count, Step& step) {
  step.at("walk of " + toUtf8(column.name));
  manager.Walk(Text(column.oid));
  std::vector<Text> values(count);
  const std::vector<std::optional<int32_t>> joined = rows.join(manager, column.oid);
  for (size_t i = 0; i < joined.size(); ++i)
    if (joined[i]) values[static_cast<size_t>(*joined[i])] = manager.ObjValue(static_cast<int32_t>(i));
  return values;
}

// Read as the list window reads them: the leading number, rounded into the column's width.
Text numberOf(const Text& value, bool wide) {
  const double n = leadingNumber(value);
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
    step.at("walk of " + toUtf8(columns[0].name));
    m.Walk(Text(columns[0].oid));
    const poll::InterfaceRows interfaces = poll::InterfaceRows::ofIfIndexWalk(m, columns[0].oid);
    std::vector<Text> index;
    for (int32_t i = 0; i < m.ObjCount(); ++i) index.push_back(m.ObjValue(i));
    const std::vector<Text> type = walked(m, columns[1], interfaces, index.size(), step);
    const std::vector<Text> status = walked(m, columns[2], interfaces, index.size(), step);
    const std::vector<Text> descr = walked(m, columns[3], interfaces, index.size(), step);
    step.at("rows");
    std::vector<Text> rows;
    for (size_t i = 0; i < index.size(); ++i) {
      rows.push_back(u"Interface " + trimmedNumber(static_cast<int64_t>(i + 1)) + u":" + descr[i] + u" - type=" +
                     numberOf(type[i], false) + u" - status=" + numberOf(status[i], false) + u" - idx=" +
                     numberOf(index[i], true));
    }
    return rows;
  } catch (const Failure& failure) {
    throw ListingError(failure, step.label());
  }
}

}  // namespace quorvel::host
