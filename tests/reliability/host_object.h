// An object of the host's own, put into a property: its default value comes from a function.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "com/com.h"
#include "com/variant.h"

namespace quorvel::reliability {

// Lets a test run its own code at the moment somebody reads a property's value: Invoke with
// DISPID_VALUE calls the stored function on the reader's thread, and its HRESULT goes back
// unchanged. Names are not resolved, so the default value is all that can be read. Lifetime
// follows COM counting: make hands out one reference, and whoever passes the object on must still
// release it.
class HostObject final : public IDispatch {
 public:
  using Value = std::function<HRESULT(VARIANT* result)>;

  // The new object's one reference belongs to the caller.
  static IDispatch* make(Value value) { return std::make_unique<HostObject>(std::move(value)).release(); }
  explicit HostObject(Value value) : value_(std::move(value)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      // The pointer handed out counts as a reference of its own, which the receiver must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    // The temporary owner deletes this object at once, so the return value comes from the local
    // copy, not from refs_.
    if (left == 0) std::unique_ptr<HostObject> end(this);
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    return value_(result);
  }

 private:
  std::atomic<ULONG> refs_{1};
  Value value_;
};

// Fills an out-variant with a text.
inline HRESULT textResult(VARIANT* result, TextView text) {
  if (result == nullptr) return S_OK;
  VariantClear(result);
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  result->vt = VT_BSTR;
  return S_OK;
}

}  // namespace quorvel::reliability
