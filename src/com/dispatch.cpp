// Late binding onto a dual interface's vtable, with every failure turned into an HRESULT.
#include "com/dispatch.h"

#include "com/variant.h"

namespace quorvel::com {
namespace {

// Answers name lookup and late-bound calls from a member table, then runs the call through the
// object's own vtable. A member that fails may leave a text in this per-thread slot;
// invokeThroughSlots empties the slot before the call and takes the text afterwards to fill
// EXCEPINFO, so the member must set it on the calling thread. Calls refused for a bad id, flag or
// argument return their own code, while a member's failure comes back as DISP_E_EXCEPTION with the
// real code in scode.
thread_local Text tErrorDescription;

// Calls a vtable slot as a C client would: the object pointer is the first argument.
template <typename... Args>
HRESULT callSlot(IDispatch* self, unsigned slot, Args... args) {
  using Fn = HRESULT (*)(IDispatch*, Args...);
  // The object's first word points to its vtable. IUnknown takes slots 0 to 2 and IDispatch 3 to
  // 6, so a dual interface's own members start at 7.
  Fn const* vtable = *reinterpret_cast<Fn* const*>(self);
  return vtable[slot](self, args...);
}

Text describe(HRESULT hr) {
  switch (hr) {
    case E_OUTOFMEMORY: return u"Out of memory";
    case E_INVALIDARG: return u"Invalid argument";
    case E_POINTER: return u"Invalid pointer";
    case DISP_E_TYPEMISMATCH: return u"Type mismatch";
    default: return u"Automation error";
  }
}

bool isObject(const VARIANT& v) {
  const VARIANT& r = resolved(v);
  // VT_DISPATCH | VT_BYREF (0x4009) reduces to 9 and counts; an array of objects (0x2009) keeps
  // its array bit and does not.
  const VARTYPE base = r.vt & ~VT_BYREF;
  return base == VT_DISPATCH || base == VT_UNKNOWN;
}

}  // namespace

void setErrorDescription(TextView description) noexcept {
  try {
    tErrorDescription.assign(description);
  } catch (...) {
  }
}

Text takeErrorDescription() noexcept {
  Text d;
  // Swapping with an empty text clears the slot, so a description is handed out once.
  d.swap(tErrorDescription);
  return d;
}

void fillExcepInfo(EXCEPINFO* info, HRESULT scode, TextView source, TextView description) noexcept {
  if (info == nullptr) return;
  *info = EXCEPINFO{};
  info->scode = scode;
  info->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
  info->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
}

HRESULT getIDsOfNames(const InterfaceInfo& itf, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  try {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (names == nullptr || ids == nullptr) return E_INVALIDARG;
    // Set first, so that each id is defined on the failure returns below.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
    const MemberInfo* member = findMember(itf, TextView(names[0]));
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = member->dispid;
    // None of the members has named arguments.
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT invokeThroughSlots(IDispatch* self, const InterfaceInfo& itf, DISPID id, REFIID riid, WORD flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept {
  try {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const MemberInfo* member = findMember(itf, id);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;

    HRESULT hr = S_OK;
    // Drops text left by an earlier call, which a failure here would otherwise report as its own.
    takeErrorDescription();
    switch (member->type) {
      case MemberType::MethodReturningBool:
      case MemberType::MethodVoid: {
        if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (member->type == MemberType::MethodVoid) {
          hr = callSlot(self, member->firstSlot);
        } else {
          VARIANT_BOOL value = VARIANT_FALSE;
          hr = callSlot(self, member->firstSlot, &value);
          if (SUCCEEDED(hr) && result != nullptr) {
            // The result must already hold a valid variant, because its old value is released
            // here; a failed call leaves it untouched.
            VariantClear(result);
            result->vt = VT_BOOL;
            result->boolVal = value;
          }
        }
        break;
      }
      case MemberType::PropertyVariant: {
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (put) {
          // The value is the one argument, named DISPID_PROPERTYPUT when it is named at all.
          if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
          if (params->cNamedArgs > 1 ||
              (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_PARAMNOTFOUND;
          VARIANT* value = &params->rgvarg[0];
          bool byReference = (flags & DISPATCH_PROPERTYPUTREF) != 0;
          // With both put flags set, the value decides: an object goes to the by-reference slot, a
          // number such as VT_I4 to the plain one.
          if ((flags & DISPATCH_PROPERTYPUT) != 0 && byReference) byReference = isObject(*value);
          if (byReference && !isObject(*value)) {
            if (argErr != nullptr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
          }
          // A property owns three slots in a row: put, put by reference, get.
          hr = callSlot(self, member->firstSlot + (byReference ? 1 : 0), value);
        } else if ((flags & DISPATCH_PROPERTYGET) != 0) {
          if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
          if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
          Variant value;
          hr = callSlot(self, member->firstSlot + 2, value.get());
          if (SUCCEEDED(hr) && result != nullptr) {
            VariantClear(result);
            *result = *value.get();
            // The bits now belong to result; emptying the local keeps a string or object from
            // having two owners.
            VariantInit(value.get());
          }
        } else {
          return DISP_E_MEMBERNOTFOUND;
        }
        break;
      }
    }
    // Success codes such as S_FALSE (1) are not negative, so they skip this and come back as S_OK.
    if (FAILED(hr)) {
      Text description = takeErrorDescription();
      if (description.empty()) description = describe(hr);
      fillExcepInfo(excepInfo, hr, itf.name ? TextView(itf.name) : TextView(), description);
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  } catch (...) {
    fillExcepInfo(excepInfo, E_OUTOFMEMORY, u"", u"Out of memory");
    return DISP_E_EXCEPTION;
  }
}

}  // namespace quorvel::com
