// The built libquorvel.so, loaded with dlopen and used through its exports only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "com/com.h"
#include "plugin/duvozeviz_interface.h"

namespace quorvel::testing {

struct LibraryExports {
  void* handle = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllUnregisterServerFn unregisterServer = nullptr;
  decltype(&::SysAllocString) sysAllocString = nullptr;
  decltype(&::SysFreeString) sysFreeString = nullptr;
  decltype(&::VariantClear) variantClear = nullptr;

  // Loaded once per process and never closed: a test may still hold an object.
  static const LibraryExports& get() {
    static const LibraryExports exports = [] {
      LibraryExports e;
      e.handle = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
      if (e.handle == nullptr) return e;
      e.getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(e.handle, "DllGetClassObject"));
      e.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(e.handle, "DllCanUnloadNow"));
      e.registerServer = reinterpret_cast<DllRegisterServerFn>(::dlsym(e.handle, "DllRegisterServer"));
      e.unregisterServer = reinterpret_cast<DllUnregisterServerFn>(::dlsym(e.handle, "DllUnregisterServer"));
      e.sysAllocString = reinterpret_cast<decltype(&::SysAllocString)>(::dlsym(e.handle, "SysAllocString"));
      e.sysFreeString = reinterpret_cast<decltype(&::SysFreeString)>(::dlsym(e.handle, "SysFreeString"));
      e.variantClear = reinterpret_cast<decltype(&::VariantClear)>(::dlsym(e.handle, "VariantClear"));
      return e;
    }();
    return exports;
  }

  // A new duvozeviz through the class factory, as a host makes one.
  _duvozeviz* create() const {
    IClassFactory* factory = nullptr;
    if (getClassObject(CLSID_duvozeviz, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return nullptr;
    _duvozeviz* object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, IID__duvozeviz, reinterpret_cast<void**>(&object));
    factory->Release();
    return hr == S_OK ? object : nullptr;
  }
};

}  // namespace quorvel::testing
