// check_quorvel --list: every interface of the switch for the administrator who writes the checks,
// with the positions --range names, as lines or as JSON.
#include "host/interface_list.h"

#include <cstdio>

#include "common/numbers.h"
#include "core/port_table.h"
#include "core/status_words.h"
#include "core/switch_access.h"
#include "snmp/if_mib.h"

namespace quorvel::host {
namespace {

// IANAifType's names of the types switches show most.
struct TypeName {
  int64_t type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {{1, "other"},           {6, "ethernetCsmacd"},  {23, "ppp"},
                                   {24, "softwareLoopback"}, {53, "propVirtual"}, {62, "fastEther"},
                                   {71, "ieee80211"},       {117, "gigabitEthernet"}, {131, "tunnel"},
                                   {135, "l2vlan"},         {136, "l3ipvlan"},    {161, "ieee8023adLag"},
                                   {166, "mpls"},           {209, "bridge"}};

// A linear search through the table. The result is nullptr both for an absent type and for a
// number the table does not list, so callers test it before use.
const char* typeName(std::optional<int64_t> type) {
  if (type)
    for (const TypeName& t : kTypeNames)
      if (t.type == *type) return t.name;
  return nullptr;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(TextView text) {
  std::string out = "\"";
  for (const char c : toUtf8(text)) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // would pass the test for control characters below. As unsigned it is 195 and is copied
    // unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The word goes in without escaping, so this is for fixed names; text that comes from the switch
// goes through jsonString. A null pointer becomes a bare null without quotes.
std::string jsonOr(const char* word) { return word != nullptr ? "\"" + std::string(word) + "\"" : "null"; }

// One interface as both output forms read it. An optional without a value prints as "-" in a line
// and as null in JSON.
struct Row {
  size_t position;
  uint32_t ifIndex;
  Text name, descr, alias;
  std::optional<int64_t> type, admin, oper;
};

std::string wordOf(const char* word) { return word != nullptr ? word : "-"; }

std::string numberOr(std::optional<int64_t> n) { return n ? std::to_string(*n) : std::string("-"); }

std::string lineOf(const Row& r) {
  const char* type = typeName(r.type);
  // Type 6 prints as "type 6 ethernetCsmacd", a type missing from kTypeNames as its number alone,
  // and no type at all as "type -".
  return std::to_string(r.position) + ": " + outputLine(portName(r.name, r.descr, r.alias, r.ifIndex)) + " - ifIndex " +
         std::to_string(r.ifIndex) + " - ifDescr " + outputLine(withoutControlCharacters(r.descr)) + " - type " +
         numberOr(r.type) + (type != nullptr ? std::string(" ") + type : "") + " - admin " +
         wordOf(r.admin ? core::adminStatusName(*r.admin) : nullptr) + " - oper " +
         (r.oper ? core::statusWord(*r.oper) : "-");
}

std::string jsonOf(const Row& r) {
  const auto number = [](std::optional<int64_t> n) { return n ? std::to_string(*n) : std::string("null"); };
  const char* oper = r.oper ? core::operStatusName(*r.oper) : nullptr;
  // The name falls back to ifDescr when ifName is empty, while descr and alias are passed on as
  // read. An oper status of 0 is written as null, like an absent one.
  return "{\"position\":" + std::to_string(r.position) + ",\"ifIndex\":" + std::to_string(r.ifIndex) +
         ",\"name\":" + jsonString(!r.name.empty() ? r.name : r.descr) + ",\"descr\":" + jsonString(r.descr) +
         ",\"alias\":" + jsonString(r.alias) + ",\"type\":" + number(r.type) + ",\"typeName\":" +
         jsonOr(typeName(r.type)) + ",\"admin\":" + jsonOr(r.admin ? core::adminStatusName(*r.admin) : nullptr) +
         ",\"oper\":" + jsonOr(r.oper && *r.oper != 0 ? oper : nullptr) + "}";
}

}  // namespace

std::variant<std::string, CheckFailure> listInterfaces(snmp::SnmpManager& m, const PluginOptions& o) {
  try {
    core::setUpManager(m, accessOf(o));
  } catch (const Failure& failure) {
    // The answer count tells the wording whether the agent had replied at all before the set-up
    // failed.
    return failureInWords(failure, o, m.requestCounter().answers > 0);
  }
  // The rows as the check makes them, so that a position here is the position --range names.
  const core::PortTable table = core::readTable(
      m, {{&snmp::kIfOperStatus, &snmp::kIfAdminStatus, &snmp::kIfType, &snmp::kIfName, &snmp::kIfDescr,
           &snmp::kIfAlias},
          false,
          0,
          kFirstRequestSize});
  // Only a failed ifOperStatus column ends the listing. The failures of the other columns are not
  // looked at here.
  if (const core::TableColumn* statuses = table.column(snmp::kIfOperStatus); statuses->failure)
    return failureInWords(statuses->failure->failure, o, table.agentAnswered(), "the walk of ifOperStatus");
  std::string text = o.json ? "[" : "";
  for (size_t row = 0; row < table.rows(); ++row) {
    // Positions count from 1 and rows from 0, so row 0 is position 1.
    const Row r{row + 1,
                table.instances()[row],
                table.text(row, snmp::kIfName),
                table.text(row, snmp::kIfDescr),
                table.text(row, snmp::kIfAlias),
                table.integer(row, snmp::kIfType),
                table.integer(row, snmp::kIfAdminStatus),
                table.integer(row, snmp::kIfOperStatus)};
    // The comma goes before each object except the first, so none trails before the closing
    // bracket; without rows the JSON is "[]".
    text += o.json ? (row > 0 ? "," : "") + jsonOf(r) : lineOf(r) + "\n";
  }
  if (o.json) return text + "]\n";
  if (table.rows() == 0) return std::string("0 interfaces\n");
  return text;
}

}  // namespace quorvel::host
