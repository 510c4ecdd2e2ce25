// duvozeviz's binary interface: identity, dispatch through the type library, the properties.
#include "plugin/duvozeviz.h"

#include <new>

#include "com/dispatch.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "dialog/show_gui.h"
#include "plugin/dialog_module.h"
#include "plugin/internal/test_hooks.h"
#include "plugin/type_library.h"

namespace quorvel::plugin {

// Holds the object's lock and counts, per thread, the object locks held, so that a dialog is
// never shown while this thread keeps an object (and maybe the check turn) from other threads.
class duvozeviz::ObjectLock {
 public:
  explicit ObjectLock(duvozeviz& object) : held_(object.lock_) { ++heldHere; }
  ~ObjectLock() { --heldHere; }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  static bool anyHeldOnThisThread() { return heldHere > 0; }

 private:
  std::lock_guard<std::recursive_mutex> held_;
  static thread_local int heldHere;
};

thread_local int duvozeviz::ObjectLock::heldHere = 0;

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
  {
    ObjectLock own(*this);
    field = std::move(copy);  // swaps: the old value is let go after the lock
  }
  return S_OK;
}

HRESULT duvozeviz::putRef(com::Variant& field, VARIANT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  const VARIANT& v = com::resolved(*value);
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base != VT_DISPATCH && base != VT_UNKNOWN) {
    try {
      const Failure required = Failure::objectRequired();
      com::setErrorDescription(required.description());
      return hresultFromFailureNumber(required.number());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return put(field, value);  // the copy is the same reference, counted once more
}

HRESULT duvozeviz::get(const com::Variant& field, VARIANT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  ObjectLock own(*this);
  return VariantCopy(value, field.get());
}

HRESULT duvozeviz::qx_docheck(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  bool outcome = false;
  try {
    // The turn first, then the object: a nested check of another object takes them in the same order.
    CheckTurn turn;
    ObjectLock own(*this);
    outcome = runCheck();
  } catch (...) {
    outcome = false;  // runCheck reports its own failures; this only keeps the host safe
  }
  *result = outcome ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT duvozeviz::qx_showGUI() {
  try {
    if (ObjectLock::anyHeldOnThisThread()) {
      DebugTrace(u"qx_showGUI: the dialog is not shown (called from inside a check on this thread)");
      return S_OK;
    }
    // The dialog works on copies of the properties and on the form, and nothing is locked while
    // it waits for the user.
    dialog::GuiProperties properties;
    {
      ObjectLock own(*this);
      properties.hostnameText = [v = qx_hostname] { return com::variantToText(*v); };
      properties.timeoutText = [v = qx_timeout] { return com::variantToText(*v); };
      properties.parameterText = [v = qx_parameter] { return com::variantToText(*v); };
    }
    properties.withForm = [this](const std::function<void()>& work) {
      ObjectLock own(*this);
      work();
    };
    if (std::optional<Text> saved = showDialog(*form_, properties)) {
      com::Variant stored = com::Variant::fromText(*saved);
      ObjectLock own(*this);
      qx_parameter = std::move(stored);
    }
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
