// The shape of a type library: the one table that drives dispatch and registration alike.
#pragma once

#include <cstdint>
#include <span>

#include "com/com.h"
#include "common/text.h"

namespace quorvel::com {

enum class MemberType {
  MethodReturningBool,  // HRESULT m(VARIANT_BOOL* result)
  MethodVoid,           // HRESULT m()
  PropertyVariant,      // put, put by reference, get: HRESULT p(VARIANT*), three slots in that order
};

struct MemberInfo {
  const char16_t* name;
  DISPID dispid;
  MemberType type;
  unsigned firstSlot;  // vtable slot counted from QueryInterface (0); IDispatch ends at 6
};

struct InterfaceInfo {
  const char16_t* name;
  IID iid;
  bool dual;
  bool hidden;
  bool nonExtensible;
  std::span<const MemberInfo> members;
};

struct ClassInfo {
  const char* name;
  const char* progId;
  CLSID clsid;
  bool creatable;
  const InterfaceInfo* defaultInterface;
};

struct TypeLibraryInfo {
  const char* name;
  GUID libid;
  uint16_t major;
  uint16_t minor;
  std::span<const ClassInfo> classes;
};

inline constexpr unsigned kFirstSlotAfterDispatch = 7;

// Names match without regard to letter case.
const MemberInfo* findMember(const InterfaceInfo& itf, TextView name);
const MemberInfo* findMember(const InterfaceInfo& itf, DISPID id);

}  // namespace quorvel::com
