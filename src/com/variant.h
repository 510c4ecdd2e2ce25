// Owning wrappers for VARIANT, BSTR and interface pointers, and the variant conversions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "com/com.h"
#include "common/text.h"

namespace quorvel::com {

// Copies the value a reference points to (VT_BYREF resolved), as VariantCopyInd does.
HRESULT copyIndirect(VARIANT& dest, const VARIANT& src) noexcept;

// The value behind any number of VT_BYREF|VT_VARIANT levels; the variant itself otherwise.
const VARIANT& resolved(const VARIANT& v) noexcept;

// The text form of a value: Empty is "", Null is failure 94, numbers their decimal text (with
// "." whatever the locale), Booleans "True"/"False"; an object's default value when it has one;
// otherwise (arrays, errors, unknown objects) failure 13.
Text variantToText(const VARIANT& v);

// Text of a BSTR (a null BSTR is the empty text).
Text bstrText(BSTR s);

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(TextView text);
  ~Bstr() { SysFreeString(s_); }
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return s_; }
  BSTR release() { return std::exchange(s_, nullptr); }
  Text text() const { return bstrText(s_); }

 private:
  BSTR s_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant& o);
  Variant& operator=(const Variant& o);
  Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  Variant& operator=(Variant&& o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }

  static Variant fromText(TextView text);  // VT_BSTR
  static Variant fromInt32(int32_t value);
  static Variant fromInt16(int16_t value);
  static Variant fromDouble(double value);
  static Variant fromBool(bool value);
  static Variant null();
  static Variant fromDispatch(IDispatch* object);  // takes a new reference

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT& operator*() { return v_; }
  const VARIANT& operator*() const { return v_; }
  VARIANT* operator->() { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  // The variant emptied for an out-parameter.
  VARIANT* reset() {
    VariantClear(&v_);
    return &v_;
  }
  VARTYPE type() const { return v_.vt; }

 private:
  VARIANT v_;
};

// Holds one reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  static ComPtr attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    ComPtr copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases what it holds and hands out its slot for an out-parameter.
  T** put() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace quorvel::com
