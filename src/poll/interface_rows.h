// Rows of the interface table by instance: which row each object of a column walk belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "snmp/snmp_manager.h"

namespace quorvel::poll {

// The instance of a column's object: the one sub-identifier after the column's OID. An object
// with any other suffix (none, more than one, or not under the column) fails with the manager's
// NotAnInterfaceRow failure, naming the object.
uint32_t rowInstance(TextView column, TextView objectId);

// Row r is the r-th object of the ifIndex walk; the objects of the other columns join it by
// instance, never by their place in their own walk, so a hole in one column cannot shift the
// rows after it. The ifIndex values themselves take no part.
class InterfaceRows {
 public:
  // From the walk of the ifIndex column the manager has just made.
  static InterfaceRows ofIfIndexWalk(const snmp::SnmpManager& manager, TextView column);

  // For each object of the walk of `column` the manager has just made: its row, or nothing when
  // its instance has no row.
  std::vector<std::optional<int32_t>> join(const snmp::SnmpManager& manager, TextView column) const;

 private:
  std::unordered_map<uint32_t, int32_t> rowByInstance_;
};

}  // namespace quorvel::poll
