// The library's entry points: class object, unload check, registration.
#include <string>

#include "com/com.h"
#include "com/registry.h"
#include "com/server.h"
#include "common/trace.h"
#include "plugin/duvozeviz_interface.h"
#include "plugin/internal/test_hooks.h"
#include "plugin/own_file.h"
#include "plugin/type_library.h"

namespace {

HRESULT createWithDefaultManager(REFIID riid, void** object) {
  // The null factory gives the form its net-snmp manager. This wrapper exists because the class
  // factory's creator takes just an interface id and an object pointer.
  return quorvel::plugin::createDuvozeviz(nullptr, riid, object);
}

void traceRegistryFailure(const char* what, const std::exception& e) {
  quorvel::DebugTrace(quorvel::fromUtf8(std::string(what) + ": " + e.what()));
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  try {
    // Only classes marked creatable in the table are served, so a class added there would also
    // come through createWithDefaultManager.
    for (const quorvel::com::ClassInfo& c : quorvel::kQuorvelTypeLibrary.classes)
      if (c.creatable && rclsid == c.clsid) return quorvel::com::makeClassFactory(&createWithDefaultManager, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT DllCanUnloadNow() { return quorvel::com::ServerLife::canUnload() ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() {
  try {
    const std::string path = quorvel::plugin::ownFile();
    // Without its own path there is nothing to register as the server, so the registry is left
    // alone.
    if (path.empty()) return SELFREG_E_CLASS;
    quorvel::com::registerServer(quorvel::com::defaultRegistryPath(), quorvel::kQuorvelTypeLibrary, path);
    return S_OK;
  } catch (const std::exception& e) {
    // The result code says only that registration failed; the exception's text goes to the trace.
    traceRegistryFailure("DllRegisterServer", e);
    return SELFREG_E_CLASS;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT DllUnregisterServer() {
  try {
    // Needs no file path, unlike registration, so it works even when ownFile returns nothing.
    quorvel::com::unregisterServer(quorvel::com::defaultRegistryPath(), quorvel::kQuorvelTypeLibrary);
    return S_OK;
  } catch (const std::exception& e) {
    traceRegistryFailure("DllUnregisterServer", e);
    return SELFREG_E_CLASS;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // extern "C"
