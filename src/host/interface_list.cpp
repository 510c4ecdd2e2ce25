// Reading the four interface columns for a headless administrator, who needs the positions ranges name.
#include "host/interface_list.h"

#include "common/numbers.h"
#include "core/port_table.h"
#include "core/switch_access.h"
#include "snmp/if_mib.h"

namespace quorvel::host {
namespace {

// Read as the list window reads them: the leading number, rounded into the column's width (0
// where a number does not fit).
Text numberOf(const Text& value, bool wide) {
  const double n = leadingNumber(value);
  try {
    return trimmedNumber(wide ? roundToInt32(n) : roundToInt16(n));
  } catch (const Failure&) {
    return u"0";
  }
}

}  // namespace

std::variant<std::vector<Text>, CheckFailure> listInterfaces(snmp::SnmpManager& m, const PluginOptions& o) {
  try {
    core::setUpManager(m, accessOf(o));
  } catch (const Failure& failure) {
    return failureInWords(failure, o, m.requestCounter().answers > 0);
  }
  const core::PortTable table =
      core::readTable(m, {{&snmp::kIfIndex, &snmp::kIfType, &snmp::kIfOperStatus, &snmp::kIfDescr}, false, 0});
  if (const core::TableColumn* failed = table.firstFailure())
    return failureInWords(failed->failure->failure, o, table.agentAnswered(),
                          "the walk of " + toUtf8(failed->column->name));
  std::vector<Text> rows;
  for (size_t row = 0; row < table.rows(); ++row) {
    rows.push_back(u"Interface " + trimmedNumber(static_cast<int64_t>(row + 1)) + u":" +
                   withoutControlCharacters(table.text(row, snmp::kIfDescr)) + u" - type=" +
                   numberOf(table.text(row, snmp::kIfType), false) + u" - status=" +
                   numberOf(table.text(row, snmp::kIfOperStatus), false) + u" - idx=" +
                   numberOf(table.text(row, snmp::kIfIndex), true));
  }
  return rows;
}

}  // namespace quorvel::host
