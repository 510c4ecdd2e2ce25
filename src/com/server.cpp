// Object and lock counts of the server, and its class factory.
#include "com/server.h"

namespace quorvel::com {
namespace {
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};
}  // namespace

void ServerLife::objectCreated() noexcept { ++gObjects; }
void ServerLife::objectDestroyed() noexcept { --gObjects; }
void ServerLife::lock() noexcept { ++gLocks; }
void ServerLife::unlock() noexcept {
  if (--gLocks < 0) gLocks = 0;  // an unbalanced unlock must not pin the count below zero
}
bool ServerLife::canUnload() noexcept { return gObjects.load() == 0 && gLocks.load() == 0; }

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  try {
    return create_(riid, ppvObject);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ClassFactory::LockServer(int32_t fLock) {
  if (fLock != 0)
    ServerLife::lock();
  else
    ServerLife::unlock();
  return S_OK;
}

HRESULT makeClassFactory(CreateInstanceFn create, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  try {
    auto factory = std::make_unique<ClassFactory>(create);
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // QueryInterface took its own reference; dropping ours ends the factory when it failed.
    factory.release()->Release();
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace quorvel::com
