// Member look-up in a type library's interface table.
#include "com/type_library.h"

namespace quorvel::com {

const MemberInfo* findMember(const InterfaceInfo& itf, TextView name) {
  const Text wanted = upperCase(name);
  for (const MemberInfo& m : itf.members)
    if (upperCase(m.name) == wanted) return &m;
  return nullptr;
}

const MemberInfo* findMember(const InterfaceInfo& itf, DISPID id) {
  for (const MemberInfo& m : itf.members)
    if (m.dispid == id) return &m;
  return nullptr;
}

}  // namespace quorvel::com
