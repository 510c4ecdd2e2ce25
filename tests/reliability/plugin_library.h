// The built libquorvel.so for reliability tests: dlopen, its exports, check objects, dlclose.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <utility>

#include "com/activation.h"
#include "com/com.h"
#include "com/variant.h"
#include "plugin/duvozeviz_interface.h"

namespace quorvel::reliability {

class PluginLibrary {
 public:
  // The built library, or a copy of it elsewhere (with a dialog module of the test's choosing beside it).
  explicit PluginLibrary(std::string file = QUORVEL_LIBRARY_PATH) : file_(std::move(file)) {
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
  }
  ~PluginLibrary() { close(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr && getClassObject_ != nullptr && canUnloadNow_ != nullptr; }

  // A new check object through the class factory, as a host makes one.
  com::ComPtr<IDispatch> create() const {
    com::ComPtr<IClassFactory> factory;
    com::ComPtr<IDispatch> object;
    if (getClassObject_(CLSID_duvozeviz, IID_IClassFactory, factory.putVoid()) != S_OK) return object;
    factory->CreateInstance(nullptr, IID_IDispatch, object.putVoid());
    return object;
  }

  HRESULT canUnloadNow() const { return canUnloadNow_(); }

  // dlclose; true when the library is then no longer mapped.
  bool close() {
    if (handle_ == nullptr) return true;
    ::dlclose(handle_);
    handle_ = nullptr;
    return ::dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
  }

 private:
  std::string file_;
  void* handle_ = nullptr;
  DllGetClassObjectFn getClassObject_ = nullptr;
  DllCanUnloadNowFn canUnloadNow_ = nullptr;
};

// Whether the process has that library (a path or a soname) mapped now.
inline bool mapped(const char* file) {
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// Checks of this process ask the agent on that loopback port, give up after 2 seconds and
// trace to `trace` (a file, or /dev/null).
inline void checkAgainst(uint16_t port, const std::string& trace) {
  ::setenv("QUORVEL_SNMP_PORT", std::to_string(port).c_str(), 1);
  ::setenv("QUORVEL_SNMP_TIMEOUT", "2", 1);
  ::setenv("QUORVEL_TRACE", trace.c_str(), 1);
}

inline void put(IDispatch* object, const char16_t* name, const com::Variant& value) {
  com::putProperty(object, name, value);
}

inline Text text(IDispatch* object, const char16_t* name) {
  return com::variantToText(*com::getProperty(object, name));
}

// A check object for the switch on 127.0.0.1, with a time-out and that parameter string.
inline com::ComPtr<IDispatch> configuredObject(const PluginLibrary& library, const Text& parameter) {
  com::ComPtr<IDispatch> object = library.create();
  EXPECT_TRUE(object);
  if (!object) return object;
  put(object.get(), u"qx_hostname", com::Variant::fromText(u"127.0.0.1"));
  put(object.get(), u"qx_timeout", com::Variant::fromInt32(30));
  put(object.get(), u"qx_parameter", com::Variant::fromText(parameter));
  return object;
}

// Runs qx_docheck; the outcome, and how long it took.
struct CheckRun {
  bool outcome = false;
  std::chrono::milliseconds took{0};
};
inline CheckRun check(IDispatch* object) {
  const auto start = std::chrono::steady_clock::now();
  const com::Variant outcome = com::callMethod(object, u"qx_docheck");
  CheckRun run;
  run.outcome = outcome.type() == VT_BOOL && outcome->boolVal == VARIANT_TRUE;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

}  // namespace quorvel::reliability
