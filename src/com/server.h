// Life of an in-process server: live objects and locks (DllCanUnloadNow), and its class factory.
#pragma once

#include <atomic>
#include <memory>

#include "com/com.h"

namespace quorvel::com {

class ServerLife {
 public:
  static void objectCreated() noexcept;
  static void objectDestroyed() noexcept;
  static void lock() noexcept;
  static void unlock() noexcept;
  static bool canUnload() noexcept;
};

// Reference counting for one object of the server; Release ends the object at zero.
template <typename Derived>
class RefCounted {
 protected:
  RefCounted() { ServerLife::objectCreated(); }
  ~RefCounted() { ServerLife::objectDestroyed(); }
  ULONG addRef() noexcept { return ++refs_; }
  ULONG release() noexcept {
    const ULONG left = --refs_;
    // Ownership returns to a unique_ptr only to end the object.
    if (left == 0) std::unique_ptr<Derived> end(static_cast<Derived*>(this));
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

using CreateInstanceFn = HRESULT (*)(REFIID riid, void** object);

class ClassFactory final : public IClassFactory, public RefCounted<ClassFactory> {
 public:
  explicit ClassFactory(CreateInstanceFn create) : create_(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  HRESULT LockServer(int32_t fLock) override;

 private:
  CreateInstanceFn create_;
};

// A new factory for the class, answering riid; the caller owns the reference.
HRESULT makeClassFactory(CreateInstanceFn create, REFIID riid, void** ppv) noexcept;

}  // namespace quorvel::com
