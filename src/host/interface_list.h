// check_quorvel --list: every interface of the switch, with the positions ranges name.
#pragma once

#include <string>
#include <variant>

#include "common/text.h"
#include "host/check_options.h"
#include "host/plugin_check.h"
#include "snmp/snmp_manager.h"

namespace quorvel::host {

// One line per interface, "<position>: <name> - ifIndex <n> - ifDescr <text> - type <n> <name>
// - admin <word> - oper <word>", "0 interfaces" for none; with --json a JSON array of one object
// per interface (position, ifIndex, name, descr, alias, type, typeName, admin, oper). The rows
// are the check's, so a position is what --range names. Or the failure, in words.
std::variant<std::string, CheckFailure> listInterfaces(snmp::SnmpManager& manager, const PluginOptions& options);

}  // namespace quorvel::host
