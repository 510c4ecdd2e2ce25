// check_quorvel --list: every interface of the switch, as the dialog's list window shows them.
#pragma once

#include <stdexcept>
#include <vector>

#include "common/failure.h"
#include "host/check_options.h"
#include "snmp/snmp_manager.h"

namespace quorvel::host {

// A failed listing: "ERR: <description> (<number>) at <step>".
class ListingError : public std::runtime_error {
 public:
  ListingError(const Failure& failure, const std::string& step);
};

// Sets up the manager for the switch, walks ifIndex, ifType, ifOperStatus and ifDescr and
// returns one row per interface, "Interface <position>:<ifDescr> - type=<ifType> -
// status=<ifOperStatus> - idx=<ifIndex>": a row per object of the ifIndex walk, the other
// columns joined to it by instance (as the list window joins them). Throws ListingError.
std::vector<Text> listInterfaces(snmp::SnmpManager& manager, const Text& host, const CheckSettings& settings);

}  // namespace quorvel::host
