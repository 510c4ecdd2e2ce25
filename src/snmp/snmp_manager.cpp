// What a manager that offers only the kit's surface hands out of a walk: read through its gets.
#include "snmp/snmp_manager.h"

namespace quorvel::snmp {

WalkedObjects SnmpManager::walkedObjects() const {
  WalkedObjects walked;
  int16_t count = 0;
  try {
    count = ObjCount();
  } catch (const Failure& failure) {
    walked.refused = WalkedObjects::Refusal{WalkedObjects::Refusal::Count, 0, failure};
    return walked;
  }
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  // Every OID first, then every value: the order in which the table's rows are made and filled.
  walked.objects.resize(n);
  for (size_t k = 0; k < n; ++k) {
    try {
      walked.objects[k].id = ObjId(static_cast<int32_t>(k));
    } catch (const Failure& failure) {
      walked.objects.resize(k);
      walked.refused = WalkedObjects::Refusal{WalkedObjects::Refusal::Id, k, failure};
      return walked;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    try {
      walked.objects[k].value = ObjValue(static_cast<int32_t>(k));
    } catch (const Failure& failure) {
      walked.refused = WalkedObjects::Refusal{WalkedObjects::Refusal::Value, k, failure};
      return walked;
    }
  }
  return walked;
}

}  // namespace quorvel::snmp
