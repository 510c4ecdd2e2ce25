// duvozeviz's binary interface: identity, dispatch through the type library, the properties.
#include "plugin/duvozeviz.h"

#include <new>

#include "com/dispatch.h"
#include "common/failure.h"
#include "plugin/dialog_module.h"
#include "plugin/internal/test_hooks.h"
#include "plugin/type_library.h"

namespace quorvel::plugin {

duvozeviz::duvozeviz(snmp::SnmpManagerFactory factory)
    : form_(factory ? std::make_unique<poll::frmmain>(std::move(factory)) : std::make_unique<poll::frmmain>()) {}

duvozeviz::~duvozeviz() = default;

HRESULT duvozeviz::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__duvozeviz) {
    *ppvObject = static_cast<_duvozeviz*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT duvozeviz::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;  // names and ids come from GetIDsOfNames; there is no ITypeInfo to hand out
  return S_OK;
}

HRESULT duvozeviz::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT duvozeviz::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  return com::getIDsOfNames(kDuvozevizInterface, riid, rgszNames, cNames, rgDispId);
}

HRESULT duvozeviz::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return com::invokeThroughSlots(this, kDuvozevizInterface, dispIdMember, riid, wFlags, pDispParams, pVarResult,
                                 pExcepInfo, puArgErr);
}

HRESULT duvozeviz::put(com::Variant& field, VARIANT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  com::Variant copy;
  const HRESULT hr = com::copyIndirect(*copy, *value);
  if (FAILED(hr)) return hr;
  field = std::move(copy);
  return S_OK;
}

HRESULT duvozeviz::putRef(com::Variant& field, VARIANT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  const VARIANT& v = com::resolved(*value);
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base != VT_DISPATCH && base != VT_UNKNOWN) {
    com::setErrorDescription(u"Object required");
    return hresultFromFailureNumber(424);
  }
  return put(field, value);  // the copy is the same reference, counted once more
}

HRESULT duvozeviz::get(const com::Variant& field, VARIANT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  return VariantCopy(value, field.get());
}

HRESULT duvozeviz::qx_docheck(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  bool outcome = false;
  try {
    outcome = runCheck();
  } catch (...) {
    outcome = false;  // runCheck reports its own failures; this only keeps the host safe
  }
  *result = outcome ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT duvozeviz::qx_showGUI() {
  try {
    if (std::optional<Text> saved = showDialog(*this, *form_)) qx_parameter = com::Variant::fromText(*saved);
  } catch (...) {
    // The dialog traces its own failures; nothing may reach the host.
  }
  return S_OK;
}

HRESULT createDuvozeviz(snmp::SnmpManagerFactory factory, REFIID riid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    auto made = std::make_unique<duvozeviz>(std::move(factory));
    const HRESULT hr = made->QueryInterface(riid, object);
    made.release()->Release();
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace quorvel::plugin
