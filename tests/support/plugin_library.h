// The built libquorvel.so (or a copy of it), loaded with dlopen and used through its exports only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include "com/com.h"
#include "com/variant.h"
#include "plugin/duvozeviz_interface.h"

namespace quorvel::test {

// Whether a file of that name (a path, a soname, a part of either) is mapped into this process.
inline bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

class PluginLibrary {
 public:
  // The built library, or a copy of it elsewhere (with a dialog module of the test's choosing beside it).
  explicit PluginLibrary(std::string file = QUORVEL_LIBRARY_PATH) : file_(std::move(file)) {
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    getClassObject = exported<DllGetClassObjectFn>("DllGetClassObject");
    canUnloadNow = exported<DllCanUnloadNowFn>("DllCanUnloadNow");
    registerServer = exported<DllRegisterServerFn>("DllRegisterServer");
    unregisterServer = exported<DllUnregisterServerFn>("DllUnregisterServer");
    sysFreeString = exported<decltype(&::SysFreeString)>("SysFreeString");
  }
  ~PluginLibrary() { close(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The built library, loaded once per process and never closed: a test may still hold an object.
  static PluginLibrary& shared() {
    static PluginLibrary* library = new PluginLibrary();
    return *library;
  }

  bool loaded() const { return handle_ != nullptr && getClassObject != nullptr && canUnloadNow != nullptr; }
  void* handle() const { return handle_; }

  // A new check object through the class factory, as a host makes one.
  com::ComPtr<IDispatch> create() const {
    com::ComPtr<IClassFactory> factory;
    com::ComPtr<IDispatch> object;
    if (getClassObject(CLSID_duvozeviz, IID_IClassFactory, factory.putVoid()) != S_OK) return object;
    factory->CreateInstance(nullptr, IID_IDispatch, object.putVoid());
    return object;
  }
  // The same through its own interface; the one reference is the caller's.
  _duvozeviz* createObject() const {
    com::ComPtr<IClassFactory> factory;
    if (getClassObject(CLSID_duvozeviz, IID_IClassFactory, factory.putVoid()) != S_OK) return nullptr;
    _duvozeviz* object = nullptr;
    return factory->CreateInstance(nullptr, IID__duvozeviz, reinterpret_cast<void**>(&object)) == S_OK ? object
                                                                                                         : nullptr;
  }

  // dlclose; true when the library is then no longer loaded.
  bool close() {
    if (handle_ == nullptr) return true;
    ::dlclose(handle_);
    handle_ = nullptr;
    return ::dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
  }

  // The exports, null when missing.
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllUnregisterServerFn unregisterServer = nullptr;
  decltype(&::SysFreeString) sysFreeString = nullptr;

 private:
  template <typename Fn>
  Fn exported(const char* name) const {
    return reinterpret_cast<Fn>(::dlsym(handle_, name));
  }

  std::string file_;
  void* handle_ = nullptr;
};

}  // namespace quorvel::test
