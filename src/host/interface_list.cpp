// Walking the four interface columns for a headless administrator, who needs the positions ranges name.
#include "host/interface_list.h"

#include "common/numbers.h"

namespace quorvel::host {
namespace {

struct Column {
  const char16_t* oid;
  const char* name;
};

// One column's values by walk position.
std::vector<Text> walked(snmp::SnmpManager& manager, const Column& column, std::string& step) {
  // Set before the walk, so that a Failure thrown by it is reported with this column's name.
  step = std::string("walk of ") + column.name;
  manager.Walk(column.oid);
  std::vector<Text> values;
  for (int32_t i = 0; i < manager.ObjCount(); ++i) values.push_back(manager.ObjValue(i));
  return values;
}

// Read as the list window reads them: the leading number, rounded into the column's width.
Text numberAt(const std::vector<Text>& values, size_t i, bool wide) {
  // A column shorter than the others gives "0" here instead of costing the row.
  if (i >= values.size()) return u"0";
  const double n = leadingNumber(values[i]);
  return trimmedNumber(wide ? roundToInt32(n) : roundToInt16(n));
}

}  // namespace

ListingError::ListingError(const Failure& failure, const std::string& step)
    : std::runtime_error("ERR: " + toUtf8(failure.description()) + " (" + std::to_string(failure.number()) + ") at " +
                         step) {}

std::vector<Text> listInterfaces(snmp::SnmpManager& m, const Text& host, const CheckSettings& s) {
  std::string step = "set-up";
  try {
    m.setRemoteHost(host);
    m.setCommunity(s.community);
    // Any protocol other than "1" or "3" is taken as version 2, which covers the default "2c".
    m.setSNMPVersion(s.protocol == "1" ? 1 : s.protocol == "3" ? 3 : 2);
    if (s.protocol == "3") {
      m.setUser(s.user);
      m.setAuthenticationPassword(s.authPassword);
      m.setEncryptionPassword(s.privPassword);
      m.setAuthenticationProtocol(authProtocolNumber(s));
      m.setEncryptionAlgorithm(privAlgorithmNumber(s));
      step = "SNMPv3 discovery";
      // Discovery comes after the user, passwords and algorithms are set, and before the first
      // walk.
      m.Discover();
    }
    // Must precede the walks, since walked() reads the objects back after Walk returns.
    m.setStoreWalkObjects(true);
    const std::vector<Text> index = walked(m, {u"1.3.6.1.2.1.2.2.1.1", "ifIndex"}, step);
    const std::vector<Text> type = walked(m, {u"1.3.6.1.2.1.2.2.1.3", "ifType"}, step);
    const std::vector<Text> status = walked(m, {u"1.3.6.1.2.1.2.2.1.8", "ifOperStatus"}, step);
    const std::vector<Text> descr = walked(m, {u"1.3.6.1.2.1.2.2.1.2", "ifDescr"}, step);
    step = "rows";
    std::vector<Text> rows;
    // Columns are joined by walk position, and the shorter of descr and index sets the number of
    // rows. With three of each but two types, the third row shows type=0.
    for (size_t i = 0; i < descr.size() && i < index.size(); ++i) {
      // The leading number is the position counted from 1, not the ifIndex: a second row whose
      // index is 10101 starts "Interface 2:" and ends "idx=10101".
      rows.push_back(u"Interface " + trimmedNumber(static_cast<int64_t>(i + 1)) + u":" + descr[i] + u" - type=" +
                     numberAt(type, i, false) + u" - status=" + numberAt(status, i, false) + u" - idx=" +
                     numberAt(index, i, true));
    }
    return rows;
  } catch (const Failure& failure) {
    throw ListingError(failure, step);
  }
}

}  // namespace quorvel::host
