// check_quorvel --list: every interface of the switch, with the positions ranges name.
#pragma once

#include <variant>
#include <vector>

#include "common/text.h"
#include "host/check_options.h"
#include "host/plugin_check.h"
#include "snmp/snmp_manager.h"

namespace quorvel::host {

// One row per interface, "Interface <position>:<ifDescr> - type=<ifType> - status=<ifOperStatus>
// - idx=<ifIndex>": a row per object of the ifIndex walk, the other columns joined to it by
// instance, as the dialog's list window joins them. Or the failure, in words.
std::variant<std::vector<Text>, CheckFailure> listInterfaces(snmp::SnmpManager& manager, const PluginOptions& options);

}  // namespace quorvel::host
