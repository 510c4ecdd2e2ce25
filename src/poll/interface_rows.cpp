// Joining column walks by instance.
#include "poll/interface_rows.h"

#include <charconv>
#include <string>

#include "snmp/manager_failures.h"

namespace quorvel::poll {

// The id has to be the column's OID, a dot and one decimal number: under column
// 1.3.6.1.2.1.2.2.1.8, the object 1.3.6.1.2.1.2.2.1.8.12 gives 12.
uint32_t rowInstance(TextView column, TextView objectId) {
  const std::string id = toUtf8(objectId);
  // Without the closing dot, column 1.3.6.1.2.1.2.2.1.1 would also match objects of column
  // 1.3.6.1.2.1.2.2.1.10.
  const std::string prefix = toUtf8(column) + ".";
  uint32_t instance = 0;
  if (id.size() > prefix.size() && id.starts_with(prefix)) {
    const char* first = id.data() + prefix.size();
    const char* end = id.data() + id.size();
    const auto [stop, error] = std::from_chars(first, end, instance);
    // A suffix such as "5.1" stops before the end, 4294967296 overflows, and "05" is refused while
    // "0" passes.
    if (error == std::errc() && stop == end && (*first != '0' || end - first == 1)) return instance;
  }
  throw snmp::managerFailure(snmp::manager_failure::NotAnInterfaceRow, id);
}

InterfaceRows InterfaceRows::ofIfIndexWalk(const snmp::SnmpManager& manager, TextView column) {
  InterfaceRows rows;
  const int32_t count = manager.ObjCount();
  rows.rowByInstance_.reserve(static_cast<size_t>(count > 0 ? count : 0));
  // Should an instance come twice, emplace keeps its first row.
  for (int32_t i = 0; i < count; ++i) rows.rowByInstance_.emplace(rowInstance(column, manager.ObjId(i)), i);
  return rows;
}

std::vector<std::optional<int32_t>> InterfaceRows::join(const snmp::SnmpManager& manager, TextView column) const {
  const int32_t count = manager.ObjCount();
  std::vector<std::optional<int32_t>> rows;
  rows.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const auto found = rowByInstance_.find(rowInstance(column, manager.ObjId(i)));
    // An unmatched object still takes a slot, so element i stays object i of the walk.
    rows.push_back(found == rowByInstance_.end() ? std::nullopt : std::optional<int32_t>(found->second));
  }
  return rows;
}

}  // namespace quorvel::poll
